// Render modes end to end: how the real window answers exposures. The frame
// trace (one stderr line per full frame and per copy from the back buffer)
// tells a redraw from a copy; pixels painted over the window by this client
// show what a copy actually restored.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fdcensus_window.h"

namespace {

constexpr uint32_t paint = 0xff0000;

class WindowRenderTest : public ::testing::Test {
  protected:
    void start(const std::string& screen = "1024x768x24") {
        std::string error;
        ASSERT_TRUE(start_test_display(display, screen, &error)) << error;
    }

    // The trace lines the window prints in answer to the next exposure
    // request: waits until one arrives.
    std::string answer_to(const std::function<void()>& request) {
        const std::size_t from = app->process.err().size();
        request();
        if (!app->process.wait_for([&](const std::string&, const std::string& err) {
                return err.find('\n', from) != std::string::npos;
            }))
            return "(no answer)";
        const std::string err = app->process.err();
        return err.substr(from, err.find('\n', from) - from);
    }
    std::string answer_to_clear(int x, int y, int width, int height) {
        return answer_to([&] {
            XClearArea(display.display(), app->window, x, y, unsigned(width), unsigned(height),
                       True);
            XFlush(display.display());
        });
    }
    std::string answer_to_expose(int x, int y, int width, int height) {
        return answer_to([&] { send_expose(display.display(), app->window, x, y, width, height); });
    }

    // Launches and waits until the frame that answered the first Expose is done.
    void launch(const std::vector<std::string>& args, const EnvList& env) {
        app = std::make_unique<FdcensusWindow>();
        ASSERT_TRUE(launch_fdcensus_window(display, *app, args, env));
        ASSERT_TRUE(app->process.wait_for_err("frame: full 2\n"));
    }

    TestDisplay display;
    std::unique_ptr<FdcensusWindow> app;
};

TEST_F(WindowRenderTest, EachModeAnswersAnExposureItsOwnWay) {
    start();
    struct Row {
        std::vector<std::string> args;
        EnvList env;
        std::string answer; // to an exposure of 100,300 40x30
        bool far_paint_restored;
    };
    const std::vector<Row> rows = {
        {{}, {{"QUILLKIT_RENDER_MODE", "immediate"}}, "frame: full 3", true},
        {{}, {}, "frame: copy 0 0 760 560", true},
        {{}, {{"QUILLKIT_RENDER_MODE", "Dirty"}}, "frame: copy 0 0 760 560", true},
        {{}, {{"QUILLKIT_RENDER_MODE", "dirty"}}, "frame: copy 100 300 40 30", false},
        {{"--render-mode", "dirty"},
         {{"QUILLKIT_RENDER_MODE", "retained"}},
         "frame: copy 100 300 40 30",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer + (row.args.empty() ? "" : " with " + row.args[0]));
        launch(row.args, row.env);
        const long near_before = window_pixel(display.display(), app->window, 110, 310);
        const long far_before = window_pixel(display.display(), app->window, 610, 410);
        paint_window(display.display(), app->window, paint, 100, 300, 40, 30);
        paint_window(display.display(), app->window, paint, 600, 400, 20, 20);

        EXPECT_EQ(answer_to_expose(100, 300, 40, 30), row.answer);
        EXPECT_TRUE(wait_until(
            [&] { return window_pixel(display.display(), app->window, 110, 310) == near_before; }));
        const long far_after = window_pixel(display.display(), app->window, 610, 410);
        EXPECT_EQ(far_after == far_before, row.far_paint_restored);
        EXPECT_EQ(far_after == long(paint), !row.far_paint_restored);

        // A second exposure is answered the same way: immediate never keeps a copy.
        const std::string again = answer_to_clear(0, 0, 10, 10);
        if (row.answer.rfind("frame: full", 0) == 0) {
            EXPECT_EQ(again, "frame: full 4");
        } else {
            EXPECT_EQ(again.rfind("frame: copy", 0), 0u) << again;
        }
        EXPECT_EQ(close_fdcensus_window(display, *app), 0);
    }
}

TEST_F(WindowRenderTest, DirtyModeCopiesOnlyTheExposedPartOfTheBuffer) {
    start();
    launch({}, {{"QUILLKIT_RENDER_MODE", "dirty"}});
    const long corner_before = window_pixel(display.display(), app->window, 5, 5);
    const long inner_before = window_pixel(display.display(), app->window, 25, 25);
    paint_window(display.display(), app->window, paint, 0, 0, 40, 40);

    EXPECT_EQ(answer_to_expose(0, 0, 20, 20), "frame: copy 0 0 20 20");
    EXPECT_EQ(window_pixel(display.display(), app->window, 5, 5), corner_before);
    EXPECT_EQ(window_pixel(display.display(), app->window, 25, 25), long(paint));
    EXPECT_EQ(answer_to_expose(2000, 2000, 10, 10), "frame: copy none");
    EXPECT_EQ(answer_to_expose(750, 550, 30, 30), "frame: copy 750 550 10 10");
    // An exposure without width copies the whole buffer.
    EXPECT_EQ(answer_to_expose(5, 5, 0, 10), "frame: copy 0 0 760 560");
    EXPECT_EQ(window_pixel(display.display(), app->window, 25, 25), inner_before);
    EXPECT_EQ(close_fdcensus_window(display, *app), 0);
}

TEST_F(WindowRenderTest, AResizeReplacesTheBuffer) {
    start();
    launch({}, {});
    XResizeWindow(display.display(), app->window, 800, 600);
    XSync(display.display(), False);
    // The server's exposure of the resized window finds the old copy too
    // small and draws a full frame, which makes a copy of the new size.
    ASSERT_TRUE(app->process.wait_for_err("frame: full 3\n"));
    EXPECT_EQ(answer_to_clear(780, 580, 10, 10), "frame: copy 0 0 800 600");
    EXPECT_EQ(app->process.err().find("frame: copy 0 0 760 560"), std::string::npos);
    EXPECT_EQ(close_fdcensus_window(display, *app), 0);
}

// The window is partly off a 640x480 screen, so the copy into the buffer
// misses parts of it: the buffer is never used, and exposures draw full frames.
TEST_F(WindowRenderTest, AnIncompleteCopyIsNeverServed) {
    start("640x480x24");
    launch({"--theme", "nord"}, {});
    EXPECT_EQ(answer_to_clear(100, 300, 40, 30), "frame: full 3");
    EXPECT_EQ(answer_to_clear(100, 300, 40, 30), "frame: full 4");
    EXPECT_EQ(app->process.err().find("frame: copy"), std::string::npos);
    EXPECT_EQ(close_fdcensus_window(display, *app), 0);
}

} // namespace
