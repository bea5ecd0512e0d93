// SIGINT and SIGTERM at awkward moments: while the window is still starting,
// while a console census is scanning, and while a console run is blocked
// writing its report. Whenever a log has been opened, the run ends with the
// log's shutdown row and status 0; a run stopped before any log was opened
// ends by the signal and leaves nothing behind. SIGHUP, and a reader of a
// watch that goes away, at random moments once the log is open: the same
// shutdown row and status 0, every time. Without a log both keep their
// default actions.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/census_note.h"
#include "tests/support/fdcensus_window.h"
#include "tests/support/gui_process.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One stopped run as the user sees it afterwards: either its log is as it was
// before (absent, or holding `before`: the run ended by the signal before it
// opened the log, or was stopped before that with status 0), or rows were
// appended to it, the last one the shutdown row, and the status is 0.
void expect_clean_stop(const std::string& log, const std::string& before, const std::string& header,
                       const std::string& shutdown_tail, int status, int signal_number) {
    const std::string after = exists(log) ? read_file(log) : std::string();
    if (after == before) {
        EXPECT_TRUE(status == 0 || status == 128 + signal_number) << "status " << status;
        return;
    }
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the log was not only appended to";
    const std::vector<std::string> rows = split_lines(after);
    ASSERT_GE(rows.size(), 2u) << "a log without its shutdown row";
    EXPECT_EQ(rows.front(), header);
    EXPECT_TRUE(ends_with(rows.back(), shutdown_tail)) << rows.back();
    EXPECT_EQ(status, 0);
}

const std::string window_header = "timestamp,app,event,tcp_sockets,udp_sockets";
const std::string console_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";
const std::string window_shutdown = ",fdcensus,shutdown,,";
const std::string console_shutdown = ",fdcensus,shutdown,,,,";

// Delays drawn at random; the seed goes into the trace so a failure can be
// replayed.
struct RandomDelays {
    unsigned seed = std::random_device{}();
    std::mt19937 generator{seed};
    std::chrono::milliseconds up_to(int ms) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ms)(generator));
    }
};

