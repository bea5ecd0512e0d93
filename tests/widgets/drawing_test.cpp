// One frame of each widget drawn into a window on a real X server and read
// back: a few pixels that show each drawing rule, not golden images.
#include <gtest/gtest.h>

#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "tests/support/x_client.h"
#include "widgets/widgets.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t rgb(Rgb c) {
    return rgb_word(c.red, c.green, c.blue);
}

class WidgetDrawing : public ::testing::Test {
  protected:
    // One server and one connection for the suite; the connection stays open
    // because the drawing caches key by connection and live for the process.
    static void SetUpTestSuite() {
        server_.keep_connection = true;
        if (!server_.start("800x600x24")) {
            setup_error_ = server_.error;
            return;
        }
        display_ = server_.display();
        int screen = DefaultScreen(display_);
        window_ = create_mapped_window(display_, 0, 0, 760, 560, WhitePixel(display_, screen));
        if (window_ == 0) setup_error_ = "the test window was never mapped";
        context_.display = display_;
        context_.window = window_;
        context_.screen = screen;
        context_.gc = DefaultGC(display_, screen);
        add_standard_style_sets(context_, nullptr);
    }
    static void TearDownTestSuite() {
        display_ = nullptr;
        server_.stop();
    }

    void SetUp() override {
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        ASSERT_FALSE(context_.style_sets.empty()) << "no font could be loaded";
        ASSERT_FALSE(rounding_active());
        set_widget_context(&context_);
        XClearWindow(display_, window_);
    }
    void TearDown() override { set_widget_context(nullptr); }

    static WindowImage capture(int left, int top, int right, int bottom) {
        XSync(display_, False);
        WindowImage image;
        read_window_image(display_, window_, left, top, right - left, bottom - top, image);
        return image;
    }

    static XFontStruct* standard_font() { return context_.style_sets.front().font; }

    static inline TestDisplay server_;
    static inline Display* display_ = nullptr;
    static inline Window window_ = 0;
    // Never freed: its style sets keep the loaded fonts reachable to the end,
    // as the program's own context does (fonts are never freed explicitly).
    static inline DrawContext& context_ = *new DrawContext;
    static inline std::string setup_error_;
};

constexpr uint32_t white = 0xffffff;
constexpr uint32_t text_grey = 0x141414; // 20,20,20: default text and cursors

} // namespace

TEST_F(WidgetDrawing, EmptyFocusedEntryShowsPlaceholderAndCursorAtTheOrigin) {
    auto entry = create_entry("show top N (empty = 15)", 12);
    ASSERT_TRUE(entry->press(400, 28, 1));
    entry->draw();
    WindowImage c = capture(140, 8, 745, 48);
    ASSERT_FALSE(c.pixels.empty());
    // The cursor runs from top + 5 to bottom - 5 at the text origin, x 153
    // (drawn with the 2-pixel line width the focus outline leaves in the GC,
    // so its last row is not painted).
    EXPECT_EQ(c.at(153, 17), text_grey);
    EXPECT_EQ(c.at(153, 38), text_grey);
    EXPECT_EQ(c.at(153, 16), white);
    int placeholder_width = text_width(standard_font(), entry->placeholder);
    int right = 154 + placeholder_width;
    EXPECT_GT(count_colour(c, rgb(entry->placeholder_colour), 154, 14, right, 42), 20);
    EXPECT_EQ(count_colour(c, text_grey, 154, 14, right, 42), 0);
    EXPECT_EQ(count_colour(c, rgb(entry->placeholder_colour), right + 2, 14, 730, 42), 0);
    // Focused: the outline is drawn 2 pixels wide in the focus colour.
    EXPECT_EQ(c.at(400, 12), rgb(entry->focus_outline));
    EXPECT_EQ(c.at(700, 30), white);

    entry->has_focus = false;
    XClearWindow(display_, window_);
    entry->draw();
    c = capture(140, 8, 745, 48);
    EXPECT_EQ(c.at(153, 17), white);
    EXPECT_EQ(c.at(400, 12), 0x3c3c3cu); // the style's outline, 60,60,60
    EXPECT_GT(count_colour(c, rgb(entry->placeholder_colour), 154, 14, right, 42), 20);
}

