/*
 * Drives a single-line entry without a display and checks its text, cursor, anchor, scroll offset
 * and focus, and how often its callbacks run. The larger tests are tables: run_rows builds a new
 * entry for each row, plays the inputs through offer and compares the final state. Table inputs
 * name byte boundaries instead of pixels, which holds while the text is unscrolled and
 * left-aligned. The other tests call the entry directly where geometry, refusals or the order of
 * calls matter. Modes go in before set_text, because set_text applies them to what it stores.
 */
#include "tests/widgets/logic_context.h"

#include <X11/keysym.h>

#include <cstdlib>

#include "draw/rounded.h"
#include "draw/styles.h"
#include <string>
#include <vector>

using EntryLogic = WidgetLogic;

namespace {

// The entry spans x 145..740 at y 12..44; without rounding the text starts
// at x 153 and 579 pixels are visible. Every byte is 8 pixels wide.
constexpr int origin = 153;
constexpr int row_y = 28;

// One input offered to an entry.
struct Input {
    enum Kind { key, press, drag } kind;
    int value;         // keysym for key, window x for press and drag
    const char* bytes; // key only
    int button;        // press only
};

// Without bytes the entry receives a null pointer, so the rows for arrows, Home, End, BackSpace
// and Delete also check that the keysym alone decides them.
Input key(int keysym, const char* bytes = nullptr) {
    return {Input::key, keysym, bytes, 0};
}
// One call is one key event, however many bytes it carries: type("ab") counts as a single change.
// The unsigned cast keeps a first byte of 0x80 or more from becoming a negative keysym. bytes must
// not be null.
Input type(const char* bytes) {
    return {Input::key, static_cast<unsigned char>(bytes[0]), bytes, 0};
}
// Boundary 4 gives x 153 + 8 * 4 = 185, exactly on the boundary, so rounding to the nearest one
// plays no part. On scrolled text the same x would hit a later byte.
Input press_at(int boundary, int button = 1) {
    return {Input::press, origin + 8 * boundary, nullptr, button};
}
Input drag_to(int boundary) {
    return {Input::drag, origin + 8 * boundary, nullptr, 0};
}

// The result is the entry's own answer, true when it consumed the input. Presses land at y 28,
// midway between top and bottom, so height never decides a row.
bool offer(Entry& entry, const Input& input) {
    switch (input.kind) {
    case Input::key:
        return entry.key(input.value, input.bytes);
    case Input::press:
        return entry.press(input.value, row_y, input.button);
    case Input::drag:
        return entry.drag(input.value);
    }
    return false;
}

// The defaults restrict nothing: max_length 0 means no limit and case_mode 0 leaves letters alone,
// while 1 makes them upper case and 2 lower case. A row names just the modes it changes.
struct Modes {
    int max_length = 0;
    bool digits_only = false;
    int case_mode = 0;
    bool editable = true;
};

struct Expect {
    std::string text;
    int cursor;
    int anchor;
    int scroll_x;
    bool consumed; // of the last input
    int changes;   // on_change calls over the whole sequence
};

struct Row {
    const char* name;
    Modes modes;
    std::string start; // through set_text, cursor at the end, focused
    std::vector<Input> inputs;
    Expect expect;
};

std::vector<Input> times(int n, Input input) {
    return std::vector<Input>(static_cast<size_t>(n), input);
}

void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto entry = create_entry("placeholder", 12);
        entry->max_length = row.modes.max_length;
        entry->digits_only = row.modes.digits_only;
        entry->case_mode = row.modes.case_mode;
        entry->editable = row.modes.editable;
        // Has to follow the modes, so that the starting text is filtered and cut like any other,
        // and leaves the cursor and the anchor at the end.
        entry->set_text(row.start);
        entry->has_focus = true;
        int changes = 0;
        // Connected after the starting text is in place, so the count covers the row's inputs
        // alone.
        entry->on_change = [&] { ++changes; };
        bool consumed = false;
        // Only the last answer survives; a refusal earlier in the sequence shows up through the
        // text or cursor instead. A row without inputs expects false.
        for (const Input& input : row.inputs) consumed = offer(*entry, input);
        EXPECT_EQ(entry->text, row.expect.text);
        EXPECT_EQ(entry->cursor, row.expect.cursor);
        EXPECT_EQ(entry->anchor, row.expect.anchor);
        EXPECT_EQ(entry->scroll_x, row.expect.scroll_x);
        EXPECT_EQ(consumed, row.expect.consumed);
        EXPECT_EQ(changes, row.expect.changes);
    }
}

} // namespace

