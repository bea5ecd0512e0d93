// The fdcensus window under a real window manager (twm), and closing it the
// ways a user can: the window manager's delete function, or the
// WM_DELETE_WINDOW message sent straight to the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/fdcensus_window.h"

namespace {

constexpr const char* summary =
    "example processes, crawler 512 sockets WARN, app-server 42, shell 3";

// twm places new windows where the program asks, without waiting for the
// user, and F5 over a window runs its delete function (WM_DELETE_WINDOW).
// Its fonts are the ones every test server has.
constexpr const char* twm_config = "TitleFont \"fixed\"\n"
                                   "ResizeFont \"fixed\"\n"
                                   "MenuFont \"fixed\"\n"
                                   "IconFont \"fixed\"\n"
                                   "IconManagerFont \"fixed\"\n"
                                   "RandomPlacement\n"
                                   "UsePPosition \"on\"\n"
                                   "\"F5\" = : window : f.delete\n";

struct Twm {
    GuiProcess process;
};

bool start_twm(TestDisplay& display, const TempDir& dir, Twm& twm) {
    const std::string rc = dir.path + "/twmrc";
    write_file(rc, twm_config);
    RunOptions options;
    options.set_env = {{"DISPLAY", display.server.display_name}, {"HOME", dir.path}};
    if (!start_gui_process(twm.process, {"twm", "-f", rc}, options)) return false;
    return wait_until([&] {
               return window_manager_running(display.display()) || !twm.process.running();
           }) &&
           twm.process.running();
}

class WindowManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(start_test_display(display, "1024x768x24", &error)) << error;
    }
    TestDisplay display;
};

TEST_F(WindowManagerTest, UnderTwmItDrawsTakesAClickAndClosesThroughTheManager) {
    TempDir dir;
    Twm twm;
    ASSERT_TRUE(start_twm(display, dir, twm)) << twm.process.err();

    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
    const std::size_t from = app.process.out().size();
    ASSERT_TRUE(click_at(display.client, app.window, example_button_x, button_y));
    ASSERT_TRUE(app.process.wait_for_out(std::string(summary) + "\n", from));
    ASSERT_TRUE(wait_for_text(display, app.window, status_band, "mock data"));

    // The pointer is over the window after the click, so F5 reaches twm's binding.
    ASSERT_TRUE(press_key(display.client, "F5"));
    EXPECT_EQ(app.process.wait_exit(), 0) << app.process.err();
    EXPECT_TRUE(twm.process.running());
}

TEST_F(WindowManagerTest, DeleteWindowMessageEndsWithStatusZero) {
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {}));
    ASSERT_TRUE(app.process.wait_for_err("frame: full 2"));
    EXPECT_EQ(close_fdcensus_window(display, app), 0);
    // Only the example report was printed; nothing about the close.
    EXPECT_EQ(app.process.out().find("fdcensus"), std::string::npos);
}

} // namespace