TEST_F(WidgetDrawing, MaskedEntryDrawsAnAsteriskPerByte) {
    auto plain = create_entry("", 12);
    plain->set_text("***");
    auto masked = create_entry("", 50);
    masked->masked = true;
    masked->set_text("abc");
    plain->draw();
    masked->draw();
    WindowImage top = capture(150, 14, 200, 42);
    WindowImage bottom = capture(150, 52, 200, 80);
    ASSERT_FALSE(top.pixels.empty());
    EXPECT_GT(count_colour(top, text_grey, 150, 14, 200, 42), 5);
    EXPECT_EQ(top.pixels, bottom.pixels);
}

TEST_F(WidgetDrawing, PressedButtonUsesThePressedFace) {
    auto button = create_button("List processes", 20, 170);
    ASSERT_TRUE(button->press(100, 150, 1));
    button->draw();
    WindowImage c = capture(18, 138, 194, 178);
    ASSERT_FALSE(c.pixels.empty());
    EXPECT_EQ(c.at(28, 146), 0x787878u);  // pressed_background, 120,120,120
    EXPECT_EQ(c.at(100, 143), 0x3c3c3cu); // focus rectangle 3 pixels inside, outline colour
    EXPECT_GT(count_colour(c, text_grey, 30, 145, 180, 170), 10); // the caption

    ASSERT_TRUE(button->release(100, 150, 1));
    button->draw();
    c = capture(18, 138, 194, 178);
    EXPECT_EQ(c.at(28, 146), 0xe1e1e1u); // background, 225,225,225
    EXPECT_EQ(c.at(100, 143), 0x3c3c3cu);

    button->sensitive = false;
    button->draw();
    c = capture(18, 138, 194, 178);
    EXPECT_EQ(count_colour(c, text_grey, 30, 145, 180, 170), 0);
    EXPECT_GT(count_colour(c, rgb(button->insensitive_text), 30, 145, 180, 170), 10);
}

TEST_F(WidgetDrawing, FocusedTextViewOutlinesInTheThemeAccent) {
    const Theme* saved = current_theme;
    current_theme = find_theme("github-dark");
    ASSERT_NE(current_theme, nullptr);
    auto view = create_text_view("x");
    current_theme = saved;
    ASSERT_TRUE(view->press(100, 300, 1));
    view->draw();
    WindowImage c = capture(18, 212, 742, 514);
    ASSERT_FALSE(c.pixels.empty());
    EXPECT_EQ(c.at(400, 214), 0x2f81f7u); // accent
    EXPECT_EQ(c.at(400, 400), 0x161b22u); // surface
    // The cursor sits after "x" on the first row, in the theme's foreground.
    int x = 26 + text_width(standard_font(), "x");
    EXPECT_EQ(c.at(x, 214 + 6 + 4), 0xe6edf3u);
}

TEST_F(WidgetDrawing, TextViewShowsRowsFromFirstLine) {
    // Line i holds i + 1 copies of "#", so the row that shows line i has ink
    // in its (i + 1)th cell and none in the next.
    std::string text;
    for (int i = 0; i < 30; ++i) text += std::string(size_t(i + 1), '#') + "\n";
    auto view = create_text_view(text);
    view->first_line = 5;
    view->draw();
    WindowImage c = capture(18, 212, 742, 514);
    ASSERT_FALSE(c.pixels.empty());
    int cell = text_width(standard_font(), "#");
    int lh = standard_font()->ascent + standard_font()->descent + 4;
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        int shown = 5 + row + 1; // bytes on this row
        int y0 = 214 + 6 + row * lh;
        int last = 26 + (shown - 1) * cell;
        EXPECT_GT(count_colour(c, text_grey, last, y0, last + cell, y0 + lh), 0);
        EXPECT_EQ(count_colour(c, text_grey, last + cell, y0, last + 3 * cell, y0 + lh), 0);
    }
}