// Pressing at 1 and dragging to 4 in "hello" selects "ell". Typing "X" then removes those three
// bytes and inserts at 1, giving "hXo" with the cursor at 2 and one change, not two. Rows that
// drag backwards must end the same way, as the selection runs between the smaller and larger of
// anchor and cursor.
TEST_F(EntryLogic, EditingAndSelection) {
    run_rows({
        {"typing appends", {}, "", {type("ab"), type("c")}, {"abc", 3, 3, 0, true, 2}},
        {"typing replaces the selection",
         {},
         "hello",
         {press_at(1), drag_to(4), type("X")},
         {"hXo", 2, 2, 0, true, 1}},
        {"a backwards selection is replaced too",
         {},
         "hello",
         {press_at(4), drag_to(1), type("XY")},
         {"hXYo", 3, 3, 0, true, 1}},
        {"BackSpace removes just the selection",
         {},
         "hello",
         {press_at(1), drag_to(4), key(XK_BackSpace)},
         {"ho", 1, 1, 0, true, 1}},
        {"Delete removes just the selection",
         {},
         "hello",
         {press_at(4), drag_to(1), key(XK_Delete)},
         {"ho", 1, 1, 0, true, 1}},
        {"Left collapses to the left end",
         {},
         "hello",
         {press_at(1), drag_to(4), key(XK_Left)},
         {"hello", 1, 1, 0, true, 0}},
        {"Right collapses to the right end",
         {},
         "hello",
         {press_at(4), drag_to(1), key(XK_Right)},
         {"hello", 4, 4, 0, true, 0}},
        {"Left without selection moves one",
         {},
         "hello",
         {key(XK_Left), key(XK_Left)},
         {"hello", 3, 3, 0, true, 0}},
        {"Left stops at 0", {}, "ab", {key(XK_Home), key(XK_Left)}, {"ab", 0, 0, 0, true, 0}},
        {"Right stops at the end", {}, "ab", {key(XK_Right)}, {"ab", 2, 2, 0, true, 0}},
        {"Home and End",
         {},
         "hello",
         {key(XK_Home), type("<"), key(XK_End), type(">")},
         {"<hello>", 7, 7, 0, true, 2}},
        {"BackSpace and Delete one byte",
         {},
         "abcd",
         {key(XK_Left), key(XK_Left), key(XK_BackSpace), key(XK_Delete)},
         {"ad", 1, 1, 0, true, 2}},
        {"BackSpace at 0 is consumed without a change",
         {},
         "ab",
         {key(XK_Home), key(XK_BackSpace)},
         {"ab", 0, 0, 0, true, 0}},
        {"Delete at the end is consumed without a change",
         {},
         "ab",
         {key(XK_Delete)},
         {"ab", 2, 2, 0, true, 0}},
        {"only the printable bytes of a key go in",
         {},
         "",
         {type("x\x01y\x7fz")},
         {"xyz", 3, 3, 0, true, 1}},
        {"Tab is not consumed", {}, "ab", {key(XK_Tab, "\t")}, {"ab", 2, 2, 0, false, 0}},
        {"a key without bytes is not consumed",
         {},
         "ab",
         {key(XK_F1, "")},
         {"ab", 2, 2, 0, false, 0}},
        {"Return without on_activate is consumed",
         {},
         "ab",
         {key(XK_Return, "\r")},
         {"ab", 2, 2, 0, true, 0}},
    });
}

// Consumed and changed are separate answers: a key whose bytes are all filtered out, or that finds
// the entry full, is still consumed and still calls on_change. A selection is removed before the
// limit applies: "abc" without "ab" leaves one byte, so two of "xyz" fit under a limit of 3.
TEST_F(EntryLogic, InputModes) {
    run_rows({
        {"digits only keeps the digits of a key",
         {.digits_only = true},
         "",
         {type("a1b2")},
         {"12", 2, 2, 0, true, 1}},
        {"digits only: nothing left still counts as a change",
         {.digits_only = true},
         "",
         {type("ab")},
         {"", 0, 0, 0, true, 1}},
        {"upper case", {.case_mode = 1}, "", {type("ab"), type("C")}, {"ABC", 3, 3, 0, true, 2}},
        {"lower case", {.case_mode = 2}, "", {type("AbC")}, {"abc", 3, 3, 0, true, 1}},
        {"max_length stops the insertion",
         {.max_length = 4},
         "ab",
         {type("cdef")},
         {"abcd", 4, 4, 0, true, 1}},
        {"a full entry still calls on_change",
         {.max_length = 3},
         "abc",
         {type("d"), type("e")},
         {"abc", 3, 3, 0, true, 2}},
        {"a selection makes room in a full entry",
         {.max_length = 3},
         "abc",
         {press_at(0), drag_to(2), type("xyz")},
         {"xyc", 2, 2, 0, true, 1}},
        {"read-only refuses edits",
         {.editable = false},
         "ab",
         {type("c")},
         {"ab", 2, 2, 0, false, 0}},
        {"read-only refuses BackSpace",
         {.editable = false},
         "ab",
         {key(XK_BackSpace)},
         {"ab", 2, 2, 0, false, 0}},
        {"read-only still navigates",
         {.editable = false},
         "ab",
         {key(XK_Left)},
         {"ab", 1, 1, 0, true, 0}},
    });
}

