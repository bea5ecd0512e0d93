// The sampler: its schedule arithmetic case by case, the stop handlers, and
// the real thread in a child process writing a real log until a signal ends
// it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/sampler.h"
#include "shell/sampler_schedule.h"
#include "shell/stop_requests.h"
#include "tests/support/run.h"
#include "tests/support/x_client.h"

namespace {

// Checks the sampler at three levels: schedule functions fed from tables of times, the stop
// handlers with their wake pipe, and a running sampler thread that writes a CSV log. Tests that
// raise or receive signals run their body in fork_child and report through the exit status, which
// wait_child turns into one integer for the parent. The thread tests share logging_settings, whose
// constant sample values let a row be recognised by its tail whatever timestamp stands in front.
// In the signal test the parent polls the log until enough samples are there, sends the signal,
// and judges the file only after the child has gone.
const double inf = std::numeric_limits<double>::infinity();
const time_t time_max = std::numeric_limits<time_t>::max();

// A child process running body, which must end the child itself.
pid_t fork_child(const std::function<void()>& body) {
    // Text still in the stdio buffers is duplicated by fork; emptying them first keeps a child
    // that ends through exit from printing it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // Reached only if body returns. It stops the child from running on through the parent's
        // tests, and 99 is a status that no body here uses.
        _exit(99);
    }
    return pid;
}

// The child's exit status, 128 + signal when killed, or -1 when it did not
// end in time (it is then killed).
int wait_child(pid_t pid, int timeout_ms = 30000) {
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child still runs, so the wait can end at the timeout
    // instead of blocking.
    const bool ended =
        wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (!ended) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends, and it reaps the child so that no
        // zombie stays behind.
        waitpid(pid, &status, 0);
        return -1;
    }
    // WEXITSTATUS has a meaning only after a normal exit, so death by signal is sorted out first.
    // A child killed by SIGTERM (15) gives 143, which cannot pass for a clean 0.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<std::string> log_rows(const std::string& path) {
    return split_lines(read_file(path));
}

// Compares tails only, since the timestamp in front differs per row. The size check must come
// first: for a row shorter than tail the start position would wrap around and compare would throw.
int count_rows_ending(const std::vector<std::string>& rows, const std::string& tail) {
    int count = 0;
    for (const std::string& row : rows)
        if (row.size() >= tail.size() &&
            row.compare(row.size() - tail.size(), tail.size(), tail) == 0)
            ++count;
    return count;
}

// Two values for the two columns of logging_settings; they show up in the log as the "7,9" that
// the signal test counts.
bool fixed_totals(std::vector<std::string>& values) {
    values = {"7", "9"};
    return true;
}

SamplerSettings logging_settings(const std::string& path, double interval) {
    SamplerSettings settings;
    settings.app = "fdcensus";
    settings.columns = {"tcp_sockets", "udp_sockets"};
    settings.logging_path = path;
    settings.interval_seconds = interval;
    settings.sample = fixed_totals;
    return settings;
}

} // namespace

// Time is cut to whole milliseconds, not rounded: from 10.999999999 to 11.0015 is 1.500001 ms and
// counts as 0.001. In the second and third rows the nanosecond difference is negative, so a second
// has to be borrowed.
TEST(SamplerSchedule, ElapsedCountsWholeMilliseconds) {
    struct Row {
        timespec t0, now;
        double expected;
    };
    const Row rows[] = {
        {{10, 0}, {10, 999999}, 0.0},
        {{10, 999999999}, {11, 1500000}, 0.001},
        {{10, 500000000}, {12, 499999999}, 1.999},
        {{0, 0}, {86400 * 365, 0}, 86400.0 * 365},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_DOUBLE_EQ(elapsed_seconds(row.t0, row.now), row.expected);
    }
}

// The rows follow one rule: the next sample is next_due + spacing if that is still ahead of
// elapsed, otherwise elapsed + spacing. Woken at 1.9 the next is 2.0; woken at 2.0 that slot is no
// longer ahead, so it becomes 3.0.
TEST(SamplerSchedule, LateWakeDropsMissedSamplesOnly) {
    struct Row {
        double next_due, elapsed, spacing, expected;
    };
    const Row rows[] = {
        {1.0, 1.0, 1.0, 2.0}, // on time
        {1.0, 1.9, 1.0, 2.0}, // late by less than an interval: schedule kept
        {1.0, 2.0, 1.0, 3.0}, // late by exactly one interval
        {1.0, 2.5, 1.0, 3.5}, // one missed sample dropped, next one from the wake
        {0.5, 7.2, 0.5, 7.7}, // many missed, still one row
        {2.0, 2.0, inf, inf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.next_due << " at " << row.elapsed);
        EXPECT_DOUBLE_EQ(next_due_after_sample(row.next_due, row.elapsed, row.spacing),
                         row.expected);
    }
}

