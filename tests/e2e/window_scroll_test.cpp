// The report view's scroll thumb end to end: a census report longer than the
// view, paged with the keyboard, then a report that fits; and the wheel,
// which scrolls the view and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fdcensus_window.h"
#include "tests/support/socket_child.h"

namespace {

// With 20 holders a Top N of 20 always shows exactly 20 rows: with the header,
// the summary and the empty line after the last newline, 23 lines, more than
// either look shows and few enough that one Page Down reaches the end.
constexpr int holder_count = 20;
const std::string top_n = "20";

// Where the thumb lies and what colour it has in one look.
struct Look {
    const char* name;
    std::vector<std::string> args;
    int x;         // the thumb's first column of four
    int track_top; // window rows of the track, bottom exclusive
    int track_bottom;
    uint32_t colour;
};

// Rows of the thumb's colour in its columns; `clean` when all four columns
// hold the same single unbroken run and the columns beside them none.
struct ThumbRun {
    int first = -1;
    int end = -1; // one past the last row
    bool clean = false;
};

ThumbRun read_thumb(TestDisplay& display, Window window, const Look& look) {
    WindowImage image;
    ThumbRun run;
    if (!read_window_image(display.display(), window, look.x - 1, report_box.top, 6,
                           report_box.bottom - report_box.top + 1, image))
        return run;
    const int bottom = report_box.bottom + 1;
    for (int y = report_box.top; y < bottom; ++y) {
        if (image.at(look.x, y) != look.colour) continue;
        if (run.first < 0) run.first = y;
        run.end = y + 1;
    }
    if (run.first < 0) return run;
    const int length = run.end - run.first;
    run.clean =
        count_colour(image, look.colour, look.x - 1, report_box.top, look.x, bottom) == 0 &&
        count_colour(image, look.colour, look.x + 4, report_box.top, look.x + 5, bottom) == 0 &&
        count_colour(image, look.colour, look.x, run.first, look.x + 4, run.end) == 4 * length &&
        count_colour(image, look.colour, look.x, report_box.top, look.x + 4, bottom) == 4 * length;
    return run;
}

// A report line as the view shows it: bytes other than printable ASCII as '?'.
std::string as_shown(std::string line) {
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return line;
}

// The view's first row of text, without a theme: rows of 17 pixels from 220.
constexpr Box first_row{report_box.left, report_box.top, report_box.right, report_box.top + 26};

class WindowScrollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(start_test_display(display, "1024x768x24", &error)) << error;
    }
    SocketChildren holders{holder_count};
    TestDisplay display;
};

TEST_F(WindowScrollTest, ThumbFollowsPagingAndLeavesWithAReportThatFits) {
    ASSERT_TRUE(holders.started());
    // Without a theme: margin 6, the thumb in columns 734..737 on rows
    // 220..506. Nord's rounded look: margin 14, columns 730..733, rows 228..498.
    const std::vector<Look> looks = {
        {"no theme", {}, 734, 220, 506, 0xa0a0a0},
        {"nord", {"--theme", "nord"}, 730, 228, 498, 0xd8dee9},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        FdcensusWindow app;
        ASSERT_TRUE(launch_fdcensus_window(display, app, look.args));
        ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
        const int track = look.track_bottom - look.track_top;
        ThumbRun run;
        auto thumb_is = [&](auto&& holds) {
            return wait_until([&] {
                run = read_thumb(display, app.window, look);
                return holds(run);
            });
        };

        std::size_t from = app.process.out().size();
        ASSERT_TRUE(click_at(display.client, app.window, top_entry_x, top_entry_y));
        ASSERT_TRUE(type_text(display.client, top_n));
        ASSERT_TRUE(click_at(display.client, app.window, list_button_x, button_y));
        ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top " + top_n, from));
        EXPECT_TRUE(thumb_is([&](const ThumbRun& r) {
            return r.clean && r.first == look.track_top && r.end - r.first < track;
        })) << "thumb rows "
            << run.first << ".." << run.end;
        const int length = run.end - run.first;

        // Page Down reaches the last line: the same thumb, now on the track's bottom.
        ASSERT_TRUE(click_at(display.client, app.window, 400, 400));
        ASSERT_TRUE(press_key(display.client, "Page_Down"));
        EXPECT_TRUE(thumb_is([&](const ThumbRun& r) {
            return r.clean && r.end == look.track_bottom && r.end - r.first == length;
        })) << "thumb rows "
            << run.first << ".." << run.end;

        // The example report fits: the thumb goes.
        from = app.process.out().size();
        ASSERT_TRUE(click_at(display.client, app.window, example_button_x, button_y));
        ASSERT_TRUE(app.process.wait_for_out("example processes, crawler", from));
        EXPECT_TRUE(thumb_is([](const ThumbRun& r) { return r.first < 0; }))
            << "thumb rows " << run.first << ".." << run.end;
        EXPECT_EQ(close_fdcensus_window(display, app), 0);
    }
}