TEST_F(EntryLogic, SetTextFiltersAndCuts) {
    // Hides the outer Row inside this test, as does the Row of each later test that declares its
    // own.
    struct Row {
        Modes modes;
        const char* input;
        const char* stored;
    };
    const Row rows[] = {
        {{.digits_only = true}, "a1b2", "12"}, {{.case_mode = 1}, "ab-Cd", "AB-CD"},
        {{.case_mode = 2}, "AB-cD", "ab-cd"},  {{.max_length = 3}, "abcdef", "abc"},
        {{}, "tab\there", "tab\there"}, // control bytes are kept
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        auto entry = create_entry("", 12);
        int changes = 0;
        // Connected before set_text here, unlike in run_rows, to show that setting the text from
        // code does not report a change.
        entry->on_change = [&] { ++changes; };
        entry->max_length = row.modes.max_length;
        entry->digits_only = row.modes.digits_only;
        entry->case_mode = row.modes.case_mode;
        entry->set_text(row.input);
        EXPECT_EQ(entry->text, row.stored);
        EXPECT_EQ(entry->cursor, static_cast<int>(entry->text.size()));
        EXPECT_EQ(entry->anchor, entry->cursor);
        EXPECT_EQ(changes, 0);
    }
}

// Boundaries lie at x 153, 161, 169 and so on. At origin + 12 the pointer is midway between
// boundaries 1 and 2 and takes 1; one pixel further takes 2. A plain press also collapses the
// selection and starts a drag.
TEST_F(EntryLogic, NearestBoundaryOnPress) {
    struct Row {
        int x;
        int cursor;
    };
    const Row rows[] = {
        {origin, 0},      {origin + 4, 0}, // halfway: the tie goes left
        {origin + 5, 1},  {origin + 11, 1}, {origin + 12, 1},
        {origin + 13, 2}, {146, 0},         {735, 5}, // left of the text, far right of it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x);
        auto entry = create_entry("", 12);
        entry->set_text("hello");
        ASSERT_TRUE(entry->press(row.x, row_y, 1));
        EXPECT_EQ(entry->cursor, row.cursor);
        EXPECT_EQ(entry->anchor, row.cursor);
        EXPECT_TRUE(entry->dragging);
        EXPECT_TRUE(entry->has_focus);
    }
}

TEST_F(EntryLogic, PressRefusals) {
    auto entry = create_entry("", 12);
    entry->set_text("hello");
    EXPECT_FALSE(entry->press(400, row_y, 3));
    EXPECT_FALSE(entry->press(400, 45, 1));
    entry->sensitive = false;
    EXPECT_FALSE(entry->press(400, row_y, 1));
    EXPECT_FALSE(entry->has_focus);
    EXPECT_FALSE(entry->key(XK_a, "a"));
    entry->sensitive = true;
    EXPECT_FALSE(entry->key(XK_a, "a")); // never clicked: no focus, no keys
    entry->select_all_on_click = true;
    // x 160 is nearest to boundary 1, so anchor 0 and cursor 5 can only come from
    // select_all_on_click.
    ASSERT_TRUE(entry->press(160, row_y, 1));
    EXPECT_EQ(entry->anchor, 0);
    EXPECT_EQ(entry->cursor, 5);
}

TEST_F(EntryLogic, ScrollsToKeepTheCursorInSight) {
    // 80 bytes are 640 pixels; 579 are visible, so the end scrolls by 61.
    const std::string long_text(80, 'a');
    // The view starts at pixel 61. Seventy-two steps left put the cursor at byte 8, pixel 64,
    // still in view; one more puts it at pixel 56, which becomes the new scroll_x.
    std::vector<Input> back_72 = times(72, key(XK_Left));
    std::vector<Input> back_73 = times(73, key(XK_Left));
    std::vector<Input> home_end = {key(XK_Home), key(XK_End)};
    // Byte 72 ends at pixel 576 and still fits; the 73rd ends at 584, so the text scrolls by 584 -
    // 579 = 5.
    std::vector<Input> type_past = times(73, type("b"));
    run_rows({
        {"set_text scrolls to the end", {}, long_text, {}, {long_text, 80, 80, 61, false, 0}},
        {"Home scrolls back to 0", {}, long_text, {key(XK_Home)}, {long_text, 0, 0, 0, true, 0}},
        {"End puts the cursor exactly at the right edge",
         {},
         long_text,
         home_end,
         {long_text, 80, 80, 61, true, 0}},
        {"moving left inside the view keeps the scroll",
         {},
         long_text,
         back_72,
         {long_text, 8, 8, 61, true, 0}},
        {"passing the left edge scrolls to the cursor",
         {},
         long_text,
         back_73,
         {long_text, 7, 7, 56, true, 0}},
        {"typing past the edge", {}, "", type_past, {std::string(73, 'b'), 73, 73, 5, true, 73}},
    });
}

