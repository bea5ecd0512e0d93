// The two entries of the fdcensus window end to end: what typed text does to
// the census, Return, and which entry receives keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fdcensus_window.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

struct Summary {
    int processes = -1;
    int shown = -1;
};

// The last census summary line printed from byte `from` on.
Summary last_summary(const std::string& out, std::size_t from) {
    static const std::regex pattern(
        "^(\\d+) processes hold sockets; top (\\d+) hold \\d+ of them\\.$");
    Summary summary;
    for (const std::string& line : lines_from(out, from)) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) {
            summary.processes = std::stoi(match[1]);
            summary.shown = std::stoi(match[2]);
        }
    }
    return summary;
}

class WindowEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(start_test_display(display, "1024x768x24", &error)) << error;
    }
    TestDisplay display;
    SocketChildren holders{12};
};

TEST_F(WindowEntryTest, TopNTextReachesTheCensusTrimmed) {
    struct Row {
        std::string typed;
        std::string status;
        std::string out_text; // printed to standard output, or empty
        std::string err_line; // printed to standard error and shown last, or empty
        int expected_top;     // -1: no census summary expected
    };
    const std::string gui_error =
        "fdcensus: error: console-only app: GUI option --theme is not supported";
    const std::vector<Row> rows = {
        {" 5 ", "list: rc 0", "", "", 5},
        {"   ", "list: rc 0", "", "", 15},
        {"abc", "list: rc 0", "(no process holds any sockets)\n", "", 0},
        {"--theme", "list: rc 2", "", gui_error, -1},
        {" --help ", "list: rc 0", "common console options:\n", "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("typed '" + row.typed + "'");
        FdcensusWindow app;
        ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
        ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data (launch)"));
        const std::size_t out_from = app.process.out().size();
        const std::size_t err_from = app.process.err().size();
        ASSERT_TRUE(click_at(display.client, app.window, top_entry_x, top_entry_y));
        ASSERT_TRUE(type_text(display.client, row.typed));
        ASSERT_TRUE(click_at(display.client, app.window, list_button_x, button_y));

        ASSERT_TRUE(wait_for_text(display, app.window, status_band, row.status));
        if (!row.out_text.empty()) {
            EXPECT_TRUE(app.process.wait_for_out(row.out_text, out_from));
        }
        if (!row.err_line.empty()) {
            EXPECT_TRUE(app.process.wait_for_err(row.err_line + "\n", err_from));
            EXPECT_TRUE(wait_for_text(display, app.window, bottom_band, row.err_line));
        }
        if (row.expected_top >= 0) {
            const Summary summary = last_summary(app.process.out(), out_from);
            EXPECT_GT(summary.processes, 5);
            EXPECT_EQ(summary.shown, std::min(row.expected_top, summary.processes));
        }
        EXPECT_EQ(close_fdcensus_window(display, app), 0);
    }
}

// Return in Top N lists processes; Return in Warn at does nothing. Keys go to
// the entry clicked last, even after a click into the report view.
TEST_F(WindowEntryTest, KeysFollowTheLastClickedEntry) {
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data (launch)"));
    const std::size_t from = app.process.out().size();
    const std::string header = "PID      PROCESS";

    ASSERT_TRUE(click_at(display.client, app.window, warn_entry_x, warn_entry_y));
    ASSERT_TRUE(type_text(display.client, "7"));
    ASSERT_TRUE(press_key(display.client, "Return"));
    ASSERT_TRUE(click_at(display.client, app.window, top_entry_x, top_entry_y));
    ASSERT_TRUE(click_at(display.client, app.window, 400, 400)); // into the report view
    ASSERT_TRUE(type_text(display.client, "3"));
    ASSERT_TRUE(press_key(display.client, "Return"));

    // Events are handled in order, so once this census is out the Return in
    // Warn at has been handled too: exactly one census ran.
    ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top ", from));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "list: rc 0"));
    EXPECT_EQ(occurrences(app.process.out(), header, from), 1u);
    const Summary summary = last_summary(app.process.out(), from);
    EXPECT_EQ(summary.shown, std::min(3, summary.processes));
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

// A drag across the Top N text selects it, and releasing the button outside
// every widget still ends the drag: later motion leaves the selection alone,
// so typing replaces the whole text.
TEST_F(WindowEntryTest, ReleaseAnywhereEndsADragInAnEntry) {
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data (launch)"));
    const std::size_t from = app.process.out().size();
    const std::string w = std::to_string(app.window);
    ASSERT_TRUE(click_at(display.client, app.window, top_entry_x, top_entry_y));
    ASSERT_TRUE(type_text(display.client, "12345"));
    std::vector<std::string> drag;
    auto move_to = [&](const char* x, const char* y) {
        drag.insert(drag.end(), {"mousemove", "--window", w, x, y});
    };
    move_to("700", "28");
    drag.insert(drag.end(), {"mousedown", "1"});
    move_to("150", "28");
    move_to("150", "300"); // into the report view, x kept: the selection stays whole
    drag.insert(drag.end(), {"mouseup", "1"});
    move_to("700", "28"); // motion after the release must not move the cursor
    ASSERT_TRUE(xdotool(display.client, drag));
    ASSERT_TRUE(type_text(display.client, "9"));
    ASSERT_TRUE(press_key(display.client, "Return"));

    ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top ", from));
    const Summary summary = last_summary(app.process.out(), from);
    EXPECT_GT(summary.processes, 9);
    EXPECT_EQ(summary.shown, std::min(9, summary.processes));
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

} // namespace
