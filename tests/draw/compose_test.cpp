// compose_rounded_sprite against real servers: pixels read back from the
// window, clipping, refused read-backs and visuals it must decline.
#include <gtest/gtest.h>

#include "draw/compose.h"
#include "draw/rounded.h"
#include "draw/sprites.h"
#include "shell/theme.h"
#include "tests/draw/drawing_window.h"
#include "tests/support/x_client.h"

namespace {

// The two greys set the ends of a vertical gradient, so a row's expected value can be worked out
// by hand: 100 at row 0, 200 at the last row, the same in every channel. The border differs in
// each channel, and the backdrop differs from window_colour, so a read-back pixel tells which of
// them was used.
const Rgb top_colour{100, 100, 100};
const Rgb bottom_colour{200, 200, 200};
const Rgb border_colour{50, 150, 250};
const Rgb backdrop_colour{90, 30, 10};
constexpr int radius = 8;

// The key compose_rounded_sprite builds for a face of this size.
SpriteKey key_for(int width, int height, double shadow_factor) {
    return sprite_key_for(width, height, radius, top_colour, bottom_colour, border_colour,
                          shadow_factor, backdrop_colour);
}

// right and bottom are exclusive: {50, 50, 150, 84} is 100 wide and 34 high, and its last pixel is
// 149,83.
struct Face {
    int left, top, right, bottom;
};

// The result is true when the face was dealt with, even if none of it was visible, and false when
// compose_rounded_sprite declined it.
bool compose(Display* display, Window window, const Face& f, double shadow_factor) {
    return compose_rounded_sprite(display, window, DefaultGC(display, 0), f.left, f.top, f.right,
                                  f.bottom, radius, top_colour, bottom_colour, border_colour,
                                  shadow_factor, backdrop_colour);
}

// Straight alpha of the sprite pixel over the window colour, truncating.
unsigned long expected_blend(const Face& f, double shadow_factor, int x, int y) {
    // Renders the sprite afresh from the same key. The sprite carries a margin around the face, so
    // window coordinates are moved by the face origin and then by the margin: window 51,51 with a
    // face at 50,50 reads sprite pixel margin + 1, margin + 1.
    Sprite sprite = render_sprite_rgba(key_for(f.right - f.left, f.bottom - f.top, shadow_factor));
    uint32_t p = sprite.at(x - f.left + sprite.margin, y - f.top + sprite.margin);
    uint32_t a = p >> 24;
    unsigned long out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The colour is not premultiplied, so both sides are weighted here. The sum stays within
        // 255 x 255 = 65025 and cannot overflow. With a sprite channel of 0, alpha 100 and a
        // window channel of 96 it gives 14880 / 255 = 58.35, cut to 58.
        uint32_t pc = (p >> shift) & 0xff, qc = (window_colour >> shift) & 0xff;
        out |= static_cast<unsigned long>((pc * a + qc * (255 - a)) / 255) << shift;
    }
    return out;
}

class Compose : public DrawingWindowTest<Compose> {};

} // namespace