TEST_F(EntryLogic, DragSelectsFromTheAnchor) {
    auto entry = create_entry("", 12);
    entry->set_text(std::string(100, 'x'));
    entry->has_focus = true;
    // set_text left the text scrolled to its end. Home brings scroll_x back to 0, without which
    // the press below would not land on boundary 2.
    ASSERT_TRUE(entry->key(XK_Home, nullptr));
    ASSERT_TRUE(entry->press(origin + 8 * 2, row_y, 1));
    // Dragging past the right edge selects up to the boundary nearest the
    // pointer and scrolls it into sight; dragging far left returns to 0.
    EXPECT_TRUE(entry->drag(800));
    EXPECT_EQ(entry->anchor, 2);
    // The pointer is 800 - 153 = 647 pixels into the text, or 80.875 bytes, so the nearest
    // boundary is 81. The anchor stays where the press put it.
    EXPECT_EQ(entry->cursor, 81);
    EXPECT_EQ(entry->scroll_x, 8 * 81 - 579);
    EXPECT_TRUE(entry->drag(0));
    EXPECT_EQ(entry->anchor, 2);
    EXPECT_EQ(entry->cursor, 0);
    EXPECT_EQ(entry->scroll_x, 0);
}

TEST_F(EntryLogic, ActivateOnReturnAndKeypadEnter) {
    auto entry = create_entry("", 12);
    entry->set_text("5");
    entry->has_focus = true;
    int activations = 0;
    int changes = 0;
    entry->on_activate = [&] { ++activations; };
    entry->on_change = [&] { ++changes; };
    EXPECT_TRUE(entry->key(XK_Return, "\r"));
    EXPECT_TRUE(entry->key(XK_KP_Enter, "\r"));
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(entry->text, "5");
}

// Centring halves the free space in whole pixels: (579 - 16) / 2 = 281, so "ab" starts at 434.
// Centred empty text starts at the left edge instead of the middle, and an alignment of -1 behaves
// like 0.
TEST_F(EntryLogic, AlignmentMovesTheOrigin) {
    struct Row {
        int alignment;
        const char* text;
        int origin;
    };
    const Row rows[] = {
        {0, "ab", 153},  {1, "ab", 153 + (579 - 16) / 2}, {2, "ab", 153 + 579 - 16}, {1, "", 153},
        {-1, "ab", 153},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alignment);
        auto entry = create_entry("", 12);
        entry->alignment = row.alignment;
        entry->set_text(row.text);
        EXPECT_EQ(entry->text_origin(), row.origin);
    }
}

TEST_F(EntryLogic, RoundedLookWidensTheInsets) {
    // round(16 * 0.9) = 14 with the standard metrics and no font.
    ASSERT_EQ(unsetenv("QUILLKIT_ROUNDED"), 0);
    // Switched on before set_text, because scroll_x is stored when the text is set and would
    // otherwise reflect the narrower plain insets.
    rounded_style().enabled = true;
    auto entry = create_entry("", 12);
    entry->set_text(std::string(80, 'a'));
    EXPECT_EQ(entry->text_origin(), 145 + 14);
    EXPECT_EQ(entry->scroll_x, 640 - (595 - 28));
    auto view = create_text_view("");
    EXPECT_EQ(view->inner_margin(), 14);
    EXPECT_EQ(view->visible_rows(), (298 - 28) / 16);
    auto label = create_label("aa bb", 0, 60); // 60 - 28 = 32 pixels to wrap in
    label->wrap = true;
    EXPECT_EQ(label->layout_lines(StyleSet{}), (std::vector<std::string>{"aa", "bb"}));
    // The label reads the setting at each layout, not at creation: the same label now has 60 - 4 =
    // 56 pixels, and the 40 pixels of "aa bb" fit on one line.
    rounded_style().enabled = false;
    EXPECT_EQ(label->layout_lines(StyleSet{}), (std::vector<std::string>{"aa bb"}));
}
