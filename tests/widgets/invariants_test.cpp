// Random keys, presses and drags must never break the editable widgets'
// invariants. The seed is fixed so a failure repeats.
#include "tests/widgets/logic_context.h"

#include <X11/keysym.h>

#include <random>
#include <string>

using WidgetInvariants = WidgetLogic;

namespace {

constexpr int steps = 4000;

const int navigation_keys[] = {XK_Left,   XK_Right,    XK_Home,      XK_End,       XK_Up,
                               XK_Down,   XK_Page_Up,  XK_Page_Down, XK_BackSpace, XK_Delete,
                               XK_Return, XK_KP_Enter, XK_Tab,       XK_Escape};

// A few bytes, mostly printable, sometimes control bytes, digits or high bytes.
std::string random_bytes(std::mt19937& random) {
    static const char pool[] = "ab cZ09 \t\n\x01\x7f\x80\xff xyz 12";
    std::uniform_int_distribution<int> length(1, 4);
    // sizeof pool includes the closing NUL, so the last usable index is sizeof pool - 2. A NUL
    // among the bytes would end the c_str() passed to key too early.
    std::uniform_int_distribution<int> pick(0, sizeof pool - 2);
    std::string bytes;
    for (int n = length(random); n > 0; --n) bytes += pool[pick(random)];
    return bytes;
}

// Of ten equally likely actions, four send a key from navigation_keys, three send random bytes,
// one presses and two go to extra_step. extra_step must be callable with an x and offer
// check(step), which runs after every step.
template <typename Widget, typename Extra>
void random_walk(Widget& widget, std::mt19937& random, Extra&& extra_step) {
    std::uniform_int_distribution<int> action(0, 9);
    std::uniform_int_distribution<int> key_pick(0, std::size(navigation_keys) - 1);
    // The ranges reach past the box on each side, so some presses miss. They are read once, so the
    // widget needs its final size before the walk.
    std::uniform_int_distribution<int> x_pick(widget.left - 20, widget.right + 20);
    std::uniform_int_distribution<int> y_pick(widget.top - 10, widget.bottom + 10);
    std::uniform_int_distribution<int> button_pick(1, 5);
    for (int step = 0; step < steps; ++step) {
        int a = action(random);
        if (a < 4) {
            widget.key(navigation_keys[key_pick(random)], "");
        } else if (a < 7) {
            std::string bytes = random_bytes(random);
            widget.key(static_cast<unsigned char>(bytes[0]), bytes.c_str());
        } else if (a < 8) {
            // The left button comes up in 3/5 + 2/5 * 1/5 = 68% of presses, and buttons 2 to 5
            // share the rest equally.
            int button = button_pick(random) <= 3 ? 1 : button_pick(random);
            widget.press(x_pick(random), y_pick(random), button);
        } else {
            extra_step(x_pick(random));
        }
        extra_step.check(step);
        // A failed ASSERT inside check returns from check alone, so the walk has to look for the
        // failure itself; otherwise one broken step would be reported thousands of times.
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST_F(WidgetInvariants, EntrySurvivesRandomInput) {
    for (int max_length : {0, 12}) {
        SCOPED_TRACE(max_length);
        std::mt19937 random(20240601u + static_cast<unsigned>(max_length));
        auto entry = create_entry("", 12);
        entry->max_length = max_length;
        entry->set_text("seed text that is long enough to scroll when typed into 0123456789");
        entry->has_focus = true;
        struct Extra {
            Entry& entry;
            std::mt19937& random;
            void operator()(int x) {
                // One extra step in four changes the modes while the text stays, so old text may
                // break the new mode. That is why check looks at positions and length, not at
                // content.
                if (random() % 4 == 0) {
                    entry.digits_only = !entry.digits_only;
                    entry.case_mode = static_cast<int>(random() % 3);
                } else {
                    entry.drag(x);
                }
            }
            void check(int step) const {
                int length = static_cast<int>(entry.text.size());
                SCOPED_TRACE(step);
                ASSERT_GE(entry.cursor, 0);
                // Equality is allowed: a cursor at length stands after the last byte.
                ASSERT_LE(entry.cursor, length);
                ASSERT_GE(entry.anchor, 0);
                ASSERT_LE(entry.anchor, length);
                ASSERT_GE(entry.scroll_x, 0);
                if (entry.max_length > 0) {
                    ASSERT_LE(length, entry.max_length);
                }
            }
        } extra{*entry, random};
        if (max_length > 0) entry->set_text(entry->text);
        random_walk(*entry, random, extra);
    }
}

TEST_F(WidgetInvariants, TextViewSurvivesRandomInput) {
    for (int max_length : {0, 150}) {
        SCOPED_TRACE(max_length);
        std::mt19937 random(777u + static_cast<unsigned>(max_length));
        auto view = create_text_view("");
        // Leaves (100 - 12) / 16 = 5 rows, and the width below leaves (120 - 16) / 8 = 13 bytes a
        // line, so even the starting text wraps and overflows the view.
        view->bottom = view->top + 100; // few rows, so scrolling matters
        view->right = view->left + 120; // narrow, so wrapping matters
        view->max_length = max_length;
        view->set_text("first line with words\nsecond\n\nfourth line that wraps a lot of times\n");
        view->has_focus = true;
        struct Extra {
            TextView& view;
            std::mt19937& random;
            // The view has no drag; switching read-only on and off lets the
            // walk mix navigation-only stretches with editing ones.
            void operator()(int) { view.editable = random() % 2 == 0; }
            void check(int step) const {
                int length = static_cast<int>(view.text.size());
                int lines = static_cast<int>(view.layout_lines().size());
                SCOPED_TRACE(step);
                ASSERT_GE(view.cursor, 0);
                ASSERT_LE(view.cursor, length);
                ASSERT_GE(view.first_line, 0);
                // Strictly less, since first_line is an index. It can hold for empty text too,
                // because that still lays out as one empty line.
                ASSERT_LT(view.first_line, lines);
                if (view.max_length > 0) {
                    ASSERT_LE(length, view.max_length);
                }
            }
        } extra{*view, random};
        random_walk(*view, random, extra);
    }
}
