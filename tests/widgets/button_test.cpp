/*
 * Checks how a button turns pointer and key input into clicks by calling its press, release, key
 * and contains methods directly, with no event loop. A press arms the button through its pressed
 * flag, and a release disarms it and decides whether on_click runs. The return values tell whether
 * the button consumed the input. Tables of rows cover the pointer sequences, the keys and the hit
 * test, while the tests on sensitivity and responses step through one button's state.
 */
#include "tests/widgets/logic_context.h"

#include <X11/keysym.h>

#include "draw/rounded.h"
#include <cstdlib>
#include <string>
#include <vector>

using ButtonLogic = WidgetLogic;

namespace {

// One pointer event offered to a button.
struct Pointer {
    bool is_press;
    int x;
    int y;
    int button;
};

Pointer press(int x, int y, int button = 1) {
    return {true, x, y, button};
}
Pointer release(int x, int y, int button = 1) {
    return {false, x, y, button};
}

} // namespace

TEST_F(ButtonLogic, PressAndReleaseSequences) {
    // The button spans x 20..190, y 140..174.
    struct Row {
        const char* name;
        std::vector<Pointer> events;
        // Result of the final event only; a release outside still counts as consumed when it ends
        // a press that began inside.
        bool last_consumed;
        // State left after the whole sequence: true means the button is still armed and waits for
        // its primary release.
        bool pressed;
        int clicks;
    };
    const std::vector<Row> rows = {
        {"click inside", {press(100, 150), release(100, 160)}, true, false, 1},
        {"drag out cancels", {press(100, 150), release(300, 150)}, true, false, 0},
        {"button 3 passes on", {press(100, 150, 3)}, false, false, 0},
        {"wheel passes on", {press(100, 150, 4), press(100, 150, 5)}, false, false, 0},
        {"press outside", {press(10, 150)}, false, false, 0},
        {"release without press", {release(100, 150)}, false, false, 0},
        {"other release keeps it armed", {press(100, 150), release(100, 150, 3)}, false, true, 0},
        {"then the primary release clicks",
         {press(100, 150), release(100, 150, 3), release(100, 150)},
         true,
         false,
         1},
        {"right and bottom edges hit", {press(190, 174), release(190, 174)}, true, false, 1},
        {"one past the edge misses", {press(191, 174)}, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new button for each row, so that one left armed cannot affect the next sequence.
        auto button = create_button("List processes", 20, 170);
        int clicks = 0;
        button->on_click = [&] { ++clicks; };
        bool consumed = false;
        for (const Pointer& e : row.events) {
            consumed = e.is_press ? button->press(e.x, e.y, e.button)
                                  : button->release(e.x, e.y, e.button);
        }
        EXPECT_EQ(consumed, row.last_consumed);
        EXPECT_EQ(button->pressed, row.pressed);
        EXPECT_EQ(clicks, row.clicks);
        EXPECT_FALSE(button->activated); // response_id 0 records nothing
    }
}

// Sensitivity gates the press and the key but not the release: a button armed while sensitive
// still clicks when released after being switched off, hence one click. Visibility is different,
// as hiding it before the release leaves the count at one.
TEST_F(ButtonLogic, InsensitiveIgnoresPressButStillDisarms) {
    auto button = create_button("Run selftest", 200, 180);
    int clicks = 0;
    button->on_click = [&] { ++clicks; };
    button->sensitive = false;
    EXPECT_FALSE(button->press(250, 150, 1));
    EXPECT_FALSE(button->pressed);

    button->sensitive = true;
    ASSERT_TRUE(button->press(250, 150, 1));
    button->sensitive = false;
    EXPECT_FALSE(button->key(XK_Return, "\r"));
    EXPECT_TRUE(button->release(250, 150, 1));
    EXPECT_FALSE(button->pressed);
    EXPECT_EQ(clicks, 1);

    button->sensitive = true;
    ASSERT_TRUE(button->press(250, 150, 1));
    button->visible = false;
    EXPECT_TRUE(button->release(250, 150, 1)); // disarms, but an invisible button never clicks
    EXPECT_EQ(clicks, 1);
}

// The keysym decides, not the bytes: keypad Enter is refused although it carries the same "\r" as
// Return, and space works with empty or null bytes.
TEST_F(ButtonLogic, KeysFireOnlyWhenFocused) {
    struct Row {
        int keysym;
        const char* bytes;
        bool consumed;
    };
    const Row rows[] = {
        {XK_Return, "\r", true},    {XK_space, "", true}, {XK_space, nullptr, true},
        {XK_KP_Enter, "\r", false}, {XK_a, "a", false},   {XK_Tab, "\t", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keysym);
        auto button = create_button("Show example data", 390, 210);
        int clicks = 0;
        button->on_click = [&] { ++clicks; };
        // Offered before focus is given, so a click wrongly fired here would also upset the count
        // below.
        EXPECT_FALSE(button->key(row.keysym, row.bytes));
        button->has_focus = true;
        EXPECT_EQ(button->key(row.keysym, row.bytes), row.consumed);
        EXPECT_EQ(clicks, row.consumed ? 1 : 0);
        EXPECT_FALSE(button->pressed);
    }
}

TEST_F(ButtonLogic, ClickRecordsResponseBeforeCallback) {
    auto button = create_button("OK", 20, 100);
    button->response_id = 7;
    bool seen_activated = false;
    // Samples the fields from inside the callback, since checking them after the release could not
    // show which came first.
    button->on_click = [&] { seen_activated = button->activated && button->last_response == 7; };
    ASSERT_TRUE(button->press(50, 150, 1));
    ASSERT_TRUE(button->release(50, 150, 1));
    EXPECT_TRUE(seen_activated);
    EXPECT_TRUE(button->has_focus);

    button->on_click = nullptr; // an empty callback is allowed
    button->response_id = 9;
    EXPECT_TRUE(button->key(XK_Return, "\r"));
    EXPECT_EQ(button->last_response, 9);
}

TEST_F(ButtonLogic, RoundedCornersNarrowTheHitTest) {
    // 170 x 34: radius round(16 * 0.5) = 8 with the standard metrics.
    auto button = create_button("List processes", 20, 170);
    struct Row {
        int x;
        int y;
        bool plain;
        bool rounded;
    };
    const Row rows[] = {
        {20, 140, true, false},  // the very corner
        {22, 142, true, false},  // 6,6 from the arc centre: 72 > 64
        {24, 144, true, true},   // 4,4: inside the arc
        {20, 148, true, true},   // exactly the radius away
        {190, 174, true, false}, // opposite corner
        {100, 140, true, true},  // top edge, away from the corners
        {19, 150, false, false},
    };
    // Keeps a value inherited from the environment out of the test, which switches rounding
    // through the enabled flag.
    ASSERT_EQ(unsetenv("QUILLKIT_ROUNDED"), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        rounded_style().enabled = false;
        EXPECT_EQ(button->contains(row.x, row.y), row.plain);
        rounded_style().enabled = true;
        EXPECT_EQ(button->contains(row.x, row.y), row.rounded);
        // A press follows the same rounded shape as contains, so a cut-off corner such as 190,174
        // is not consumed.
        EXPECT_EQ(button->press(row.x, row.y, 1), row.rounded);
        // The button is shared by the rows and gets no release, so it is disarmed by hand.
        button->pressed = false;
    }
}
