// The fdcensus window end to end: the real binary on its own Xvfb display,
// driven with xdotool and read back through XGetImage.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "tests/support/census_note.h"
#include "tests/support/fdcensus_window.h"

namespace {

// The last unreadable-processes note among the lines of err from byte `from`
// (the frame trace shares standard error).
std::string last_note(const std::string& err, std::size_t from) {
    std::string note;
    for (const std::string& line : lines_from(err, from))
        if (is_unreadable_note(line)) note = line;
    return note;
}

const std::vector<std::string> example_lines = {
    "PID      PROCESS                 SOCKETS  FLAG",
    "1234     crawler                     512  WARN socket hog",
    "2345     app-server                   42  ",
    "3456     shell                         3  ",
    "3 processes hold sockets; top 3 hold 557 of them.",
    "example processes, crawler 512 sockets WARN, app-server 42, shell 3",
};

class WindowTest : public ::testing::Test {
  protected:
    void start(const std::string& screen = "1024x768x24") {
        std::string error;
        ASSERT_TRUE(start_test_display(display, screen, &error)) << error;
    }
    // The bottom line repeats the report's most telling line: the note on
    // unreadable processes when the census printed one, else `plain`. Which
    // it is depends on the scan auto chose (the kernel scan sees every
    // process), so the window's own output decides. The status line is up
    // by now, and the bottom line is drawn in the same frame.
    void expect_bottom_line(FdcensusWindow& app, const std::string& plain, std::size_t err_from) {
        if (wait_for_text(display, app.window, bottom_band, plain, 3000)) return;
        ASSERT_TRUE(app.process.wait_for_err(" sockets are not counted\n", err_from))
            << "the bottom line shows neither the report's last line nor a note";
        EXPECT_TRUE(wait_for_text(display, app.window, bottom_band,
                                  last_note(app.process.err(), err_from)));
    }
    TestDisplay display;
};

TEST_F(WindowTest, LaunchShowsTheExampleReport) {
    start();
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    Display* d = display.display();

    EXPECT_EQ(window_title(d, app.window), "fdcensus - pane_harbor");
    EXPECT_EQ(string_list_property(d, app.window, "WM_CLASS"),
              (std::vector<std::string>{"fdcensus", "Fdcensus"}));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(d, app.window, &hints, &supplied), 0);
    EXPECT_EQ(hints.flags & (PPosition | PSize), PPosition | PSize);

    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data (launch)"));
    EXPECT_TRUE(wait_for_text(display, app.window, bottom_band, example_lines.back()));
    WindowImage view;
    ASSERT_TRUE(read_window_image(d, app.window, report_box.left, report_box.top,
                                  report_box.right - report_box.left,
                                  report_box.bottom - report_box.top, view));
    for (const std::string& line : example_lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(image_shows_text(d, view, line, window_font, default_ink));
    }
    EXPECT_EQ(window_pixel(d, app.window, 5, 5), 0xffffff);

    EXPECT_EQ(split_lines(app.process.out()), example_lines);
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

TEST_F(WindowTest, GeometryAndBackgroundFollowTheOptions) {
    start("1024x768x24");
    struct Row {
        std::vector<std::string> args;
        EnvList env;
        WindowGeometry expected;
        uint32_t background;
    };
    const std::vector<Row> rows = {
        {{}, {}, {20, 20, 760, 560}, 0xffffff},
        {{"--geometry", "800x600"}, {}, {20, 20, 800, 600}, 0xffffff},
        {{"--fullscreen"}, {}, {0, 0, 1022, 766}, 0xffffff},
        {{"--theme", "nord"}, {}, {20, 20, 760, 560}, 0x2e3440},
        {{}, {{"QUILLKIT_THEME", "nord"}}, {20, 20, 760, 560}, 0x2e3440},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? std::string("(no options)") : row.args[0]);
        FdcensusWindow app;
        ASSERT_TRUE(launch_fdcensus_window(display, app, row.args, row.env));
        const WindowGeometry got = window_geometry(display.display(), app.window);
        EXPECT_EQ(got.x, row.expected.x);
        EXPECT_EQ(got.y, row.expected.y);
        EXPECT_EQ(got.width, row.expected.width);
        EXPECT_EQ(got.height, row.expected.height);
        // A corner no widget covers shows the window's background.
        EXPECT_TRUE(wait_until([&] {
            return window_pixel(display.display(), app.window, 5, 5) == long(row.background);
        }));
        EXPECT_EQ(close_fdcensus_window(display, app), 0);
    }
}

