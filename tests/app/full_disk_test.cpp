// Both logs on a disk that fills up, end to end: the console run reports the
// lost row and ends with status 1 but still prints its report; the window
// reports the loss once, stops logging, keeps working and ends with status 1.
// Nothing half written stays behind in either log.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/census_note.h"
#include "tests/support/fdcensus_window.h"
#include "tests/support/full_disk.h"
#include "tests/support/run.h"

namespace {

const std::string console_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";
const std::string census_header = "PID      PROCESS                 SOCKETS  FLAG";

// A console log with 20 bytes left in its last page: less than a row.
std::string nearly_full_console_log() {
    std::string contents = console_header + "\n";
    while (contents.size() < 4076) contents += "2026-01-01T00:00:00Z,fdcensus,sample,1,2,3,4\n";
    contents.resize(4075);
    return contents + "\n";
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(FullDisk, ConsoleRunReportsTheLostRowAndStillPrintsItsReport) {
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {{"new log", ""}, {"20 bytes left", nearly_full_console_log()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullDisk disk;
        std::string error;
        ASSERT_TRUE(make_full_disk(disk, "console.csv", c.contents, &error)) << error;
        RunOptions options;
        options.unset_env = {"DISPLAY"};
        const RunResult run = run_fdcensus({"--logging", disk.path, "--top", "1"}, options);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(split_lines(run.out).front(), census_header);
        EXPECT_EQ(without_unreadable_note(run.err),
                  "fdcensus: cannot write logging file " + disk.path + ": " + disk.reason() + "\n");
        EXPECT_EQ(read_file(disk.path), c.contents);
    }
}

// Samples every 50 ms on a full disk: the first one fails and ends the
// logging. Space freed afterwards is not used any more, the window goes on
// answering clicks, and its close ends with status 1.
TEST(FullDisk, WindowReportsTheLossOnceAndKeepsRunning) {
    TestDisplay display;
    std::string error;
    ASSERT_TRUE(start_test_display(display, "800x600x24", &error)) << error;
    FullDisk disk;
    ASSERT_TRUE(make_full_disk(disk, "run.csv", "", &error)) << error;

    FdcensusWindow app;
    ASSERT_TRUE(
        launch_fdcensus_window(display, app, {"--logging", disk.path, "--interval", "0.05"}));
    const std::string message =
        "error: cannot write logging file " + disk.path + ": " + disk.reason() + "\n";
    ASSERT_TRUE(app.process.wait_for_err(message));
    if (disk.mounted) {
        ASSERT_EQ(unlink((disk.temp.path + "/filler").c_str()), 0);
    }
    for (int click = 0; click < 3; ++click) {
        const std::size_t from = app.process.out().size();
        ASSERT_TRUE(click_at(display.client, app.window, list_button_x, button_y));
        ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top ", from));
    }
    EXPECT_EQ(close_fdcensus_window(display, app), 1);
    EXPECT_EQ(count_of(app.process.err(), "cannot write logging file"), 1u) << app.process.err();
    EXPECT_EQ(read_file(disk.path), "");
}