// With a factor of 0 the margin must leave the window untouched, so every sample off the face
// expects window_colour. Rows count from the face top and the gradient divides by height - 1 = 33.
// On the top edge 100,100,100 meets the border 50,150,250 halfway: 75,125,175, or 0x4b7daf.
TEST_F(Compose, InteriorTakesTheRowColourAndCornersKeepTheBackground) {
    Face face{50, 50, 150, 84};
    ASSERT_TRUE(compose(server.display(), window, face, 0));
    struct Row {
        int x, y;
        unsigned long expected;
        const char* why;
    } rows[] = {
        {100, 61, 0x858585, "row 11: 100 + 100 x 11/33 = 133.3"},
        {60, 66, 0x949494, "row 16: 148.5 -> 148"},
        {100, 50, 0x4b7daf, "top edge: halfway to the border colour"},
        {50, 50, window_colour, "corner outside the radius"},
        {149, 83, window_colour, "opposite corner"},
        {48, 48, window_colour, "margin without a shadow"},
        {100, 90, window_colour, "below the face"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(pixel(row.x, row.y), row.expected);
    }
}

TEST_F(Compose, ShadowIsBlendedOverTheWindow) {
    Face face{50, 50, 150, 84};
    ASSERT_TRUE(compose(server.display(), window, face, 1.0));
    for (auto [x, y] : {std::pair{100, 86}, {100, 95}, {152, 90}, {50, 84}, {51, 51}, {30, 40}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(pixel(x, y), expected_blend(face, 1.0, x, y));
    }
    // The loop alone would also pass if the shadow were fully transparent, because the expected
    // blend would then be the window colour itself.
    EXPECT_NE(pixel(100, 88), window_colour);
}

// Clipping must shift the source along with the target. The left face starts at -20, so window
// column 0 has to show face column 20; starting from the sprite's first column would misplace
// every pixel.
TEST_F(Compose, FacePartlyOutsideTheWindowDrawsItsVisiblePart) {
    Face right{220, 20, 340, 54};
    Face left{-20, 100, 60, 134};
    ASSERT_TRUE(compose(server.display(), window, right, 0.5));
    ASSERT_TRUE(compose(server.display(), window, left, 0.5));
    for (auto [face, x, y] : {std::tuple{right, 221, 21},
                              {right, 260, 37},
                              {right, 299, 60},
                              {left, 0, 117},
                              {left, 59, 133},
                              {left, 30, 140}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(pixel(x, y), expected_blend(face, 0.5, x, y));
    }
    // The loop takes its expectation from the renderer, so this hand-computed value pins the
    // gradient down independently.
    EXPECT_EQ(pixel(260, 37), 0x989898u); // row 17: 100 + 100 x 17/33 = 151.5 -> 152
}

TEST_F(Compose, FaceWhollyOutsideSendsNothingAfterTheGeometry) {
    // The faces lie 100 pixels left of the window, 40 below it and 40 right of it. NextRequest
    // gives the serial number of the next request, so a rise of exactly one means that only the
    // geometry was asked for.
    for (Face face : {Face{-200, 10, -100, 44}, Face{10, 240, 110, 274}, Face{340, 10, 440, 44}}) {
        SCOPED_TRACE(face.left);
        unsigned long request = NextRequest(server.display());
        EXPECT_TRUE(compose(server.display(), window, face, 0.5));
        EXPECT_EQ(NextRequest(server.display()), request + 1);
    }
}

// A frame holds the window's geometry: its faces ask for it once, and the
// reused answer still clips. Outside a frame every face asks again.
TEST_F(Compose, HeldGeometryIsAskedForOncePerFrame) {
    const Face outside{340, 10, 440, 44}; // wholly right of the 300-pixel window
    hold_drawable_geometry(true);
    unsigned long request = NextRequest(server.display());
    EXPECT_TRUE(compose(server.display(), window, outside, 0.5));
    EXPECT_EQ(NextRequest(server.display()), request + 1);
    EXPECT_TRUE(compose(server.display(), window, outside, 0.5));
    EXPECT_EQ(NextRequest(server.display()), request + 1);
    // Ends the frame, so the next face must ask again and the count goes from request + 1 to
    // request + 2.
    hold_drawable_geometry(false);
    EXPECT_TRUE(compose(server.display(), window, outside, 0.5));
    EXPECT_EQ(NextRequest(server.display()), request + 2);
}

// Either side alone is enough to decline: 100 x 2 and 2 x 100 fail, while 100 x 3 passes. The
// unchanged serial shows that the size is checked before the geometry is requested.
TEST_F(Compose, FacesOfTwoPixelsOrLessAreDeclined) {
    unsigned long request = NextRequest(server.display());
    EXPECT_FALSE(compose(server.display(), window, Face{10, 10, 110, 12}, 0.5));
    EXPECT_FALSE(compose(server.display(), window, Face{10, 10, 12, 110}, 0.5));
    EXPECT_EQ(NextRequest(server.display()), request);
    EXPECT_TRUE(compose(server.display(), window, Face{10, 10, 110, 13}, 0.5));
}

TEST(ComposeVisuals, DeclinesVisualsOtherThanUsualTrueColor) {
    for (const char* screen : {"320x240x16", "320x240x8", "320x240x30"}) {
        SCOPED_TRACE(screen);
        TestDisplay server;
        // Three servers run in turn in one process and the drawing caches key by connection. Were
        // a connection closed, its address could come back for the next server and match entries
        // of the old one.
        server.keep_connection = true;
        ASSERT_TRUE(server.start(screen)) << server.error;
        Window window = create_mapped_window(server.display(), 0, 0, 200, 100, 0);
        ASSERT_NE(window, 0u);
        unsigned long request = NextRequest(server.display());
        EXPECT_FALSE(compose(server.display(), window, Face{10, 10, 110, 44}, 0.5));
        EXPECT_EQ(NextRequest(server.display()), request);
        server.stop();
    }
}

namespace {

int other_errors = 0;
// Returning lets the program go on; Xlib's default handler would print the error and exit.
int count_error(Display*, XErrorEvent*) {
    ++other_errors;
    return 0;
}

} // namespace

TEST(ComposeRefusedRead, OffScreenOrUnmappedFacesAreDrawnOpaqueAndTheProgramGoesOn) {
    TestDisplay server;
    server.keep_connection = true;
    ASSERT_TRUE(server.start("640x480x24")) << server.error;
    Display* display = server.display();
    // The window is larger than the 640x480 screen. XGetImage answers BadMatch when the rectangle
    // is not wholly on screen or the window is not viewable, and the two faces below provoke one
    // case each.
    Window window = create_mapped_window(display, 0, 0, 800, 600, window_colour);
    ASSERT_NE(window, 0u);
    other_errors = 0;
    XErrorHandler before = XSetErrorHandler(count_error);

    Face face{600, 100, 700, 134}; // crosses the screen's right edge at 640
    ASSERT_TRUE(compose(display, window, face, 0.5));
    // X errors arrive asynchronously. Without the round trip the counter could still read 0 while
    // an error was on its way.
    XSync(display, False);
    EXPECT_EQ(other_errors, 0);
    Sprite opaque = render_sprite_opaque(key_for(100, 34, 0.5));
    auto opaque_at = [&](int x, int y) {
        return opaque.at(x - face.left + opaque.margin, y - face.top + opaque.margin) & 0xffffff;
    };
    EXPECT_EQ(window_pixel_value(display, window, 610, 117), 0x989898u); // row 17 of the face
    EXPECT_EQ(window_pixel_value(display, window, 600, 100),
              opaque_at(600, 100)); // corner over the backdrop
    // Proves that the corner check above can tell the backdrop from an untouched window.
    EXPECT_NE(opaque_at(600, 100), window_colour);
    // Only the face is put: the shadow margin would cover neighbours.
    EXPECT_EQ(window_pixel_value(display, window, 610, 98), window_colour);
    EXPECT_EQ(window_pixel_value(display, window, 610, 136), window_colour);
    EXPECT_EQ(window_pixel_value(display, window, 598, 117), window_colour);

    Window hidden =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    EXPECT_TRUE(compose(display, hidden, Face{10, 10, 110, 44}, 0.5));

    // The handler is back: other errors still reach it.
    XFreePixmap(display, hidden); // a window is not a pixmap
    XSync(display, False);
    // Exactly one also shows that the refused read of the hidden window never reached this
    // handler.
    EXPECT_EQ(other_errors, 1);
    XSetErrorHandler(before);
    server.stop();
}
