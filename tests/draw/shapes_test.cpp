// Fill, outline and raised faces on a real server: the plain core-request
// shapes, the anti-aliased path and the outline that follows it, centred
// text, and a steady frame that costs no round trips.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cstdlib>

#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/shapes.h"
#include "draw/shapes_probes.h"
#include "draw/sprites.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "shell/theme.h"
#include "tests/draw/drawing_window.h"
#include "tests/support/x_client.h"

namespace {

// The style's outline_rgb (250, 0, 0) packed eight bits to a channel. The 16-bit test has other
// pixel values and compares with style.outline instead.
constexpr unsigned long outline_colour = 0xfa0000;

// Sets the look for one test and puts the old one back.
struct LookGuard {
    // Initialized before the constructor body runs, so the copy holds the look as it was. The
    // destructor restores it even when an ASSERT leaves the test early.
    RoundedStyle saved = rounded_style();
    explicit LookGuard(bool enabled) { rounded_style().enabled = enabled; }
    ~LookGuard() { rounded_style() = saved; }
};

StyleSet test_style(Display* display) {
    StyleSet style;
    style.background_rgb = {200, 100, 50};
    style.outline_rgb = {250, 0, 0};
    style.text_rgb = {255, 255, 255};
    style.background = pixel_for_rgb(display, 0, style.background_rgb);
    style.outline = pixel_for_rgb(display, 0, style.outline_rgb);
    style.text = pixel_for_rgb(display, 0, style.text_rgb);
    style.rgb_valid = true;
    style.corner_radius = 6;
    style.line_width = 1;
    return style;
}

struct Probe {
    int x, y;
    bool filled;
    const char* why;
};

class Shapes : public DrawingWindowTest<Shapes> {
  protected:
    static void SetUpTestSuite() {
        unsetenv("QUILLKIT_ROUNDED");
        DrawingWindowTest::SetUpTestSuite();
    }
    void SetUp() override {
        DrawingWindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so control still
        // comes back here. Without the check, test_style could be handed a display that was never
        // opened.
        if (!HasFatalFailure()) style = test_style(server.display());
    }
    static Display* display() { return server.display(); }
    static GC gc() { return DefaultGC(server.display(), 0); }

    void expect_fill(const Probe* probes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(probes[i].why);
            EXPECT_EQ(pixel(probes[i].x, probes[i].y),
                      probes[i].filled ? style.background : window_colour);
        }
    }

    // GoogleTest builds a new fixture object for each test, so a change such as corner_radius = 0
    // does not reach the next one.
    StyleSet style;
};

} // namespace

TEST_F(Shapes, PlainFillIsTwoRectanglesAndFourArcs) {
    LookGuard look(false);
    // The numbers are left, top, right and bottom, the last two exclusive: 20 to 120 is 100
    // columns ending at 119, 20 to 50 is 30 rows ending at 49.
    fill_rounded_rect(display(), window, gc(), style, 20, 20, 120, 50);
    EXPECT_FALSE(remembered_fill().anti_aliased);
    // Arcs of diameter 12; a pixel is filled when its centre is inside.
    const Probe wide[] = {
        {20, 20, false, "top-left corner"},
        {21, 21, false, "(1.5, 1.5) is 6.4 from the arc centre"},
        {22, 22, true, "(2.5, 2.5) is 4.9 from the arc centre"},
        {26, 20, true, "top rectangle starts at left + r"},
        {20, 26, true, "middle rectangle starts at top + r"},
        {70, 35, true, "centre"},
        {119, 35, true, "last column"},
        {120, 35, false, "right edge not filled"},
        {70, 49, true, "last row"},
        {70, 50, false, "bottom edge not filled"},
        {119, 49, false, "bottom-right corner"},
        {20, 49, false, "bottom-left corner"},
    };
    expect_fill(wide, std::size(wide));

    // 2r is not below the height of 12: one plain rectangle.
    fill_rounded_rect(display(), window, gc(), style, 20, 100, 120, 112);
    const Probe thin[] = {
        {20, 100, true, "square top-left corner"},
        {119, 111, true, "square bottom-right corner"},
        {120, 100, false, "right edge"},
        {20, 112, false, "bottom edge"},
    };
    expect_fill(thin, std::size(thin));
}