// Waits, looking every millisecond, until the log at path holds a sample
// row: the run has opened it and caught its signals.
bool wait_for_sample_row(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exists(path) && read_file(path).find(",fdcensus,sample,") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A finished log: the header, at least one sample row, and the shutdown row
// last and only there.
void expect_finished_log(const std::string& path, const std::string& header,
                         const std::string& shutdown_tail) {
    const std::vector<std::string> rows = split_lines(read_file(path));
    ASSERT_GE(rows.size(), 3u) << read_file(path);
    EXPECT_EQ(rows.front(), header);
    EXPECT_NE(rows[1].find(",fdcensus,sample,"), std::string::npos) << rows[1];
    EXPECT_TRUE(ends_with(rows.back(), shutdown_tail)) << rows.back();
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
        EXPECT_EQ(rows[i].find(",fdcensus,shutdown,"), std::string::npos) << rows[i];
}

// A run whose standard output is a pipe the test holds the read end of, its
// standard error a file. The child is reaped only by wait_exit, so its pid
// stays its own until then and a late signal reaches no other process.
struct PipedRun {
    pid_t pid = -1;
    int out = -1; // the read end
    std::string err_path;

    ~PipedRun() {
        if (out >= 0) close(out);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const std::vector<std::string>& args, const std::string& err_file,
               const RunOptions& options = console_env()) {
        err_path = err_file;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        std::fflush(nullptr);
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
            signal(SIGPIPE, SIG_DFL); // this process may ignore it; a shell's child would not
            std::vector<std::string> argv = {FDCENSUS_BINARY};
            argv.insert(argv.end(), args.begin(), args.end());
            exec_child(argv, options);
        }
        close(ends[1]);
        out = ends[0];
        return true;
    }
    void close_out() {
        close(out);
        out = -1;
    }
    // The exit status, 128 + signal when killed by one, -1 when still running.
    int wait_exit() {
        int status = 0;
        if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// `runs` runs of fdcensus --logging LOG and words, each hung up a random
// time of up to max_delay_ms after its log has its sample row: every one
// ends with status 0 and its log finished.
void expect_hangups_to_finish_the_log(const std::vector<std::string>& words,
                                      const RunOptions& options, int runs, int max_delay_ms,
                                      const std::string& header, const std::string& shutdown_tail) {
    TempDir dir;
    RandomDelays delays;
    for (int run = 0; run < runs; ++run) {
        const auto delay = delays.up_to(max_delay_ms);
        SCOPED_TRACE(testing::Message() << "seed " << delays.seed << ", run " << run << ", "
                                        << delay.count() << " ms");
        const std::string log = dir.path + "/run-" + std::to_string(run) + ".csv";
        std::vector<std::string> args = {"--logging", log};
        args.insert(args.end(), words.begin(), words.end());
        PipedRun hung_up;
        ASSERT_TRUE(hung_up.start(args, dir.path + "/err-" + std::to_string(run), options));
        ASSERT_TRUE(wait_for_sample_row(log));
        std::this_thread::sleep_for(delay);
        ASSERT_EQ(kill(hung_up.pid, SIGHUP), 0);
        EXPECT_EQ(hung_up.wait_exit(), 0) << read_file(hung_up.err_path);
        expect_finished_log(log, header, shutdown_tail);
    }
}

} // namespace

// Signals in the first milliseconds of a logging window: before the handlers,
// while the display opens, while the log opens, before the sampler runs.
TEST(StopSignals, WindowStoppedWhileStartingEndsWithTheShutdownRowOrLeavesTheLogAsItWas) {
    TestDisplay display;
    std::string error;
    ASSERT_TRUE(start_test_display(display, "800x600x24", &error)) << error;
    TempDir dir;
    RunOptions options;
    options.set_env = {{"DISPLAY", display.server.display_name}};
    options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_FRAME_TRACE"};
    int run = 0;
    // Here the log opens some 5 to 10 ms after the start; the later delays
    // land right after it.
    for (int round = 0; round < 4; ++round) {
        for (int delay_ms : {0, 1, 2, 5, 8, 12, 20}) {
            const int signal_number = run % 2 == 0 ? SIGTERM : SIGINT;
            SCOPED_TRACE(testing::Message() << strsignal(signal_number) << " after " << delay_ms
                                            << " ms, run " << run);
            const std::string log = dir.path + "/run-" + std::to_string(run) + ".csv";
            // Every other run appends to a log an earlier run left.
            const std::string before = run++ % 4 < 2 ? "" : window_header + "\n";
            if (!before.empty()) write_file(log, before);
            GuiProcess app;
            ASSERT_TRUE(start_gui_process(
                app, {FDCENSUS_BINARY, "--logging", log, "--interval", "60"}, options));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(app.pid, signal_number);
            const int status = app.wait_exit(30000);
            ASSERT_NE(status, -1) << "the window did not end";
            expect_clean_stop(log, before, window_header, ",fdcensus,shutdown,,", status,
                              signal_number);
        }
    }
}

// A census over tens of thousands of descriptors takes long enough for
// signals sent over its first tens of milliseconds to land in the middle of
// it, after the log's sample row.
TEST(StopSignals, ConsoleRunStoppedDuringTheCensusEndsWithTheShutdownRow) {
    SocketChild holder;
    ASSERT_TRUE(holder.start(16000));
    TempDir dir;
    for (int run = 0; run < 24; ++run) {
        const int signal_number = run % 2 == 0 ? SIGTERM : SIGINT;
        const int delay_ms = 2 * run;
        SCOPED_TRACE(testing::Message()
                     << strsignal(signal_number) << " after " << delay_ms << " ms");
        const std::string log = dir.path + "/run-" + std::to_string(run) + ".csv";
        GuiProcess census;
        ASSERT_TRUE(start_gui_process(census, {FDCENSUS_BINARY, "--logging", log, "--top", "3"},
                                      console_env()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(census.pid, signal_number);
        const int status = census.wait_exit(30000);
        ASSERT_NE(status, -1);
        expect_clean_stop(log, "", console_header, ",fdcensus,shutdown,,,,", status, signal_number);
    }
}

// A report the reader does not take: the run sits in write() with its log
// open. A stop request ends it there, with the shutdown row.
TEST(StopSignals, ConsoleRunBlockedWritingItsReportEndsWithTheShutdownRow) {
    // Enough rows to overfill a one-page pipe.
    SocketChildren holders(120);
    ASSERT_TRUE(holders.started());
    TempDir dir;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string log = dir.path + "/" + std::to_string(signal_number) + ".csv";
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_GE(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            dup2(out[1], 1);
            exec_child({FDCENSUS_BINARY, "--logging", log, "--top", "100000"}, console_env());
        }
        close(out[1]);
        const bool blocked = wait_until([&] {
            int queued = 0;
            return ioctl(out[0], FIONREAD, &queued) == 0 && queued >= 4096;
        });
        ASSERT_TRUE(blocked) << "the report fit into the pipe";
        kill(pid, signal_number);
        int status = 0;
        ASSERT_TRUE(wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        close(out[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::vector<std::string> rows = split_lines(read_file(log));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], console_header);
        EXPECT_NE(rows[1].find(",fdcensus,sample,"), std::string::npos) << rows[1];
        EXPECT_TRUE(ends_with(rows[2], ",fdcensus,shutdown,,,,")) << rows[2];
    }
}

// SIGHUP at a random moment after a logging run's log has its sample row:
// during a census over tens of thousands of descriptors, while the report is
// written, or after the run has ended; between a watch's rounds or during
// one; while the window is being filled, drawn, or idle. The report of a
// census is small enough for the pipe nobody reads.
TEST(StopSignals, ConsoleRunHungUpWithItsLogOpenEndsWithTheShutdownRow) {
    SocketChild holder;
    ASSERT_TRUE(holder.start(16000));
    expect_hangups_to_finish_the_log({"--top", "3"}, console_env(), 30, 25, console_header,
                                     console_shutdown);
}

TEST(StopSignals, WatchHungUpWithItsLogOpenEndsWithTheShutdownRow) {
    expect_hangups_to_finish_the_log({"--watch", "0.05", "--top", "3"}, console_env(), 16, 150,
                                     console_header, console_shutdown);
}

TEST(StopSignals, WindowHungUpWithItsLogOpenEndsWithTheShutdownRow) {
    TestDisplay display;
    std::string error;
    ASSERT_TRUE(start_test_display(display, "800x600x24", &error)) << error;
    RunOptions options;
    options.set_env = {{"DISPLAY", display.server.display_name}};
    options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_FRAME_TRACE"};
    expect_hangups_to_finish_the_log({"--interval", "60"}, options, 16, 60, window_header,
                                     window_shutdown);
}

// The reader of a watch goes away at a random moment: before the first
// round, while rounds come every 50 ms, or while the watch waits an hour for
// its next one. Each run ends at once, says nothing, and finishes its log.
TEST(StopSignals, WatchWhoseReaderWentAwayEndsQuietlyWithTheShutdownRow) {
    TempDir dir;
    RandomDelays delays;
    for (int run = 0; run < 24; ++run) {
        const char* interval = run % 2 == 0 ? "3600" : "0.05";
        const auto delay = delays.up_to(150);
        SCOPED_TRACE(testing::Message() << "seed " << delays.seed << ", run " << run << ", every "
                                        << interval << " s, " << delay.count() << " ms");
        const std::string log = dir.path + "/watch-" + std::to_string(run) + ".csv";
        PipedRun watch;
        ASSERT_TRUE(watch.start({"--logging", log, "--watch", interval, "--top", "3"},
                                dir.path + "/err-" + std::to_string(run)));
        std::this_thread::sleep_for(delay);
        watch.close_out();
        EXPECT_EQ(watch.wait_exit(), 0);
        EXPECT_EQ(without_unreadable_note(read_file(watch.err_path)), "");
        expect_finished_log(log, console_header, console_shutdown);
    }
}

// Without a log there is nothing to finish: a hangup and a reader gone end
// a watch by their signals, as they end any program that does not catch
// them; a reader gone while the watch waits ends it at once too.
TEST(StopSignals, WithoutALogHangupAndAGoneReaderEndAWatchByTheirSignals) {
    TempDir dir;
    for (const int signal_number : {SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        PipedRun watch;
        ASSERT_TRUE(watch.start({"--watch", "3600", "--top", "3"}, dir.path + "/err"));
        char first[1];
        ASSERT_EQ(read(watch.out, first, 1), 1); // the first round is out
        if (signal_number == SIGHUP)
            ASSERT_EQ(kill(watch.pid, SIGHUP), 0);
        else
            watch.close_out();
        EXPECT_EQ(watch.wait_exit(), 128 + signal_number);
    }
}
