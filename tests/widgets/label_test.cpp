/*
 * Checks how a label turns its text into lines, and what it takes over when created. With no font,
 * widths follow from byte counts alone, so the expected lines can be worked out by hand. Layout
 * removes the ampersand markers first and then, if wrap is on, breaks at spaces. The last two
 * tests cover the initial fields, the selection reset and the theme colours.
 */
#include "tests/widgets/logic_context.h"

#include "draw/styles.h"
#include "shell/theme.h"
#include <cstdlib>
#include <string>
#include <vector>

using LabelLogic = WidgetLogic;

// A pair of ampersands leaves one, and a single one disappears, even at the end: "&&&" is a pair
// plus a lone marker and shows "&". With mnemonics off the text appears as written.
TEST_F(LabelLogic, StripsMarkers) {
    struct Row {
        const char* text;
        const char* shown;
    };
    const Row rows[] = {
        {"A&B", "AB"}, {"A&&B", "A&B"},  {"&&&", "&"}, {"&", ""},
        {"ab&", "ab"}, {"&&x&y", "&xy"}, {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(strip_mnemonics(row.text), row.shown);
        auto label = create_label(row.text, 0, 300);
        EXPECT_EQ(label->layout_lines(StyleSet{}), std::vector<std::string>{row.shown});
        label->mnemonics = false;
        EXPECT_EQ(label->layout_lines(StyleSet{}), std::vector<std::string>{row.text});
    }
}

// The space at a break is dropped, and a word wider than the box stays whole on its own line:
// "longerthanbox" takes 104 pixels where 40 are available.
TEST_F(LabelLogic, WrapsAtSpaces) {
    // Without a font every byte is 8 pixels; the available width is the box
    // width minus 2 pixels of inset on each side.
    struct Row {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"a  b", 100, {"a  b"}},
        {"a  b", 19, {"a", "b"}},  // 15 available: "a " (16) does not fit
        {"a  b", 20, {"a ", "b"}}, // 16 available: "a " fits, "a  b" does not
        {"one two three", 68, {"one two", "three"}},
        {"ab longerthanbox cd", 44, {"ab", "longerthanbox", "cd"}},
        {"trailing ", 200, {"trailing "}},
        {"x\ny z", 28, {"x\ny", "z"}}, // a newline is an ordinary byte
        {"", 50, {""}},
        {"&&a b", 36, {"&a b"}}, // markers go before measuring
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " in " + std::to_string(row.width));
        auto label = create_label(row.text, 0, row.width);
        label->wrap = true;
        EXPECT_EQ(label->layout_lines(StyleSet{}), row.lines);
    }
}

TEST_F(LabelLogic, CreationAndSetText) {
    auto label = create_label("Top N:", 17, 115);
    EXPECT_EQ(label->class_name, "GtkLabel");
    EXPECT_EQ(label->context, &context_);
    EXPECT_EQ(std::vector<int>({label->left, label->top, label->right, label->bottom}),
              std::vector<int>({20, 17, 135, 39}));
    EXPECT_TRUE(label->visible);
    EXPECT_TRUE(label->sensitive);
    EXPECT_FALSE(label->has_focus);
    EXPECT_EQ(label->insensitive_text, (Rgb{140, 140, 140}));
    EXPECT_EQ(label->selection_colour, (Rgb{160, 190, 230}));

    label->selection_start = 0;
    label->selection_end = 3;
    // Setting the very same text still clears the selection, for which -1 means none.
    label->set_text(label->text);
    EXPECT_EQ(label->selection_start, -1);
    EXPECT_EQ(label->selection_end, -1);
}

TEST_F(LabelLogic, ColoursComeFromThemeAtCreation) {
    const Theme* saved = current_theme;
    current_theme = find_theme("nord");
    ASSERT_NE(current_theme, nullptr);
    auto themed = create_label("x", 0, 10);
    auto entry = create_entry("", 0);
    // Restored before the checks, so they pass only if the widgets keep the colours they were
    // created with.
    current_theme = saved;
    EXPECT_EQ(themed->insensitive_text, (Rgb{0xd8, 0xde, 0xe9}));
    EXPECT_EQ(themed->selection_colour, (Rgb{0x3b, 0x42, 0x52}));
    EXPECT_EQ(entry->focus_outline, (Rgb{0x88, 0xc0, 0xd0}));
    EXPECT_EQ(entry->selection_colour, (Rgb{0x43, 0x4c, 0x5e}));
    EXPECT_EQ(entry->cursor_colour, (Rgb{0xec, 0xef, 0xf4}));
}