// An anti-aliased fill leaves its rectangle in remembered_fill(). The next stroke of that
// rectangle at line width 1 draws nothing, since the face already carries its border, and uses the
// memory up. Hence one fill and two strokes: the first is skipped, the second drawn.
TEST_F(Shapes, OutlineAfterAnAntiAliasedFillIsSkippedOnce) {
    LookGuard look(true);
    ASSERT_TRUE(rounding_active());
    fill_rounded_rect(display(), window, gc(), style, 20, 20, 120, 54);
    ASSERT_TRUE(remembered_fill().anti_aliased);
    // Read before the stroke and required to differ from the outline colour; otherwise an
    // unchanged pixel could not tell a skipped outline from a drawn one.
    unsigned long face_edge = pixel(70, 20);
    EXPECT_NE(face_edge, outline_colour);
    stroke_rounded_rect(display(), window, gc(), style, 20, 20, 120, 54);
    EXPECT_EQ(pixel(70, 20), face_edge);
    EXPECT_FALSE(remembered_fill().anti_aliased);
    stroke_rounded_rect(display(), window, gc(), style, 20, 20, 120, 54);
    EXPECT_EQ(pixel(70, 20), outline_colour);
}

TEST_F(Shapes, WiderOrOtherOutlinesAreDrawn) {
    LookGuard look(true);
    StyleSet wide = style;
    wide.line_width = 2;
    fill_rounded_rect(display(), window, gc(), wide, 20, 20, 120, 54);
    stroke_rounded_rect(display(), window, gc(), wide, 20, 20, 120, 54);
    EXPECT_EQ(pixel(70, 20), outline_colour);

    fill_rounded_rect(display(), window, gc(), style, 20, 100, 120, 134);
    // Left and right differ from the fill's, so this outline is drawn. It still clears the memory,
    // which is why the later stroke of the filled rectangle is drawn too.
    stroke_rounded_rect(display(), window, gc(), style, 150, 100, 250, 134);
    EXPECT_EQ(pixel(200, 100), outline_colour);
    EXPECT_FALSE(remembered_fill().anti_aliased);
    stroke_rounded_rect(display(), window, gc(), style, 20, 100, 120, 134);
    EXPECT_EQ(pixel(70, 100), outline_colour);
}

TEST_F(Shapes, SquareStyleIsOutlinedWithOneRectangle) {
    LookGuard look(false);
    style.corner_radius = 0;
    stroke_rounded_rect(display(), window, gc(), style, 20, 20, 120, 54);
    // A core rectangle outline includes its right column and bottom row, so (120, 54) is painted
    // here, while a fill with the same numbers stops at (119, 53).
    for (auto [x, y] : {std::pair{20, 20}, {120, 54}, {120, 20}, {20, 54}, {70, 54}})
        EXPECT_EQ(pixel(x, y), outline_colour) << x << "," << y;
    EXPECT_EQ(pixel(70, 37), window_colour);
}

TEST_F(Shapes, StyleWithoutRgbNeverTakesTheAntiAliasedPath) {
    LookGuard look(true);
    // Nothing here sets rgb_valid, as test_style does, so even with the look enabled the fill must
    // keep to core requests.
    StyleSet empty;
    fill_rounded_rect(display(), window, gc(), empty, 20, 20, 120, 54);
    EXPECT_FALSE(remembered_fill().anti_aliased);
    EXPECT_EQ(pixel(20, 20), 0u); // corner_radius 0: one plain rectangle in pixel 0
    EXPECT_EQ(pixel(119, 53), 0u);
}

