/*
 * Checks the multi-line text view without a display: line layout, cursor keys, paging, clicks, the
 * wheel and editing. Two positions matter throughout: cursor is a byte offset into the text, while
 * first_line is the index of the topmost visual line shown. Arrow keys bring the cursor back into
 * sight, but paging and the wheel move first_line and leave the cursor behind. Several tests
 * therefore set one of the two directly and check that the other ends up where expected. Keys need
 * has_focus, which a test sets itself or gains through a press.
 */
#include "tests/widgets/logic_context.h"

#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

using TextViewLogic = WidgetLogic;

namespace {

// The view spans 20..740 x 214..512: margin 6, 16-pixel lines (no font), so
// 17 rows are visible and a line holds 88 bytes of 8 pixels.
constexpr int rows_shown = 17;

// Reduces each visual line to a (start, length) pair, which the standard library can compare and
// gtest can print.
std::vector<std::pair<int, int>> spans(const std::vector<VisualLine>& lines) {
    std::vector<std::pair<int, int>> out;
    for (const VisualLine& line : lines) out.emplace_back(line.start, line.length);
    return out;
}

// n logical lines "l0".."l(n-1)", each on its own visual line.
std::string numbered_lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // The newline goes between lines, not after the last, where it would add an empty line.
        // Forty lines thus take 40 * 3 - 1 = 119 bytes.
        if (i > 0) text += '\n';
        text += 'l' + std::to_string(i % 10);
    }
    return text;
}

struct Key {
    int keysym;
    const char* bytes;
};

} // namespace