// One millisecond is the floor, matching the resolution of elapsed_seconds. NaN needs its own row
// because it compares false with everything, so a plain "less than the floor" test would let it
// through.
TEST(SamplerSchedule, TinyIntervalsAreSpacedOneMillisecond) {
    struct Row {
        double interval, expected;
    };
    const Row rows[] = {{1e-20, 0.001}, {0.0, 0.001}, {std::nan(""), 0.001},
                        {0.001, 0.001}, {0.5, 0.5},   {inf, inf}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.interval);
        EXPECT_DOUBLE_EQ(sample_spacing(row.interval), row.expected);
    }
    // The arithmetic the loop does with a tiny interval never comes out as
    // a wait of zero after a sample.
    const double spacing = sample_spacing(1e-20);
    // A sample due and taken at 0.001 puts the next at 0.002, a wait of 0.001; the slack of 1e-12
    // only absorbs rounding in the subtraction.
    const double next = next_due_after_sample(spacing, 0.001, spacing);
    EXPECT_GE(sampler_wait_seconds(0.001, next, true, false, false), 0.001 - 1e-12);
}

// The wait runs to the nearest event that is switched on; next_due counts only while logging. The
// screenshot falls at 2.0 seconds, so at 1.5 it is 0.5 away. Once a frame is awaited,
// settle_check_seconds takes its place, unless a sample is due sooner. An overdue sample gives a
// negative wait, not zero.
TEST(SamplerSchedule, WaitTargetsTheNextEvent) {
    struct Row {
        const char* what;
        double elapsed, next_due;
        bool logging, screenshot, waiting_for_frame;
        double expected;
    };
    const Row rows[] = {
        {"logging only", 3.0, 5.0, true, false, false, 2.0},
        {"logging, infinite interval", 0.0, inf, true, false, false, inf},
        {"screenshot only", 0.0, 0.0, false, true, false, 2.0},
        {"sample due before the screenshot", 1.0, 1.5, true, true, false, 0.5},
        {"screenshot due before the sample", 1.5, 10.0, true, true, false, 0.5},
        {"waiting for a settled frame", 2.1, 0.0, false, true, true, settle_check_seconds},
        {"sample due while waiting for the frame", 2.5, 2.51, true, true, true, 0.01},
        {"overdue", 2.5, 2.0, true, false, false, -0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double wait = sampler_wait_seconds(row.elapsed, row.next_due, row.logging,
                                                 row.screenshot, row.waiting_for_frame);
        // Infinity minus infinity is NaN, which EXPECT_NEAR would reject, so infinite waits are
        // compared exactly.
        if (std::isinf(row.expected))
            EXPECT_EQ(wait, row.expected);
        else
            EXPECT_NEAR(wait, row.expected, 1e-9);
    }
}

// Carry: 900000000 + 200000000 nanoseconds exceed a second, giving 101 s and 100000000 ns. Waits
// that do not fit time_t must be caught before the conversion, which is undefined for such
// doubles. Near the end of time the wait of 10 fits by itself and only the sum would overflow.
TEST(SamplerSchedule, DeadlineCarriesAndSaturates) {
    struct Row {
        const char* what;
        timespec now;
        double wait;
        timespec expected;
    };
    const timespec forever{time_max, 999999999};
    const Row rows[] = {
        {"plain", {100, 0}, 1.25, {101, 250000000}},
        {"carry", {100, 900000000}, 0.2, {101, 100000000}},
        {"a year", {5, 0}, 86400.0 * 365, {5 + 86400 * 365, 0}},
        {"infinite", {100, 0}, inf, forever},
        {"largest double", {100, 0}, std::numeric_limits<double>::max(), forever},
        {"beyond time_t", {100, 0}, 1e19, forever},
        {"near the end of time", {time_max - 5, 0}, 10.0, forever},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const timespec deadline = sleep_deadline(row.now, row.wait);
        EXPECT_EQ(deadline.tv_sec, row.expected.tv_sec);
        // Fractions such as 0.2 have no exact binary form, so the nanoseconds may differ by up to
        // a microsecond.
        EXPECT_NEAR(double(deadline.tv_nsec), double(row.expected.tv_nsec), 1000.0);
    }
    // A saturated deadline is still far away: the sleep goes on in the
    // longest poll steps instead of ending at once.
    const timespec now{1000, 0};
    EXPECT_EQ(poll_timeout_ms(seconds_until(sleep_deadline(now, inf), now)), INT_MAX);
}

// The timeout is the whole milliseconds plus one, so that poll does not return just before the
// deadline: 0.0004 gives 1 and 0.5 gives 501. The cap sets in early: 2147483.5 already yields
// INT_MAX, although 2147483501 would still fit an int.
TEST(SamplerSchedule, PollTimeoutEndsJustPastTheDeadline) {
    struct Row {
        double remaining;
        int expected;
    };
    const Row rows[] = {{0.0004, 1},          {0.5, 501},    {1.0, 1001}, {2147483.0, 2147483001},
                        {2147483.5, INT_MAX}, {inf, INT_MAX}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.remaining);
        EXPECT_EQ(poll_timeout_ms(row.remaining), row.expected);
    }
    EXPECT_DOUBLE_EQ(seconds_until({12, 250000000}, {10, 750000000}), 1.5);
}

