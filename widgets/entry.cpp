// Entry behaviour: editing, selection between cursor and anchor, dragging,
// horizontal scrolling and the input modes. Positions count bytes of text.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "shell/theme.h"
#include "widgets/widgets.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

bool is_printable(unsigned char byte) {
    return byte >= 32 && byte <= 126;
}

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

char apply_case(int case_mode, char byte) {
    if (case_mode == 1 && byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
    if (case_mode == 2 && byte >= 'A' && byte <= 'Z') return static_cast<char>(byte - 'A' + 'a');
    return byte;
}

bool is_return(int keysym) {
    return (keysym & ~0x80) == XK_Return;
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
    entry->base_colour = theme_colour_or(surface, Rgb{255, 255, 255});
    entry->insensitive_base = theme_colour_or(surface, Rgb{235, 235, 235});
    entry->focus_outline = theme_colour_or(accent, Rgb{60, 120, 200});
    entry->selection_colour = theme_colour_or(selection, Rgb{180, 205, 245});
    entry->placeholder_colour = theme_colour_or(muted, Rgb{150, 150, 150});
    entry->insensitive_text = theme_colour_or(muted, Rgb{140, 140, 140});
    entry->cursor_colour = theme_colour_or(foreground, Rgb{20, 20, 20});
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

int Entry::nearest_boundary(int x) const {
    int q = x - text_origin() + scroll_x;
    int best = 0;
    int best_distance = std::abs(q);
    int length = static_cast<int>(text.size());
    for (int i = 1; i <= length; ++i) {
        int d = std::abs(prefix_width(i) - q);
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
    text.clear();
    for (char byte : new_text) {
        if (digits_only && !is_digit(byte)) continue;
        text += apply_case(case_mode, byte);
    }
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
        cursor = nearest_boundary(x);
        anchor = cursor;
    }
    dragging = true;
    scroll_to_cursor();
    return true;
}

bool Entry::drag(int x) {
    cursor = nearest_boundary(x);
    scroll_to_cursor();
    return true;
}

bool Entry::key(int keysym, const char* bytes) {
    if (!accepts_keys(*this)) return false;
    int length = static_cast<int>(text.size());
    bool selected = cursor != anchor;
    if (is_return(keysym)) {
        if (on_activate) on_activate();
        return true;
    }
    switch (keysym) {
    case XK_Left:
        cursor = selected ? std::min(cursor, anchor) : std::max(cursor - 1, 0);
        anchor = cursor;
        scroll_to_cursor();
        return true;
    case XK_Right:
        cursor = selected ? std::max(cursor, anchor) : std::min(cursor + 1, length);
        anchor = cursor;
        scroll_to_cursor();
        return true;
    case XK_Home:
        cursor = anchor = 0;
        scroll_to_cursor();
        return true;
    case XK_End:
        cursor = anchor = length;
        scroll_to_cursor();
        return true;
    default:
        break;
    }
    if (!editable) return false;

    if (keysym == XK_BackSpace) {
        if (selected) {
            delete_selection();
        } else {
            if (cursor == 0) return true;
            text.erase(static_cast<size_t>(cursor - 1), 1);
            anchor = --cursor;
        }
    } else if (keysym == XK_Delete) {
        if (selected) {
            delete_selection();
        } else {
            if (cursor == length) return true;
            text.erase(static_cast<size_t>(cursor), 1);
            anchor = cursor;
        }
    } else {
        if (bytes == nullptr || !is_printable(static_cast<unsigned char>(bytes[0]))) return false;
        if (selected) delete_selection();
        for (const char* b = bytes; *b != '\0'; ++b) {
            if (!is_printable(static_cast<unsigned char>(*b))) continue;
            if (digits_only && !is_digit(*b)) continue;
            if (max_length > 0 && text.size() >= static_cast<size_t>(max_length)) break;
            text.insert(text.begin() + cursor, apply_case(case_mode, *b));
            ++cursor;
        }
        anchor = cursor;
    }
    scroll_to_cursor();
    if (on_change) on_change();
    return true;
}
