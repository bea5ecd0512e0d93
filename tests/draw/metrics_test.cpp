// Pure computations of the drawing engine: radii, face colours, text fitting
// and centring. No server: widths use the 8-pixels-per-byte rule.
#include <gtest/gtest.h>

#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/shapes.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "shell/theme.h"

namespace {

// A font record that only carries metrics; used where nothing measures with it.
XFontStruct metrics_only_font(int ascent, int descent) {
    XFontStruct font{};
    font.ascent = ascent;
    font.descent = descent;
    return font;
}

} // namespace

// The font height is raised to at least 16 and capped at 40, scaled by 0.5, or by 1.1 for wide and
// tall shapes, rounded, and last limited to half the shorter side. For 300x40 that is 17.6, so 18,
// below the limit of 20; for 300x30 the limit of 15 wins.
TEST(CornerRadius, ScalesTheClampedMetricAndLimitsToHalfTheSide) {
    struct Row {
        int width, height, font_height, expected;
    } rows[] = {
        {200, 30, 13, 8},  // 16 x 0.5
        {300, 40, 13, 18}, // wide: 16 x 1.1 = 17.6
        {300, 30, 13, 15}, // 18 limited to half of 30
        {200, 90, 50, 44}, // tall, metric capped at 40: 40 x 1.1
        {10, 200, 13, 5},  // half of 10
        {-4, 30, 13, 0},   // negative side
        {200, 30, 0, 8},   // no font: the floor of 16
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.width << "x" << row.height << " font " << row.font_height);
        EXPECT_EQ(corner_radius_for(row.width, row.height, row.font_height), row.expected);
    }
}

// The top moves 7% of the way to 255 and the bottom loses 5% of its value. The rows for 5 and 30
// land on exact halves, 22.5 and 28.5, where rounding to even would give 22 and 28 instead of 23
// and 29. The outline passes through unchanged as the border.
TEST(FaceColours, HighlightAndShadeRoundHalvesAwayFromZero) {
    struct Row {
        uint8_t v, top, bottom;
    } rows[] = {
        {225, 227, 214}, // 225 + 30 x 0.07 = 227.1; 225 - 11.25 = 213.75
        {5, 23, 5},      // 5 + 17.5 = 22.5 -> 23; 5 - 0.25 = 4.75 -> 5
        {30, 46, 29},    // 30 + 15.75 = 45.75; 30 - 1.5 = 28.5 -> 29
        {0, 18, 0},      // 17.85
        {255, 255, 242}, // 255 - 12.75 = 242.25
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.v));
        StyleSet style;
        style.background_rgb = {row.v, row.v, row.v};
        style.outline_rgb = {1, 2, 3};
        FaceColours colours = face_colours(style);
        EXPECT_EQ(colours.top, (Rgb{row.top, row.top, row.top}));
        EXPECT_EQ(colours.bottom, (Rgb{row.bottom, row.bottom, row.bottom}));
        EXPECT_EQ(colours.border, (Rgb{1, 2, 3}));
    }
}

TEST(FitText, ShortensByteByByteWithEllipsisWhenThereIsRoom) {
    // The default style has no font, so each byte counts 8 pixels and the ellipsis 24. In 95
    // pixels that leaves 71 for text: 8 bytes take 64, and a ninth would need 72. Below 24 the
    // text is cut without an ellipsis.
    StyleSet no_font;
    struct Row {
        const char* text;
        int available;
        const char* expected;
    } rows[] = {
        {"Run selftest", 96, "Run selftest"}, // exactly 96 wide
        {"Run selftest", 95, "Run self..."},  // 8 bytes + "..." = 88
        {"Run selftest", 32, "R..."},
        {"Run selftest", 24, "..."}, // the ellipsis alone
        {"Run selftest", 20, "Ru"},  // no room for "...": 16 wide
        {"Run selftest", 7, ""},
        {"Run selftest", 0, ""},
        {"Run selftest", -5, ""},
        {"", 50, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.text << " in " << row.available);
        EXPECT_EQ(fit_text(no_font, row.text, row.available), row.expected);
    }
}