// In a child, so the stop flag and the handlers stay out of this process.
// Every check that fails gives its own status.
TEST(SamplerStop, HandlerSetsFlagWakesPipeAndKeepsErrno) {
    const pid_t pid = fork_child([] {
        // The pipe is made before the handlers are installed, because the handler writes into it.
        create_wake_pipe();
        const int read_end = wake_pipe_read_end();
        if (read_end < 0) _exit(10);
        if ((fcntl(read_end, F_GETFD) & FD_CLOEXEC) == 0) _exit(11);
        if (stop_requested()) _exit(12);
        install_stop_handlers();
        // In a single-threaded process raise returns only after the handler has run, so the flag
        // and the pipe can be checked at once, the latter with a poll timeout of zero.
        raise(SIGTERM);
        if (!stop_requested()) _exit(13);
        pollfd wake{read_end, POLLIN, 0};
        if (poll(&wake, 1, 0) != 1) _exit(14);
        char byte = 0;
        if (read(read_end, &byte, 1) != 1 || byte != 1) _exit(15);
        // Fill the pipe: with a blocking write end the handler would hang
        // here; with a full pipe its write fails and must not leak errno.
        for (int i = 0; i < 100000; ++i) raise(SIGINT);
        errno = EDOM;
        raise(SIGINT);
        if (errno != EDOM) _exit(16);
        if (poll(&wake, 1, 0) != 1) _exit(17);
        _exit(0);
    });
    EXPECT_EQ(wait_child(pid), 0);
}

TEST(SamplerThread, SignalEndsItWithOneShutdownRow) {
    struct Row {
        int signal;
        double interval;
        int samples_before_signal; // the run waits for this many rows first
        bool more_may_follow;      // samples keep coming until the signal
    };
    const Row rows[] = {
        {SIGINT, 0.05, 3, true},    {SIGTERM, 0.05, 3, true},   {SIGINT, inf, 1, false},
        {SIGTERM, 1e300, 1, false}, {SIGTERM, 1e-20, 20, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << strsignal(row.signal) << " interval " << row.interval);
        TempDir dir;
        // The logs directory does not exist yet, so the sampler has to create it.
        const std::string path = dir.path + "/logs/run.csv";
        const SamplerSettings settings = logging_settings(path, row.interval);
        const pid_t pid = fork_child([&] {
            std::string error;
            if (!start_sampler(nullptr, 0, settings, &error)) _exit(20);
            while (true) pause();
        });
        ASSERT_GT(pid, 0);
        const bool sampled = wait_until([&] {
            return count_rows_ending(log_rows(path), ",fdcensus,sample,7,9") >=
                   row.samples_before_signal;
        });
        // Not an ASSERT: the child must still be signalled and reaped when the samples never came.
        EXPECT_TRUE(sampled);
        kill(pid, row.signal);
        EXPECT_EQ(wait_child(pid), 0);

        const std::vector<std::string> rows_written = log_rows(path);
        ASSERT_GE(rows_written.size(), 3u);
        EXPECT_EQ(rows_written.front(), "timestamp,app,event,tcp_sockets,udp_sockets");
        const int samples = count_rows_ending(rows_written, ",fdcensus,sample,7,9");
        EXPECT_EQ(samples + 2, int(rows_written.size())) << "only header, samples and shutdown";
        // With a short interval more rows can land between the last poll and the signal. With inf
        // or 1e300 only the first sample is ever due, so the count is exact.
        if (row.more_may_follow)
            EXPECT_GE(samples, row.samples_before_signal);
        else
            EXPECT_EQ(samples, row.samples_before_signal);
        EXPECT_EQ(count_rows_ending(rows_written, ",fdcensus,shutdown,,"), 1);
        EXPECT_EQ(count_rows_ending({rows_written.back()}, ",fdcensus,shutdown,,"), 1);
    }
}

TEST(SamplerThread, ForeignHeaderIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    const std::string path = dir.path + "/run.csv";
    const std::string foreign =
        "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets\nold row\n";
    write_file(path, foreign);
    std::string error;
    EXPECT_FALSE(start_sampler(nullptr, 0, logging_settings(path, 1.0), &error));
    EXPECT_EQ(error, "logging file " + path +
                         " exists with different header "
                         "'timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_"
                         "sockets', expected 'timestamp,app,event,tcp_sockets,udp_sockets'; "
                         "refusing to append/truncate");
    EXPECT_EQ(read_file(path), foreign);
    // The refused start must leave no screenshot request behind in this process either.
    EXPECT_FALSE(screenshot_pending());
}