TEST_F(WindowTest, ButtonsRunTheirActions) {
    start();
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    Display* d = display.display();
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data (launch)"));

    // List processes: the census with the defaults, its summary last, or
    // the note on unreadable processes where the host has any.
    std::size_t from = app.process.out().size();
    std::size_t err_from = app.process.err().size();
    ASSERT_TRUE(click_at(display.client, app.window, list_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top ", from));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "list: rc 0"));
    std::vector<std::string> lines = lines_from(app.process.out(), from);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), example_lines.front());
    expect_bottom_line(app, lines.back(), err_from);

    // Run selftest: the selftest line, whose dash shows as three "?" (or the note).
    from = app.process.out().size();
    err_from = app.process.err().size();
    ASSERT_TRUE(click_at(display.client, app.window, selftest_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(" processes \xe2\x80\x94 OK\n", from));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "selftest: rc 0"));
    lines = lines_from(app.process.out(), from);
    std::string shown = lines.back();
    shown.replace(shown.find("\xe2\x80\x94"), 3, "???");
    expect_bottom_line(app, shown, err_from);
    WindowImage view;
    ASSERT_TRUE(read_window_image(d, app.window, report_box.left, report_box.top,
                                  report_box.right - report_box.left,
                                  report_box.bottom - report_box.top, view));
    // The view starts at the top; the selftest line may lie below its last row.
    EXPECT_TRUE(image_shows_text(d, view, example_lines.front(), window_font, default_ink));

    // Show example data: the example report again, summary sentence last.
    from = app.process.out().size();
    ASSERT_TRUE(click_at(display.client, app.window, example_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(example_lines.back() + "\n", from));
    EXPECT_EQ(lines_from(app.process.out(), from), example_lines);
    EXPECT_TRUE(wait_for_text(display, app.window, status_band, "mock data"));
    EXPECT_TRUE(wait_for_text(display, app.window, bottom_band, example_lines.back()));

    EXPECT_EQ(close_fdcensus_window(display, app), 0);
    const std::string err = without_unreadable_note(app.process.err());
    EXPECT_EQ(err.find("fdcensus:"), std::string::npos) << err;
}

// With standard output gone (a pipe into "head -1"), the reports go nowhere
// and the window keeps working.
TEST_F(WindowTest, SurvivesAClosedStandardOutput) {
    start();
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {"--theme", "nord"}, {}, true));
    ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
    for (int x : {example_button_x, list_button_x}) {
        const std::size_t from = app.process.err().size();
        ASSERT_TRUE(click_at(display.client, app.window, x, button_y));
        // The press, the action's own frame and the release each draw one.
        ASSERT_TRUE(app.process.wait_for([&](const std::string&, const std::string& err) {
            std::size_t frames = 0;
            for (std::size_t at = err.find("frame: full", from); at != std::string::npos;
                 at = err.find("frame: full", at + 1))
                ++frames;
            return frames >= 3;
        }));
    }
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

TEST_F(WindowTest, SmallScreenSurvivesTheFirstFrameAndAClick) {
    start("640x480x24");
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {"--theme", "nord"}));
    ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
    const std::size_t from = app.process.out().size();
    ASSERT_TRUE(click_at(display.client, app.window, example_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(example_lines.back() + "\n", from));
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

TEST_F(WindowTest, NoDisplayEndsWithStatusOne) {
    for (const char* name : {"", ":59999"}) {
        SCOPED_TRACE(name);
        RunOptions options;
        options.set_env = {{"DISPLAY", name}};
        const RunResult result = run_fdcensus({}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "fdcensus: cannot open display\n");
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
