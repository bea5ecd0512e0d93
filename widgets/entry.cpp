// Entry behaviour: editing, selection between cursor and anchor, dragging,
// horizontal scrolling and the input modes. Positions count bytes of text.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "shell/theme.h"
#include "widgets/text_editing.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

char apply_case(int case_mode, char byte) {
    if (case_mode == 1 && byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
    if (case_mode == 2 && byte >= 'A' && byte <= 'Z') return static_cast<char>(byte - 'A' + 'a');
    return byte;
}

// Bytes as the entry takes them, from set_text or a key: digits only when
// asked, case changed when asked.
std::string apply_input_modes(const Entry& entry, std::string_view bytes) {
    std::string kept;
    for (char byte : bytes) {
        if (entry.digits_only && !is_digit(byte)) continue;
        kept += apply_case(entry.case_mode, byte);
    }
    return kept;
}

} // namespace

std::unique_ptr<Entry> create_entry(std::string_view placeholder, int y) {
    auto entry = std::make_unique<Entry>();
    attach_widget(*entry, "GtkEntry");
    entry->left = 145;
    entry->top = y;
    entry->right = 740;
    entry->bottom = y + 32;
    entry->placeholder = placeholder;
    take_field_colours(*entry);
    // The entry's own colours. Without a theme the placeholder is a lighter
    // grey (150) than insensitive text (140); with one both are muted.
    entry->selection_colour = theme_colour_or(selection, Rgb{180, 205, 245});
    entry->placeholder_colour = theme_colour_or(muted, Rgb{150, 150, 150});
    entry->set_text("");
    return entry;
}

int Entry::inset() const {
    return rounding_active() ? rounded_inset(0) : 8;
}

int Entry::prefix_width(int n) const {
    if (n <= 0) return 0;
    size_t count = std::min(static_cast<size_t>(n), text.size());
    return text_width(style().font, std::string_view(text).substr(0, count));
}

int Entry::text_origin() const {
    int p = inset();
    if (alignment <= 0 || text.empty()) return left + p;
    int free = right - left - 2 * p - prefix_width(static_cast<int>(text.size()));
    if (free <= 0) return left + p;
    return alignment == 1 ? left + p + free / 2 : left + p + free;
}

int nearest_boundary(const Entry& entry, int x) {
    int q = x - entry.text_origin() + entry.scroll_x;
    int best = 0;
    int best_distance = std::abs(q);
    int length = static_cast<int>(entry.text.size());
    for (int i = 1; i <= length; ++i) {
        int d = std::abs(entry.prefix_width(i) - q);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

void Entry::scroll_to_cursor() {
    int c = prefix_width(cursor);
    int inner = right - left - 2 * inset();
    if (c - scroll_x > inner) scroll_x = c - inner;
    if (c < scroll_x) scroll_x = c;
    if (scroll_x < 0) scroll_x = 0;
}

void Entry::delete_selection() {
    int lo = std::min(cursor, anchor);
    int hi = std::max(cursor, anchor);
    text.erase(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
    cursor = lo;
    anchor = lo;
}

void Entry::set_text(std::string_view new_text) {
    text = apply_input_modes(*this, new_text);
    if (max_length > 0 && text.size() > static_cast<size_t>(max_length)) {
        text.resize(static_cast<size_t>(max_length));
    }
    cursor = static_cast<int>(text.size());
    anchor = cursor;
    scroll_x = 0;
    scroll_to_cursor();
}

bool Entry::press(int x, int y, int button) {
    if (!accept_primary_press(*this, x, y, button)) return false;
    if (select_all_on_click) {
        anchor = 0;
        cursor = static_cast<int>(text.size());
    } else {
        cursor = nearest_boundary(*this, x);
        anchor = cursor;
    }
    dragging = true;
    scroll_to_cursor();
    return true;
}

bool Entry::drag(int x) {
    cursor = nearest_boundary(*this, x);
    scroll_to_cursor();
    return true;
}

namespace {

bool has_selection(const Entry& entry) {
    return entry.cursor != entry.anchor;
}

// Every cursor key drops the selection: cursor and anchor meet at `position`.
bool move_to(Entry& entry, int position) {
    entry.cursor = entry.anchor = position;
    entry.scroll_to_cursor();
    return true;
}

// Where Left and Right land: a selection collapses onto its near end, the
// cursor moves only when nothing is selected.
int left_stop(const Entry& entry) {
    if (has_selection(entry)) return std::min(entry.cursor, entry.anchor);
    return cursor_left(entry.cursor);
}

int right_stop(const Entry& entry) {
    if (has_selection(entry)) return std::max(entry.cursor, entry.anchor);
    return cursor_right(entry.text, entry.cursor);
}

bool activate(Entry& entry) {
    if (entry.on_activate) entry.on_activate();
    return true;
}

// The common end of every edit, even one that inserted nothing.
bool edited(Entry& entry) {
    entry.anchor = entry.cursor;
    entry.scroll_to_cursor();
    if (entry.on_change) entry.on_change();
    return true;
}

// BackSpace and Delete remove the selection when there is one, else one
// byte; at the text's edge they are consumed without a change.
bool erase_backwards(Entry& entry) {
    if (has_selection(entry)) {
        entry.delete_selection();
    } else if (!erase_before(entry.text, entry.cursor)) {
        return true;
    }
    return edited(entry);
}

bool erase_forwards(Entry& entry) {
    if (has_selection(entry)) {
        entry.delete_selection();
    } else if (!erase_at(entry.text, entry.cursor)) {
        return true;
    }
    return edited(entry);
}

// Typed bytes replace the selection and pass the input modes; a key that
// leaves nothing to insert, or finds the entry full, still counts as an edit.
bool type_bytes(Entry& entry, const char* bytes) {
    if (!starts_printable(bytes)) return false;
    if (has_selection(entry)) entry.delete_selection();
    insert_printable(entry.text, entry.cursor, entry.max_length, apply_input_modes(entry, bytes));
    return edited(entry);
}

// Return and keypad Enter activate, the cursor keys move; both work read-only.
constexpr KeyBinding<Entry> cursor_keys[] = {
    {XK_Return, activate},
    {XK_KP_Enter, activate},
    {XK_Left, [](Entry& e) { return move_to(e, left_stop(e)); }},
    {XK_Right, [](Entry& e) { return move_to(e, right_stop(e)); }},
    {XK_Home, [](Entry& e) { return move_to(e, 0); }},
    {XK_End, [](Entry& e) { return move_to(e, static_cast<int>(e.text.size())); }},
};

// Editing keys other than typed bytes.
constexpr KeyBinding<Entry> edit_keys[] = {
    {XK_BackSpace, erase_backwards},
    {XK_Delete, erase_forwards},
};

} // namespace

bool Entry::key(int keysym, const char* bytes) {
    return field_key(*this, cursor_keys, edit_keys, type_bytes, keysym, bytes);
}