TEST_F(Shapes, RaisedFaceIsComposedOrFilledAndOutlined) {
    {
        LookGuard look(false);
        draw_raised_rect(display(), window, gc(), style, 20, 20, 190, 54);
        EXPECT_EQ(pixel(100, 37), style.background);
        EXPECT_EQ(pixel(100, 20), outline_colour);
        EXPECT_EQ(pixel(20, 20), window_colour);
    }
    // The blend checked at the corner below needs bare window colour under the face, not what the
    // first half drew.
    XClearWindow(display(), window);
    LookGuard look(true);
    // A planted value that no fill here would leave. The composed face needs no outline after it,
    // so draw_raised_rect must neither record its own rectangle, whose left is 20, nor clear this
    // one.
    remembered_fill() = RememberedFill{true, 1, 2, 3, 4};
    draw_raised_rect(display(), window, gc(), style, 20, 20, 190, 54);
    EXPECT_TRUE(remembered_fill().anti_aliased && remembered_fill().left == 1);
    // Top (204, 111, 64) = v + (255 - v) x 0.07, bottom (190, 95, 48) = v x 0.95;
    // row 17 of 34: 204 - 14 x 17/33 = 196.8, 111 - 16 x 17/33 = 102.8, 64 - 8.2 = 55.8.
    EXPECT_EQ(pixel(100, 37), rgb_word(197, 103, 56));
    EXPECT_NE(pixel(100, 20), outline_colour);
    // The corner follows radius 8 (16 x 0.5) and shadow factor 1.
    FaceColours colours = face_colours(style);
    // Fields go by position: width 190 - 20, height 54 - 20, radius, border width, shadow offset,
    // blur and alpha, then the colours. Two swapped integers would still compile and describe
    // another sprite.
    SpriteKey key{170,
                  34,
                  8,
                  1,
                  6,
                  16,
                  0.45,
                  colours.top,
                  colours.bottom,
                  colours.border,
                  rounded_style().backdrop};
    Sprite sprite = render_sprite_rgba(key);
    // Face pixel (2, 2), which lands on window pixel (22, 22). Its centre is 5.5 x 1.414 = 7.78
    // from the arc centre, just within radius 8, so the edge covers it only in part.
    uint32_t p = sprite.at(sprite.margin + 2, sprite.margin + 2);
    uint32_t a = p >> 24;
    // Sprite colours are not premultiplied, so alpha is applied here: 200 at alpha 128 over 100
    // gives (25600 + 12700) / 255 = 150, the fraction dropped.
    auto mixed = [&](int shift) {
        return ((p >> shift & 0xff) * a + (window_colour >> shift & 0xff) * (255 - a)) / 255;
    };
    ASSERT_GT(a, 0u);
    ASSERT_LT(a, 255u);
    EXPECT_EQ(pixel(22, 22), rgb_word(mixed(16), mixed(8), mixed(0)));
}