// The free space is halved and added to left, and the result is then raised to left + inset if it
// is smaller. In the last row (20 - 30) / 2 = -5 becomes 2, so a text that is too wide runs over
// on the right.
TEST(CenteredText, LeftEdgeStaysWithinTheInsets) {
    struct Row {
        int left, right, inset, width, expected;
    } rows[] = {
        {0, 170, 14, 112, 29}, // (170 - 112) / 2
        {10, 180, 14, 112, 39},
        {0, 100, 14, 72, 14}, // a shortened label fills the space between the insets
        {0, 101, 14, 72, 14}, // free 29, halved down
        {0, 40, 14, 30, 14},  // centred at 5, raised to the inset
        {0, 20, 2, 30, 2},    // wider than the rectangle
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.left << ".." << row.right << " text " << row.width);
        EXPECT_EQ(centered_text_x(row.left, row.right, row.inset, row.width), row.expected);
    }
}

// The baseline is (top + bottom + ascent - descent) / 2, rounded down. The negative row matters
// because C++ integer division cuts toward zero: -19 / 2 would give -9 where -10 is wanted.
TEST(CenteredText, BaselineHalvesTowardMinusInfinity) {
    struct Row {
        int top, bottom, ascent, descent, expected;
    } rows[] = {
        {0, 34, 11, 2, 21}, // (34 + 9) / 2 = 21.5
        {100, 134, 11, 2, 121},
        {0, 35, 11, 2, 22},
        {0, -20, 3, 2, -10}, // -19 / 2 = -9.5
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.top << ".." << row.bottom);
        EXPECT_EQ(centered_text_baseline(row.top, row.bottom, row.ascent, row.descent),
                  row.expected);
    }
}

TEST(CenteredText, InsetFollowsTheRoundedLook) {
    // rounded_style() hands out the shared settings by reference, so they are copied here and put
    // back at the end; otherwise later tests would see the changed look.
    RoundedStyle saved = rounded_style();
    // The height used is ascent + descent: 13, which is raised to 16, and 60, which is capped at
    // 40.
    XFontStruct font13 = metrics_only_font(11, 2);
    XFontStruct font60 = metrics_only_font(50, 10);
    StyleSet style;
    style.font = &font13;
    rounded_style().enabled = false;
    EXPECT_EQ(centered_text_inset(style), 2);
    rounded_style().enabled = true;
    if (rounding_active()) {                       // QUILLKIT_ROUNDED may switch the look off
        EXPECT_EQ(centered_text_inset(style), 14); // 16 x 0.9 = 14.4
        style.font = &font60;
        EXPECT_EQ(centered_text_inset(style), 36); // capped at 40
        // 40 x 0.01 = 0.4 falls below the minimum, so the inset stays at 2, the same as with the
        // look switched off.
        rounded_style().inset_scale = 0.01;
        EXPECT_EQ(centered_text_inset(style), 2);
    }
    rounded_style() = saved;
}

TEST(FindStyleSet, ExactNameElseCurrentElseEmpty) {
    DrawContext context;
    StyleSet none = find_style_set(context, "default");
    EXPECT_EQ(none.line_width, 1);
    EXPECT_EQ(none.font, nullptr);
    EXPECT_FALSE(none.rgb_valid);
    EXPECT_TRUE(none.name.empty());

    // The last two names differ only in case, which shows that lookup is case-sensitive.
    for (const char* name : {"default", "dark", "Dark"}) {
        StyleSet set;
        set.name = name;
        context.style_sets.push_back(set);
    }
    context.current = 1;
    EXPECT_EQ(find_style_set(context, "Dark").name, "Dark");
    // A name that merely starts with a known one does not match, so the current set at index 1
    // answers.
    EXPECT_EQ(find_style_set(context, "darker").name, "dark");
    EXPECT_EQ(find_style_set(context, "").name, "dark");
    // One past the last of the three sets. An index out of range, on either side, is reset to 0 in
    // the context itself, not just skipped for this lookup.
    context.current = 3;
    EXPECT_EQ(find_style_set(context, "").name, "default");
    EXPECT_EQ(context.current, 0);
    context.current = -1;
    EXPECT_EQ(find_style_set(context, "nothing").name, "default");
    EXPECT_EQ(context.current, 0);
}
