// Both logs on a disk that fills up, end to end: a console run (a watch
// too) reports the lost row and ends with status 1 but still prints its
// report; the window reports the loss once, stops logging, keeps working and
// ends with status 1. Nothing half written stays behind in either log.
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
const std::string watch_header = "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FLAG";

// A console log with `room` bytes left in its last page: 20 is less than a
// row, 70 room for one row (some 45 bytes) but not for two.
std::string nearly_full_console_log(std::size_t room = 20) {
    std::string contents = console_header + "\n";
    while (contents.size() < 4096) contents += "2026-01-01T00:00:00Z,fdcensus,sample,1,2,3,4\n";
    contents.resize(4096 - room - 1);
    return contents + "\n";
}

} // namespace

// A census, or a watch that logs a row before its first round and one after
// every later round: whichever row the disk refuses is reported once, the
// report (every round of it) still comes, and nothing half written stays.
TEST(FullDisk, ConsoleRunReportsTheLostRowAndStillPrintsItsReport) {
    const std::vector<std::string> watch = {"--rounds", "3", "--watch", "0.1"};
    const struct {
        const char* name;
        std::string contents;
        std::vector<std::string> words;
        const std::string& header;
        std::size_t rounds;     // "watch: round" lines
        std::size_t rows_taken; // sample rows the log gained before the disk was full
    } cases[] = {
        {"new log", "", {}, census_header, 0, 0},
        {"20 bytes left", nearly_full_console_log(), {}, census_header, 0, 0},
        {"a watch, new log", "", watch, watch_header, 3, 0},
        {"a watch, 20 bytes left", nearly_full_console_log(), watch, watch_header, 3, 0},
        {"a watch, room for its first row", nearly_full_console_log(70), watch, watch_header, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullDisk disk;
        std::string error;
        ASSERT_TRUE(make_full_disk(disk, "console.csv", c.contents, &error)) << error;
        RunOptions options;
        options.unset_env = {"DISPLAY"};
        std::vector<std::string> words = {"--logging", disk.path, "--top", "1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const RunResult run = run_fdcensus(words, options);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(split_lines(run.out).front(), c.header);
        EXPECT_EQ(occurrences(run.out, "watch: round "), c.rounds) << run.out;
        EXPECT_EQ(without_unreadable_note(run.err),
                  "fdcensus: cannot write logging file " + disk.path + ": " + disk.reason() + "\n");
        const std::string log = read_file(disk.path);
        ASSERT_EQ(log.substr(0, c.contents.size()), c.contents);
        const std::string added = log.substr(c.contents.size());
        EXPECT_EQ(split_lines(added).size(), c.rows_taken) << added;
        EXPECT_EQ(occurrences(added, ",fdcensus,sample,"), c.rows_taken) << added;
        EXPECT_TRUE(added.empty() || added.back() == '\n') << added;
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
    EXPECT_EQ(occurrences(app.process.err(), "cannot write logging file"), 1u) << app.process.err();
    EXPECT_EQ(read_file(disk.path), "");
}