TEST_F(Shapes, CenteredTextStaysWithinItsBox) {
    LookGuard look(false);
    XFontStruct* font = font_by_name(display(), "fixed");
    ASSERT_NE(font, nullptr);
    style.font = font;
    // Xlib counts requests on the client side, so an unchanged number after both calls shows that
    // neither queued anything.
    unsigned long request = NextRequest(display());
    StyleSet no_font = style;
    no_font.font = nullptr;
    draw_centered_text(display(), window, gc(), no_font, 0, 0, 170, 34, "Top N:");
    draw_centered_text(display(), window, gc(), style, 0, 0, 170, 34, "");
    EXPECT_EQ(NextRequest(display()), request);

    draw_centered_text(display(), window, gc(), style, 0, 0, 170, 34, "Top N:");
    int width = text_width(font, "Top N:");
    // Half of the space left over, as the box starts at 0. A text 36 wide would give x = 67;
    // ascent 11 and descent 2 would give baseline 43 / 2 = 21 and rows 10 to 22.
    int x = (170 - width) / 2;
    int baseline = (34 + font->ascent - font->descent) / 2;
    XSync(display(), False);
    XImage* image = XGetImage(display(), window, 0, 0, 170, 34, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // Minimums start past the box and maximums before it, so with no matching pixel max_x stays -1
    // and the ASSERT below reports that.
    int min_x = 170, max_x = -1, min_y = 34, max_y = -1;
    for (int row = 0; row < 34; ++row)
        for (int column = 0; column < 170; ++column)
            if (XGetPixel(image, column, row) == style.text) {
                min_x = std::min(min_x, column);
                max_x = std::max(max_x, column);
                min_y = std::min(min_y, row);
                max_y = std::max(max_y, row);
            }
    XDestroyImage(image);
    ASSERT_GE(max_x, 0) << "no text drawn";
    EXPECT_GE(min_x, x);
    EXPECT_LT(max_x, x + width);
    EXPECT_GE(min_y, baseline - font->ascent);
    EXPECT_LT(max_y, baseline + font->descent);
}

TEST_F(Shapes, SteadyFrameCostsNoRoundTrips) {
    if (caching_disabled()) GTEST_SKIP() << "QUILLKIT_NO_CACHE bypasses the caches";
    LookGuard look(true);
    DrawContext context;
    context.display = display();
    context.window = window;
    context.gc = gc();
    add_standard_style_sets(context, find_theme("nord"));
    ASSERT_EQ(context.style_sets.size(), 2u);
    auto frame = [&] {
        for (int i = 0; i < 4; ++i) {
            // A copy, so each row can take its own background, blue 200 to 203. All four colours
            // and their sprites must still be cached when the frame repeats.
            StyleSet set = find_style_set(context, "");
            set.background_rgb = {240, 240, static_cast<uint8_t>(200 + i)};
            set.background = pixel_for_rgb(display(), 0, set.background_rgb);
            int top = 10 + 40 * i;
            draw_raised_rect(display(), window, gc(), set, 10, top, 180, top + 34);
            draw_centered_text(display(), window, gc(), set, 10, top, 180, top + 34,
                               "Show example data, and then some more");
            fill_rounded_rect(display(), window, gc(), set, 200, top, 290, top + 30);
            stroke_rounded_rect(display(), window, gc(), set, 200, top, 290, top + 30);
        }
    };
    frame();
    // The first frame may fill the caches, the second may not add to them. This has to be a copy:
    // a reference would follow the live counters and be compared with itself.
    ResourceCounters warm = resource_counters();
    frame();
    const ResourceCounters& steady = resource_counters();
    EXPECT_EQ(steady.colour_allocations, warm.colour_allocations);
    EXPECT_EQ(steady.font_loads, warm.font_loads);
    EXPECT_EQ(steady.width_measures, warm.width_measures);
    EXPECT_EQ(steady.sprite_renders, warm.sprite_renders);
}

TEST(ShapesSixteenBit, RoundedLookFallsBackToCoreShapes) {
    TestDisplay server;
    // The process-wide caches key by connection pointer, and a closed connection's address could
    // come back for a later server.
    server.keep_connection = true;
    ASSERT_TRUE(server.start("320x240x16")) << server.error;
    Display* display = server.display();
    unsigned long background = pixel_for_rgb(display, 0, 0, 0, 255);
    Window window = create_mapped_window(display, 0, 0, 200, 100, background);
    ASSERT_NE(window, 0u);
    LookGuard look(true);
    StyleSet style = test_style(display);
    fill_rounded_rect(display, window, DefaultGC(display, 0), style, 20, 20, 120, 50);
    EXPECT_FALSE(remembered_fill().anti_aliased);
    EXPECT_EQ(window_pixel_value(display, window, 70, 35), style.background);
    EXPECT_EQ(window_pixel_value(display, window, 20, 20), background);
    // The fill took the core path, so no anti-aliased face is remembered and this first stroke is
    // drawn at once.
    stroke_rounded_rect(display, window, DefaultGC(display, 0), style, 20, 20, 120, 50);
    EXPECT_EQ(window_pixel_value(display, window, 70, 20), style.outline);
    server.stop();
}
