// One Xvfb server and one mapped 300x200 window for a whole suite of
// drawing tests, cleared before each test and read back pixel by pixel. The
// connection stays open: the drawing caches key by it.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "tests/support/x_client.h"

constexpr unsigned long window_colour = 0x204060;

// Suite is the fixture deriving from it, so that each suite has a server of its own.
template <typename Suite>
class DrawingWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        server.keep_connection = true;
        ok = server.start("400x300x24");
        if (ok) window = create_mapped_window(server.display(), 0, 0, 300, 200, window_colour);
    }
    static void TearDownTestSuite() { server.stop(); }
    void SetUp() override {
        ASSERT_TRUE(ok) << server.error;
        ASSERT_NE(window, 0u);
        XClearWindow(server.display(), window);
    }
    static unsigned long pixel(int x, int y) {
        return window_pixel_value(server.display(), window, x, y);
    }

    static inline TestDisplay server;
    static inline Window window = 0;
    static inline bool ok = false;
};
