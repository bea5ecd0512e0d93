// Frame composition and the back buffer, called directly on a window of this
// test process on a real X server: what handle_expose copies, when the
// pixmap is made, replaced or left alone, and what GraphicsExpose does.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

#include "draw/frame.h"
#include "draw/frame_probes.h"
#include "tests/support/fdcensus_window.h"

namespace {

// The two colours tell the outcomes apart: a pixel of 0x0000ff came from a frame or its copy,
// while 0xff0000 means that the exposure left it alone.
constexpr uint32_t frame_colour = 0x0000ff; // what every frame paints
constexpr uint32_t paint = 0xff0000;        // what the test paints over it

// The draw callback takes no arguments, so it finds its target through these globals. SetUp fills
// them before registering the callback.
Display* frame_display = nullptr;
GC frame_gc = nullptr;
Window frame_window = 0;

void draw_test_frame() {
    // Larger than the windows used here, 120x90 at most; the server clips the rest.
    XFillRectangle(frame_display, frame_window, frame_gc, 0, 0, 2000, 2000);
}

unsigned long allocate(Display* display, uint32_t rgb) {
    XColor colour{};
    // XColor channels have 16 bits. Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080
    // and 0xff becomes the full 0xffff.
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    return colour.pixel;
}

// Each test gets its own server and window, while the back buffer, render mode and frame target
// outlive a test and have to be reset around it.
class WindowFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(start_test_display(server, "640x480x24", &error)) << error;
        d = server.display();
        const int screen = DefaultScreen(d);
        window = XCreateSimpleWindow(d, RootWindow(d, screen), 10, 10, 100, 80, 0,
                                     BlackPixel(d, screen), WhitePixel(d, screen));
        // Selected before mapping; otherwise the MapNotify awaited below would not be delivered
        // and the loop would block.
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        XEvent event;
        do XNextEvent(d, &event);
        while (event.type != MapNotify);
        frame_display = d;
        frame_window = window;
        frame_gc = XCreateGC(d, window, 0, nullptr);
        XSetForeground(d, frame_gc, allocate(d, frame_colour));
        // The record left by an earlier test would name a pixmap on another server, and that test
        // may have changed the render mode.
        back_buffer() = BackBuffer{};
        render_mode() = RenderMode::dirty;
        set_frame_target(d, window, draw_test_frame);
    }
    void TearDown() override {
        // The callback is detached before the GC it draws with is freed. The GC is null when SetUp
        // stopped early, and then there is no display to free it on.
        set_frame_target(nullptr, 0, nullptr);
        back_buffer() = BackBuffer{};
        if (frame_gc != nullptr) XFreeGC(d, frame_gc);
        frame_gc = nullptr;
    }

    // The first exposure finds no copy; the frame drawn in answer makes one.
    void settle() {
        ASSERT_FALSE(handle_expose(d, window, 0, 0, 100, 80));
        redraw_window();
        ASSERT_TRUE(back_buffer().valid);
    }
    long pixel(int x, int y) { return window_pixel(d, window, x, y); }
    // Paints the window only. The copy keeps the frame colour, so window and copy differ until an
    // exposure is served.
    void spoil() { paint_window(d, window, paint, 0, 0, 100, 80); }

    TestDisplay server;
    Display* d = nullptr;
    Window window = 0;
};

// Drawing a frame does not create the pixmap by itself. It takes an unanswered exposure first,
// which is what settle adds.
TEST_F(WindowFrameTest, NoCopyBeforeTheFirstExposure) {
    redraw_window();
    EXPECT_EQ(back_buffer().pixmap, 0u);
    EXPECT_EQ(pixel(50, 40), long(frame_colour));
    settle();
    EXPECT_NE(back_buffer().pixmap, 0u);
    EXPECT_EQ(back_buffer().width, 100);
    EXPECT_EQ(back_buffer().height, 80);
}

TEST_F(WindowFrameTest, DirtyExposureCopiesTheClippedRectangle) {
    settle();
    spoil();
    // The rectangle runs from -10 for 30 pixels and so ends before 20: 19,19 is restored and 20,20
    // is not.
    ASSERT_TRUE(handle_expose(d, window, -10, -10, 30, 30)); // copies 0,0 .. 20,20
    XSync(d, False);
    EXPECT_EQ(pixel(0, 0), long(frame_colour));
    EXPECT_EQ(pixel(19, 19), long(frame_colour));
    EXPECT_EQ(pixel(20, 20), long(paint));
    EXPECT_EQ(pixel(19, 25), long(paint));

    // True means that the caller need not redraw, even though nothing was copied.
    EXPECT_TRUE(handle_expose(d, window, 200, 200, 10, 10)); // wholly outside: nothing
    XSync(d, False);
    EXPECT_EQ(pixel(50, 40), long(paint));

    EXPECT_TRUE(handle_expose(d, window, 30, 30, 0, 10)); // no width: the whole copy
    XSync(d, False);
    EXPECT_EQ(pixel(50, 40), long(frame_colour));
    EXPECT_EQ(pixel(99, 79), long(frame_colour));
}