// The wheel over the report view moves it three lines a step and the thumb
// with it, down to the summary line the view cannot show at first; it takes
// no focus, so Page Up then does nothing to the view. Over an entry and a
// button the wheel does nothing: the Top N field keeps the keys typed after
// it, and no example report comes.
TEST_F(WindowScrollTest, WheelScrollsTheReportViewAndNothingElse) {
    ASSERT_TRUE(holders.started());
    const Look look = {"no theme", {}, 734, 220, 506, 0xa0a0a0};
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, look.args));
    ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
    const std::size_t from = app.process.out().size();
    ASSERT_TRUE(click_at(display.client, app.window, top_entry_x, top_entry_y));
    ASSERT_TRUE(type_text(display.client, top_n.substr(0, 1)));
    for (const int step : {4, 5}) {
        ASSERT_TRUE(click_at(display.client, app.window, warn_entry_x, warn_entry_y, step));
        ASSERT_TRUE(click_at(display.client, app.window, example_button_x, button_y, step));
    }
    ASSERT_TRUE(type_text(display.client, top_n.substr(1)));
    ASSERT_TRUE(click_at(display.client, app.window, list_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(" processes hold sockets; top " + top_n, from))
        << app.process.out().substr(from);
    const std::vector<std::string> report = lines_from(app.process.out(), from);
    ASSERT_EQ(report.size(), 22U); // the header, 20 rows and the summary
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [](const std::string& line) {
                                return line.find("example processes") != std::string::npos;
                            }),
              0);
    const std::string header = as_shown(report[0]), fourth = as_shown(report[3]);
    const std::string summary = as_shown(report[21]);
    ASSERT_NE(summary.find(" processes hold sockets; top " + top_n), std::string::npos) << summary;

    ThumbRun run;
    auto view_is = [&](auto&& holds) {
        return wait_until([&] {
            run = read_thumb(display, app.window, look);
            return holds(run);
        });
    };
    auto shows = [&](Box box, const std::string& text) {
        WindowImage image;
        return read_window_image(display.display(), app.window, box.left, box.top,
                                 box.right - box.left, box.bottom - box.top, image) &&
               image_shows_text(display.display(), image, text, window_font, default_ink);
    };
    ASSERT_TRUE(view_is([](const ThumbRun& r) { return r.clean && r.first == 220; }))
        << "thumb rows " << run.first << ".." << run.end;
    const int length = run.end - run.first;
    auto in_between = [&](const ThumbRun& r) {
        return r.clean && r.first > look.track_top && r.end < look.track_bottom &&
               r.end - r.first == length;
    };

    const int x = 400, y = 400;
    ASSERT_TRUE(click_at(display.client, app.window, x, y, 5));
    EXPECT_TRUE(view_is([&](const ThumbRun& r) {
        return in_between(r) && shows(first_row, fourth);
    })) << "thumb rows "
        << run.first << ".." << run.end;

    for (int i = 0; i < 2; ++i) ASSERT_TRUE(click_at(display.client, app.window, x, y, 5));
    EXPECT_TRUE(view_is([&](const ThumbRun& r) {
        return r.clean && r.end == look.track_bottom && shows(report_box, summary);
    })) << "thumb rows "
        << run.first << ".." << run.end;

    ASSERT_TRUE(press_key(display.client, "Page_Up"));
    ASSERT_TRUE(click_at(display.client, app.window, x, y, 4));
    EXPECT_TRUE(view_is(in_between)) << "thumb rows " << run.first << ".." << run.end;

    for (int i = 0; i < 2; ++i) ASSERT_TRUE(click_at(display.client, app.window, x, y, 4));
    EXPECT_TRUE(view_is([&](const ThumbRun& r) {
        return r.clean && r.first == look.track_top && shows(first_row, header);
    })) << "thumb rows "
        << run.first << ".." << run.end;
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
}

} // namespace