// The thumb without rounding: margin 6, 16 rows of 17 px, the track runs
// 220..506 and the thumb fills columns 734..737 (the margin less the two
// columns a focus outline takes, centred).
TEST_F(WidgetDrawing, TextViewThumbShowsWhichRowsAreShown) {
    struct Row {
        const char* theme; // null: no theme
        uint32_t face;
        uint32_t thumb;
    };
    const Row rows[] = {{nullptr, white, 0xa0a0a0}, {"nord", 0x3b4252, 0xd8dee9}};
    auto lines = [](int n) {
        std::string text = "#";
        for (int i = 1; i < n; ++i) text += "\n#";
        return text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.theme != nullptr ? row.theme : "no theme");
        const Theme* saved = current_theme;
        current_theme = row.theme != nullptr ? find_theme(row.theme) : nullptr;
        auto view = create_text_view(lines(16));
        current_theme = saved;
        ASSERT_EQ(view->visible_rows(), 16);
        auto drawn = [&] {
            view->draw();
            return capture(18, 212, 742, 514);
        };

        // Every line shown: the thumb's columns keep the face all along the track.
        WindowImage c = drawn();
        ASSERT_FALSE(c.pixels.empty());
        EXPECT_EQ(count_colour(c, row.face, 734, 220, 738, 506), 4 * 286);
        EXPECT_EQ(count_colour(c, row.thumb, 18, 212, 742, 514), 0);

        // 30 lines: 286 * 16 / 30 = 152.5, so 153 rows from the track's top,
        // and from 506 - 153 once the last line is shown; nothing else in its colour.
        view->set_text(lines(30));
        c = drawn();
        EXPECT_EQ(count_colour(c, row.thumb, 734, 220, 738, 373), 4 * 153);
        EXPECT_EQ(count_colour(c, row.thumb, 18, 212, 742, 514), 4 * 153);
        view->first_line = 30 - 16;
        c = drawn();
        EXPECT_EQ(count_colour(c, row.thumb, 734, 353, 738, 506), 4 * 153);
        EXPECT_EQ(count_colour(c, row.thumb, 18, 212, 742, 514), 4 * 153);
    }
}

TEST_F(WidgetDrawing, InsensitiveLabelUsesTheMutedGrey) {
    auto label = create_label("Insensitive &label", 300, 200);
    label->sensitive = false;
    label->draw();
    WindowImage c = capture(20, 300, 220, 322);
    ASSERT_FALSE(c.pixels.empty());
    EXPECT_GT(count_colour(c, 0x8c8c8cu, 20, 300, 220, 322), 20); // 140,140,140
    EXPECT_EQ(count_colour(c, text_grey, 20, 300, 220, 322), 0);

    label->sensitive = true;
    label->draw();
    c = capture(20, 300, 220, 322);
    EXPECT_EQ(count_colour(c, 0x8c8c8cu, 20, 300, 220, 322), 0);
    EXPECT_GT(count_colour(c, text_grey, 20, 300, 220, 322), 20);
}

TEST_F(WidgetDrawing, WrapsASingleOverWideByteOntoItsOwnLine) {
    add_style_set(context_, "wide", {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 1,
                  "12x24");
    auto view = create_text_view("ab cd");
    view->style_name = "wide";
    ASSERT_EQ(text_width(view->style().font, "a"), 12);
    // 11 pixels to wrap in: each 12-pixel byte stands alone on a line.
    view->right = view->left + 27;
    std::vector<VisualLine> lines = view->layout_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[size_t(i)].start, i);
        EXPECT_EQ(lines[size_t(i)].length, 1);
    }
    context_.style_sets.pop_back();
}

TEST_F(WidgetDrawing, EveryWidgetDrawsWithoutAFont) {
    DrawContext empty;
    empty.display = display_;
    empty.window = window_;
    empty.screen = DefaultScreen(display_);
    empty.gc = DefaultGC(display_, empty.screen);
    set_widget_context(&empty);
    auto label = create_label("label", 17, 115);
    auto entry = create_entry("placeholder", 50);
    auto button = create_button("button", 20, 170);
    auto view = create_text_view("text\nview");
    entry->set_text("entry");
    entry->has_focus = view->has_focus = button->has_focus = true;
    label->draw();
    entry->draw();
    button->draw();
    view->draw();
    WindowImage c = capture(140, 48, 745, 84);
    ASSERT_FALSE(c.pixels.empty());
    EXPECT_EQ(c.at(400, 66), white);             // the entry's own face colour
    EXPECT_EQ(c.at(153 + 5 * 8, 56), text_grey); // its cursor after 5 bytes of 8 pixels
}

TEST_F(WidgetDrawing, DecodesKeyPresses) {
    struct Row {
        KeySym keysym;
        unsigned state;
        int expect_keysym;
        const char* bytes;
    };
    const Row rows[] = {
        {XK_a, 0, XK_a, "a"},
        {XK_a, ShiftMask, XK_A, "A"},
        {XK_Return, 0, XK_Return, "\r"},
        {XK_Left, 0, XK_Left, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        XKeyEvent event{};
        event.type = KeyPress;
        event.display = display_;
        event.window = window_;
        event.state = row.state;
        event.keycode = XKeysymToKeycode(display_, row.keysym);
        ASSERT_NE(event.keycode, 0u);
        KeyInput input = decode_key(event);
        EXPECT_EQ(input.keysym, row.expect_keysym);
        EXPECT_STREQ(input.bytes, row.bytes);
    }
}