// A box of 100 leaves 84 pixels, or ten bytes. "hello worl" would fit, but the line ends after the
// space at byte 5, giving {0, 6}. The space stays in its line, whereas a newline belongs to none:
// "ab\ncd" skips offset 2. With 10 pixels or less the text is not wrapped at all; with 11 it wraps
// one byte to a line.
TEST_F(TextViewLogic, WrapsParagraphsPreferringSpaces) {
    struct Row {
        const char* name;
        const char* text;
        int width; // box width; the wrap width is width - 16
        bool wrap;
        std::vector<std::pair<int, int>> lines;
    };
    const std::vector<Row> rows = {
        {"breaks after the space", "hello world again", 100, true, {{0, 6}, {6, 6}, {12, 5}}},
        {"a long word is cut where it stops fitting",
         "abcdefghijklmnopqrstuvwxy",
         100,
         true,
         {{0, 10}, {10, 10}, {20, 5}}},
        {"exact fit stays on one line", "0123456789", 96, true, {{0, 10}}},
        {"one byte over breaks", "0123456789a", 96, true, {{0, 10}, {10, 1}}},
        {"paragraphs at newlines", "ab\ncd", 100, true, {{0, 2}, {3, 2}}},
        {"a trailing newline adds an empty line", "ab\n", 100, true, {{0, 2}, {3, 0}}},
        {"empty text is one empty line", "", 100, true, {{0, 0}}},
        {"no wrap", "hello world again", 100, false, {{0, 17}}},
        {"too narrow to wrap", "hello world again", 26, true, {{0, 17}}},
        {"narrowest that wraps", "abc", 27, true, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view(row.text);
        view->right = view->left + row.width;
        view->wrap = row.wrap;
        EXPECT_EQ(spans(view->layout_lines()), row.lines);
    }
}

// The column comes from the current cursor each time and is not remembered. Down from 7 is cut to
// the end of "abc", offset 11 + 3 = 14; the next Down keeps that column 3 and reaches 15 + 3 = 18,
// not 22.
TEST_F(TextViewLogic, CursorKeysMoveByLogicalLines) {
    // Lines of 10, 3 and 10 bytes starting at 0, 11 and 15.
    const std::string text = "0123456789\nabc\n0123456789";
    struct Row {
        const char* name;
        int cursor;
        std::vector<int> keys;
        // Needs one entry for each of the keys, as the loop below indexes both lists together.
        std::vector<int> cursors; // after each key
    };
    const std::vector<Row> rows = {
        {"Down keeps the byte column", 7, {XK_Down, XK_Down}, {14, 18}},
        {"Up keeps the byte column", 22, {XK_Up, XK_Up}, {14, 3}},
        {"Up on the first line stays", 4, {XK_Up}, {4}},
        {"Down on the last line stays", 20, {XK_Down}, {20}},
        {"Home goes to the line start", 18, {XK_Home, XK_Home}, {15, 15}},
        {"End stops on the newline", 3, {XK_End, XK_End}, {10, 10}},
        {"End on the last line goes to the end", 15, {XK_End}, {25}},
        {"Left and Right stop at the ends", 0, {XK_Left, XK_Right}, {0, 1}},
        {"Right crosses the newline", 10, {XK_Right, XK_Left}, {11, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view(text);
        view->has_focus = true;
        view->cursor = row.cursor;
        for (size_t i = 0; i < row.keys.size(); ++i) {
            // Keys that cannot move the cursor, such as Up on the first line, are still consumed.
            EXPECT_TRUE(view->key(row.keys[i], nullptr));
            EXPECT_EQ(view->cursor, row.cursors[i]) << "after key " << i;
        }
    }
}

// Offset 3 lies past the newline, on an empty last line whose start and end coincide. Neither key
// may step back onto the line before.
TEST_F(TextViewLogic, EndOnATrailingEmptyLine) {
    auto view = create_text_view("ab\n");
    view->has_focus = true;
    view->cursor = 3;
    EXPECT_TRUE(view->key(XK_End, nullptr));
    EXPECT_EQ(view->cursor, 3);
    EXPECT_TRUE(view->key(XK_Home, nullptr));
    EXPECT_EQ(view->cursor, 3);
}

TEST_F(TextViewLogic, PagingAndScrolling) {
    struct Row {
        const char* name;
        int lines;  // logical (and visual) lines of text
        int cursor; // byte offset before the keys
        std::vector<int> keys;
        int cursor_after;
        int first_line;
    };
    // Each numbered line is 2 bytes plus its newline: line k starts at 3k.
    const std::vector<Row> rows = {
        {"Page Down by a screenful", 40, 0, {XK_Page_Down}, 0, rows_shown},
        {"Page Down stops at the last screenful",
         40,
         0,
         {XK_Page_Down, XK_Page_Down},
         0,
         40 - rows_shown},
        {"Page Up comes back",
         40,
         0,
         {XK_Page_Down, XK_Page_Down, XK_Page_Up},
         0,
         40 - 2 * rows_shown},
        {"Page Up at the top stays", 40, 0, {XK_Page_Up}, 0, 0},
        {"Page Down on a short text stays", 5, 0, {XK_Page_Down}, 0, 0},
        {"an arrow after paging scrolls back", 40, 0, {XK_Page_Down, XK_Right}, 1, 0},
        {"Down past the last row scrolls one line", 40, 3 * 16, {XK_Down}, 3 * 17, 1},
        {"End of text scrolls the last line in", 40, 3 * 39, {XK_End}, 3 * 39 + 2, 40 - rows_shown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view(numbered_lines(row.lines));
        view->has_focus = true;
        view->cursor = row.cursor;
        for (int k : row.keys) EXPECT_TRUE(view->key(k, nullptr));
        EXPECT_EQ(view->cursor, row.cursor_after);
        EXPECT_EQ(view->first_line, row.first_line);
    }
}

// At x 40 the pointer is 14 pixels, or 1.75 bytes, into the text, so it takes boundary 2. At y 240
// the row is (240 - 220) / 16 = 1, whose bytes start at offset 3. Positions in the margins or past
// the text are clamped to the nearest line and to its ends.
TEST_F(TextViewLogic, ClickPlacesTheCursor) {
    // Row k of the text spans y 220 + 16k .. 236 + 16k; text starts at x 26.
    struct Row {
        const char* name;
        int x;
        int y;
        int first_line;
        int cursor;
    };
    const std::vector<Row> rows = {
        {"top margin selects the first shown line", 40, 215, 0, 2},
        {"top margin after scrolling", 26, 215, 2, 6},
        {"below the last line selects the last line", 26, 500, 0, 9},
        {"left of the text gives the line start", 21, 240, 0, 3},
        {"right of the text gives the line end", 700, 240, 0, 5},
        {"halfway between two bytes goes to the first", 30, 225, 0, 0},
        {"just past halfway goes to the second", 31, 225, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view("l0\nl1\nl2\nl3");
        view->first_line = row.first_line;
        EXPECT_TRUE(view->press(row.x, row.y, 1));
        EXPECT_TRUE(view->has_focus);
        EXPECT_EQ(view->cursor, row.cursor);
        EXPECT_EQ(view->first_line, row.first_line); // a click never scrolls
    }
}

// Presses and wheel steps outside the view, of the other buttons, or to a
// view that is insensitive or hidden.
TEST_F(TextViewLogic, RefusedPresses) {
    // Forty lines leave room to scroll; with a text that fits, the final check of first_line would
    // pass even if a wheel step got through.
    auto view = create_text_view(numbered_lines(40));
    for (int button : {2, 3, 4, 5}) EXPECT_FALSE(view->press(100, 300, button));
    for (int button : {1, 2, 3, 6, 7}) EXPECT_FALSE(view->wheel(100, 300, button));
    // x 19 is one pixel left of the box, and y 513 below is one pixel under it.
    EXPECT_FALSE(view->press(19, 300, 1));
    EXPECT_FALSE(view->wheel(19, 300, 5));
    EXPECT_FALSE(view->wheel(100, 513, 5));
    view->sensitive = false;
    EXPECT_FALSE(view->press(100, 300, 1));
    EXPECT_FALSE(view->wheel(100, 300, 5));
    view->sensitive = true;
    view->visible = false;
    EXPECT_FALSE(view->press(100, 300, 1));
    EXPECT_FALSE(view->wheel(100, 300, 5));
    EXPECT_FALSE(view->has_focus);
    EXPECT_EQ(view->first_line, 0);
    EXPECT_FALSE(view->key(XK_Down, nullptr)); // never focused
}

// The wheel moves the view three lines a step, within the text, and never
// the cursor or the focus.
TEST_F(TextViewLogic, WheelScrollsThreeLinesAStep) {
    struct Row {
        const char* name;
        int lines;
        int first_line; // before
        std::vector<int> buttons;
        int first_line_after;
    };
    // From 20 the first step reaches the limit of 40 - 17 = 23 and the second stays there.
    const std::vector<Row> rows = {
        {"down three lines a step", 40, 0, {5, 5}, 6},
        {"up comes back", 40, 9, {4}, 6},
        {"down stops at the last screenful", 40, 20, {5, 5}, 40 - rows_shown},
        {"up stops at the top", 40, 2, {4, 4}, 0},
        {"a text that fits stays", 5, 0, {5}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view(numbered_lines(row.lines));
        view->cursor = 4;
        view->first_line = row.first_line;
        // A step that cannot scroll any further is consumed all the same.
        for (int button : row.buttons) EXPECT_TRUE(view->wheel(100, 300, button));
        EXPECT_EQ(view->first_line, row.first_line_after);
        EXPECT_EQ(view->cursor, 4);
        EXPECT_FALSE(view->has_focus);
    }
}

TEST_F(TextViewLogic, ReadOnlyRefusesEdits) {
    const Key edits[] = {{XK_Return, "\r"}, {XK_KP_Enter, "\r"}, {XK_BackSpace, "\b"},
                         {XK_Delete, ""},   {XK_Tab, "\t"},      {XK_a, "a"}};
    const Key navigation[] = {{XK_Left, ""}, {XK_Right, ""}, {XK_Home, ""},    {XK_End, ""},
                              {XK_Up, ""},   {XK_Down, ""},  {XK_Page_Up, ""}, {XK_Page_Down, ""}};
    auto view = create_text_view("ab\ncd");
    view->editable = false;
    view->has_focus = true;
    // Between "a" and "b", so BackSpace and Delete would each have a byte to remove if the view
    // let them through.
    view->cursor = 1;
    for (const Key& k : edits) {
        SCOPED_TRACE(k.keysym);
        EXPECT_FALSE(view->key(k.keysym, k.bytes));
        EXPECT_EQ(view->text, "ab\ncd");
    }
    // The cursor is not reset between keys, so some of them have nowhere to go; they must be
    // consumed even so.
    for (const Key& k : navigation) {
        SCOPED_TRACE(k.keysym);
        EXPECT_TRUE(view->key(k.keysym, k.bytes));
    }
}

// A refused key returns false, while a key that finds the text full returns true without
// inserting. In a full view Return and Tab leave on_change alone, but typing calls it. With a
// limit of 4, "xyz" typed at 0 into "ab" keeps two bytes: "xyab", cursor 2. Return inserts a
// newline, not the "\r" that came with the key.
TEST_F(TextViewLogic, Editing) {
    struct Row {
        const char* name;
        int max_length;
        bool accepts; // accepts_tab and accepts_return
        int cursor;   // in "ab"
        Key key;
        std::string text;
        int cursor_after;
        bool consumed;
        int changes;
    };
    const std::vector<Row> rows = {
        {"Return inserts a newline", 0, true, 1, {XK_Return, "\r"}, "a\nb", 2, true, 1},
        {"keypad Enter too", 0, true, 1, {XK_KP_Enter, "\r"}, "a\nb", 2, true, 1},
        {"Tab inserts a tab", 0, true, 2, {XK_Tab, "\t"}, "ab\t", 3, true, 1},
        {"Return refused when not accepted", 0, false, 1, {XK_Return, "\r"}, "ab", 1, false, 0},
        {"Tab refused when not accepted", 0, false, 1, {XK_Tab, "\t"}, "ab", 1, false, 0},
        {"full: Return consumed, no change", 2, true, 1, {XK_Return, "\r"}, "ab", 1, true, 0},
        {"full: Tab consumed, no change", 2, true, 1, {XK_Tab, "\t"}, "ab", 1, true, 0},
        {"full: typing consumed, on_change called", 2, true, 1, {XK_x, "x"}, "ab", 1, true, 1},
        {"typing stops at the limit", 4, true, 0, {XK_x, "xyz"}, "xyab", 2, true, 1},
        {"printable bytes only", 0, true, 2, {XK_x, "x\ty"}, "abxy", 4, true, 1},
        {"non-printable first byte refused", 0, true, 2, {XK_Escape, "\x1b"}, "ab", 2, false, 0},
        {"BackSpace", 0, true, 1, {XK_BackSpace, "\b"}, "b", 0, true, 1},
        {"BackSpace at 0", 0, true, 0, {XK_BackSpace, "\b"}, "ab", 0, true, 0},
        {"Delete", 0, true, 0, {XK_Delete, ""}, "b", 0, true, 1},
        {"Delete at the end", 0, true, 2, {XK_Delete, ""}, "ab", 2, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = create_text_view("");
        view->max_length = row.max_length;
        view->accepts_tab = row.accepts;
        view->accepts_return = row.accepts;
        // Set after the limit and before on_change is connected, so only the key under test is
        // counted.
        view->set_text("ab");
        view->has_focus = true;
        view->cursor = row.cursor;
        int changes = 0;
        view->on_change = [&] { ++changes; };
        EXPECT_EQ(view->key(row.key.keysym, row.key.bytes), row.consumed);
        EXPECT_EQ(view->text, row.text);
        EXPECT_EQ(view->cursor, row.cursor_after);
        EXPECT_EQ(changes, row.changes);
    }
}

TEST_F(TextViewLogic, DeleteDoesNotScroll) {
    auto view = create_text_view(numbered_lines(40));
    view->has_focus = true;
    ASSERT_TRUE(view->key(XK_Page_Down, nullptr));
    ASSERT_TRUE(view->key(XK_Delete, nullptr));
    EXPECT_EQ(view->first_line, rows_shown);
    EXPECT_EQ(view->cursor, 0);
    // Deleting everything below leaves at least the last line in view.
    while (view->text.size() > 2) ASSERT_TRUE(view->key(XK_Delete, nullptr));
    // What remains is "l9", the last line. With a single line left, 0 is the only valid index, so
    // first_line has to shrink along with the text.
    EXPECT_EQ(view->first_line, 0);
}

// Passing the view its own unchanged text must still reset both positions, so set_text cannot skip
// equal text. The cursor goes to the start here, while an entry puts it at the end. The limit cuts
// the 119 bytes to 50.
TEST_F(TextViewLogic, SetTextResetsTheView) {
    auto view = create_text_view("");
    view->max_length = 50;
    view->has_focus = true;
    view->set_text(numbered_lines(40));
    EXPECT_EQ(view->text.size(), 50u);
    view->cursor = 40;
    view->first_line = 3;
    view->set_text(view->text);
    EXPECT_EQ(view->cursor, 0);
    EXPECT_EQ(view->first_line, 0);
}