TEST_F(WindowFrameTest, RetainedExposureCopiesEverything) {
    render_mode() = RenderMode::retained;
    settle();
    spoil();
    // The 5x5 rectangle is ignored in this mode: even the far corner 99,79 comes back.
    ASSERT_TRUE(handle_expose(d, window, 10, 10, 5, 5));
    XSync(d, False);
    EXPECT_EQ(pixel(99, 79), long(frame_colour));
}

TEST_F(WindowFrameTest, ImmediateModeNeverCopies) {
    render_mode() = RenderMode::immediate;
    EXPECT_FALSE(handle_expose(d, window, 0, 0, 100, 80));
    redraw_window();
    EXPECT_EQ(back_buffer().pixmap, 0u);
    EXPECT_FALSE(handle_expose(d, window, 0, 0, 100, 80));
}

TEST_F(WindowFrameTest, AResizedWindowGetsANewCopy) {
    settle();
    XResizeWindow(d, window, 120, 90);
    XSync(d, False);
    // The 100x80 copy cannot cover 120x90, so the exposure is refused and the copy marked invalid;
    // the next frame replaces it.
    EXPECT_FALSE(handle_expose(d, window, 0, 0, 120, 90));
    EXPECT_FALSE(back_buffer().valid);
    redraw_window();
    EXPECT_TRUE(back_buffer().valid);
    EXPECT_EQ(back_buffer().width, 120);
    EXPECT_EQ(back_buffer().height, 90);
    spoil();
    EXPECT_TRUE(handle_expose(d, window, 110, 85, 5, 5));
    XSync(d, False);
    EXPECT_EQ(pixel(112, 87), long(frame_colour));
}

TEST_F(WindowFrameTest, AFrameOfAnUnmappedWindowLeavesTheCopyAlone) {
    settle();
    // Copies the record, not the pixmap, so the id can be compared afterwards. The old width of
    // 100 must survive although the hidden window is now 50 wide.
    const BackBuffer before = back_buffer();
    XUnmapWindow(d, window);
    XResizeWindow(d, window, 50, 50);
    XSync(d, False);
    redraw_window();
    EXPECT_EQ(back_buffer().pixmap, before.pixmap);
    EXPECT_EQ(back_buffer().width, 100);
    EXPECT_TRUE(back_buffer().valid);
}

// Copying a window that is partly off-screen cannot fill the whole pixmap;
// the server says so with GraphicsExpose, and the copy must not be served.
TEST_F(WindowFrameTest, GraphicsExposeOnTheCopyMarksItIncomplete) {
    // Leaves only the lower right 50x40 of the window on screen, from 50,40 on.
    XMoveWindow(d, window, -50, -40);
    XSync(d, False);
    settle();
    XEvent event;
    bool seen = false;
    while (XCheckTypedEvent(d, GraphicsExpose, &event)) {
        // The event names the destination of the copy, the pixmap, not the window.
        EXPECT_EQ(event.xgraphicsexpose.drawable, back_buffer().pixmap);
        handle_graphics_expose(event.xgraphicsexpose.drawable);
        seen = true;
    }
    ASSERT_TRUE(seen);
    EXPECT_FALSE(back_buffer().valid);
    // This rectangle lies in the part that was visible, yet it is refused too: validity covers the
    // copy as a whole.
    EXPECT_FALSE(handle_expose(d, window, 60, 50, 10, 10));

    // Back on screen the copy is complete again, and an event for another
    // drawable changes nothing.
    XMoveWindow(d, window, 10, 10);
    XSync(d, False);
    redraw_window();
    // Takes events off the queue without handling them, so the flag checked next comes from
    // redraw_window alone.
    while (XCheckTypedEvent(d, GraphicsExpose, &event)) {
    }
    ASSERT_TRUE(back_buffer().valid);
    handle_graphics_expose(window);
    EXPECT_TRUE(back_buffer().valid);
}

} // namespace
