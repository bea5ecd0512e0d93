// The window under a socket load: 20,000 bound UDP sockets in a network
// namespace of the test's own, and the real window, logging every 0.05 s
// inside that namespace, must act on SIGTERM long before one read of
// /proc/net/udp, which the kernel makes quadratic in the sockets, would end.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/totals/totals_paths.h"
#include "tests/support/fdcensus_window.h"

namespace {

constexpr int stop_trials = 8;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One read of a /proc/net table the way the counting used to do it, with
// fgets, through a 4 KiB stream buffer: the kernel then hands out a page per
// read(2), as to any bigger buffer (glibc would read procfs 1 KiB at a time,
// four times slower). The seconds it took; lines counts every line.
double old_table_read_seconds(const std::string& path, int& lines) {
    const auto start = std::chrono::steady_clock::now();
    FILE* file = std::fopen(path.c_str(), "r");
    lines = 0;
    if (file == nullptr) return 0;
    char stream_buffer[4096];
    std::setvbuf(file, stream_buffer, _IOFBF, sizeof stream_buffer);
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
    std::fclose(file);
    return seconds_since(start);
}

std::vector<std::string> rows_with(const std::string& path, const std::string& event) {
    std::vector<std::string> rows;
    for (const std::string& row : split_lines(read_file(path)))
        if (row.find(",fdcensus," + event + ",") != std::string::npos) rows.push_back(row);
    return rows;
}

bool is_unix_socket(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The window as launch_fdcensus_window starts it, with nsenter in front so
// that it runs in the namespace; nsenter execs in place, so the pid is the
// window's.
bool launch_window_in(const TestNetns& netns, TestDisplay& display, FdcensusWindow& window,
                      const std::vector<std::string>& args) {
    RunOptions options;
    options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_ROUNDED",
                         "QUILLKIT_NO_CACHE", "QUILLKIT_FRAME_TRACE"};
    options.set_env = {{"DISPLAY", display.server.display_name}};
    std::vector<std::string> argv{"nsenter", "--net=" + netns.net_path, FDCENSUS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!start_gui_process(window.process, argv, options)) return false;
    window.window = wait_for_viewable_window(display.display(), window.process.pid);
    return window.window != 0;
}

} // namespace

// The old count read the table with the log mutex held, so a stop that came
// while it counted waited for the rest of a read: uniform in [0, one read].
// Eight such stops all under half of one read leave it one chance in 256;
// half a read leaves room for a busy host's slow exits.
TEST_F(SocketTotalsLoad, WindowActsOnStopWithinHalfOfOneOldRead) {
    int table_lines = 0;
    const double old_read =
        old_table_read_seconds("/proc/" + std::to_string(netns.keeper) + "/net/udp", table_lines);
    ASSERT_EQ(table_lines, 1 + udp_sockets);

    TestDisplay display;
    std::string error;
    ASSERT_TRUE(start_test_display(display, "1024x768x24", &error)) << error;
    // Abstract unix sockets belong to a network namespace; the window in the
    // new one reaches the server through the socket file.
    const std::string x_socket = "/tmp/.X11-unix/X" + display.server.display_name.substr(1);
    ASSERT_TRUE(is_unix_socket(x_socket)) << x_socket;

    TempDir dir;
    double slowest_stop = 0;
    for (int trial = 0; trial < stop_trials; ++trial) {
        SCOPED_TRACE(trial);
        const std::string log = dir.path + "/run-" + std::to_string(trial) + ".csv";
        FdcensusWindow app;
        ASSERT_TRUE(
            launch_window_in(netns, display, app, {"--logging", log, "--interval", "0.05"}));
        EXPECT_EQ(namespace_id("/proc/" + std::to_string(app.process.pid) + "/ns/net"),
                  namespace_id(netns.net_path));
        ASSERT_TRUE(wait_until([&] { return rows_with(log, "sample").size() >= 3; }, 60000));
        // Right after a row the sampler sleeps; the stop must come while it counts.
        ASSERT_TRUE(wait_until([&] { return count_in_progress(app.process.pid); }, 60000));

        const auto stop_sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(app.process.pid, SIGTERM), 0);
        EXPECT_EQ(app.process.wait_exit(60000), 0) << app.process.err();
        slowest_stop = std::max(slowest_stop, seconds_since(stop_sent));

        const std::vector<std::string> rows = split_lines(read_file(log));
        ASSERT_FALSE(rows.empty());
        EXPECT_NE(rows.back().find(",fdcensus,shutdown,"), std::string::npos) << rows.back();
        EXPECT_EQ(rows_with(log, "shutdown").size(), 1u);
        for (const std::string& row : rows_with(log, "sample"))
            EXPECT_EQ(row.substr(row.find(",sample,")), ",sample,0," + std::to_string(udp_sockets));
    }
    // The host's load moves both times: the old read again after the stops,
    // and the slower of the two is the measure.
    const double old_read_after =
        old_table_read_seconds("/proc/" + std::to_string(netns.keeper) + "/net/udp", table_lines);
    const double slower_read = std::max(old_read, old_read_after);
    EXPECT_LT(slowest_stop, slower_read / 2)
        << "slowest stop " << slowest_stop << " s, one old read " << slower_read << " s";
}
