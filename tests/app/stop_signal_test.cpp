// SIGINT and SIGTERM at awkward moments: while the window is still starting,
// while a console census is scanning, and while a console run is blocked
// writing its report. Whenever a log has been opened, the run ends with the
// log's shutdown row and status 0; a run stopped before any log was opened
// ends by the signal and leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

RunOptions no_window() {
    RunOptions options;
    options.unset_env = {"DISPLAY", "QUILLKIT_THEME", "QUILLKIT_RENDER_MODE"};
    return options;
}

const std::string window_header = "timestamp,app,event,tcp_sockets,udp_sockets";
const std::string console_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";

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
                                      no_window()));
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
            exec_child({FDCENSUS_BINARY, "--logging", log, "--top", "100000"}, no_window());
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
