// Text view behaviour: paragraphs wrapped into visual lines (preferring to
// break after a space), cursor movement by logical lines, paging, click
// placement and optional editing. The visual lines are derived from text at
// every use and never stored.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/widgets.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

bool is_printable(unsigned char byte) {
    return byte >= 32 && byte <= 126;
}

bool is_return(int keysym) {
    return (keysym & ~0x80) == XK_Return;
}

int width_of(const StyleSet& style, std::string_view text, int start, int length) {
    return text_width(style.font,
                      text.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
}

// Appends the visual lines of text[start, end) to lines, `available` pixels wide.
void wrap_paragraph(const StyleSet& style, std::string_view text, int start, int end, int available,
                    std::vector<VisualLine>& lines) {
    int pos = start;
    while (true) {
        if (width_of(style, text, pos, end - pos) <= available) {
            lines.push_back({pos, end - pos});
            return;
        }
        int full = 0;
        int last_space = 0;
        for (int i = 1; pos + i <= end; ++i) {
            if (width_of(style, text, pos, i) > available) {
                full = i == 1 ? 1 : i - 1;
                break;
            }
            if (text[static_cast<size_t>(pos + i - 1)] == ' ') last_space = i;
        }
        int length = last_space > 0 ? last_space : full;
        lines.push_back({pos, length});
        pos += length;
        if (pos >= end) return;
    }
}

// Start of the logical line holding position n: just after the newline before it.
int logical_line_start(const std::string& text, int n) {
    if (n <= 0) return 0;
    size_t newline = text.rfind('\n', static_cast<size_t>(n - 1));
    return newline == std::string::npos ? 0 : static_cast<int>(newline) + 1;
}

// End of the logical line holding position n: its newline, or the text's end.
int logical_line_end(const std::string& text, int n) {
    size_t newline = text.find('\n', static_cast<size_t>(n));
    return newline == std::string::npos ? static_cast<int>(text.size()) : static_cast<int>(newline);
}

} // namespace

std::unique_ptr<TextView> create_text_view(std::string_view text) {
    auto view = std::make_unique<TextView>();
    attach_widget(*view, "GtkTextView");
    view->left = 20;
    view->top = 214;
    view->right = 740;
    view->bottom = 512;
    view->text = text;
    view->base_colour = theme_colour_or(surface, Rgb{255, 255, 255});
    view->insensitive_base = theme_colour_or(surface, Rgb{235, 235, 235});
    view->focus_outline = theme_colour_or(accent, Rgb{60, 120, 200});
    view->insensitive_text = theme_colour_or(muted, Rgb{140, 140, 140});
    view->cursor_colour = theme_colour_or(foreground, Rgb{20, 20, 20});
    view->thumb_colour = theme_colour_or(muted, Rgb{160, 160, 160});
    return view;
}

void TextView::set_text(std::string_view new_text) {
    text = new_text;
    if (max_length > 0 && text.size() > static_cast<size_t>(max_length)) {
        text.resize(static_cast<size_t>(max_length));
    }
    cursor = 0;
    first_line = 0;
}

int TextView::inner_margin() const {
    return rounding_active() ? std::max(margin, rounded_inset(0)) : margin;
}

int TextView::line_height(const StyleSet& style) const {
    return style.font != nullptr ? font_height(style.font) + 4 : 16;
}

std::vector<VisualLine> TextView::layout_lines() const {
    StyleSet current = style();
    int available = right - left - 2 * inner_margin() - 4;
    bool wrapping = wrap && available > 10;
    std::vector<VisualLine> lines;
    int length = static_cast<int>(text.size());
    int start = 0;
    while (true) {
        int end = logical_line_end(text, start);
        if (wrapping) {
            wrap_paragraph(current, text, start, end, available, lines);
        } else {
            lines.push_back({start, end - start});
        }
        if (end >= length) break;
        start = end + 1;
    }
    if (lines.empty()) lines.push_back({0, 0});
    return lines;
}

int TextView::visible_rows() const {
    int rows = (bottom - top - 2 * inner_margin()) / line_height(style());
    return rows > 0 ? rows : 1;
}

int TextView::line_origin(const StyleSet& style, std::string_view line) const {
    int m = inner_margin();
    if (alignment == 0) return left + m;
    int free = right - left - 2 * m - text_width(style.font, line);
    if (free <= 0) return left + m;
    return alignment == 1 ? left + m + free / 2 : left + m + free;
}

int TextView::cursor_line(const std::vector<VisualLine>& lines) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= cursor && cursor <= lines[i].start + lines[i].length) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(lines.size()) - 1;
}

void TextView::scroll_to_cursor() {
    int c = cursor_line(layout_lines());
    int r = visible_rows();
    if (c < first_line) first_line = c;
    if (c >= first_line + r) first_line = c - r + 1;
}

bool TextView::press(int x, int y, int button) {
    if (!accept_primary_press(*this, x, y, button)) return false;
    StyleSet current = style();
    std::vector<VisualLine> lines = layout_lines();
    int row = (y - top - inner_margin()) / line_height(current) + first_line;
    row = std::min(row, static_cast<int>(lines.size()) - 1);
    if (row < 0) row = 0;
    const VisualLine& line = lines[static_cast<size_t>(row)];
    std::string_view bytes = std::string_view(text).substr(static_cast<size_t>(line.start),
                                                           static_cast<size_t>(line.length));
    int origin = line_origin(current, bytes);
    int best = 0;
    int best_distance = 0;
    for (int i = 0; i <= line.length; ++i) {
        int d = std::abs(text_width(current.font, bytes.substr(0, static_cast<size_t>(i))) +
                         origin - x);
        if (i == 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    cursor = line.start + best;
    return true;
}

namespace {

// Up (-1) or Down (+1) by one logical line, keeping the byte column. Returns
// false when there is no line in that direction.
bool move_logical_line(const std::string& text, int& cursor, int direction) {
    int line_start = logical_line_start(text, cursor);
    int column = cursor - line_start;
    int target_start = 0;
    if (direction < 0) {
        if (line_start == 0) return false;
        target_start = logical_line_start(text, line_start - 1);
    } else {
        int line_end = logical_line_end(text, cursor);
        if (line_end >= static_cast<int>(text.size())) return false;
        target_start = line_end + 1;
    }
    int target_end = logical_line_end(text, target_start);
    cursor = std::min(target_start + column, target_end);
    return true;
}

} // namespace

bool TextView::key(int keysym, const char* bytes) {
    if (!accepts_keys(*this)) return false;
    int length = static_cast<int>(text.size());
    bool full = max_length > 0 && length >= max_length;
    switch (keysym) {
    case XK_Left:
        if (cursor > 0) --cursor;
        scroll_to_cursor();
        return true;
    case XK_Right:
        if (cursor < length) ++cursor;
        scroll_to_cursor();
        return true;
    case XK_Home:
        cursor = logical_line_start(text, cursor);
        scroll_to_cursor();
        return true;
    case XK_End:
        cursor = logical_line_end(text, cursor);
        scroll_to_cursor();
        return true;
    case XK_Up:
    case XK_Down:
        if (move_logical_line(text, cursor, keysym == XK_Up ? -1 : 1)) scroll_to_cursor();
        return true;
    case XK_Page_Up:
        first_line = std::max(0, first_line - visible_rows());
        return true;
    case XK_Page_Down: {
        int rows = visible_rows();
        int count = static_cast<int>(layout_lines().size());
        first_line = std::min(first_line + rows, std::max(0, count - rows));
        return true;
    }
    default:
        break;
    }
    if (!editable) return false;

    if (is_return(keysym)) {
        if (!accepts_return) return false;
        if (full) return true;
        text.insert(text.begin() + cursor++, '\n');
    } else if (keysym == XK_BackSpace) {
        if (cursor == 0) return true;
        text.erase(static_cast<size_t>(--cursor), 1);
    } else if (keysym == XK_Delete) {
        if (cursor == length) return true;
        text.erase(static_cast<size_t>(cursor), 1);
        // Delete leaves the view where it is, but never past the last line:
        // shortening the text must not scroll everything out of sight.
        first_line = std::min(first_line, static_cast<int>(layout_lines().size()) - 1);
        if (on_change) on_change();
        return true;
    } else if (keysym == XK_Tab) {
        if (!accepts_tab) return false;
        if (full) return true;
        text.insert(text.begin() + cursor++, '\t');
    } else {
        if (bytes == nullptr || !is_printable(static_cast<unsigned char>(bytes[0]))) return false;
        for (const char* b = bytes; *b != '\0'; ++b) {
            if (!is_printable(static_cast<unsigned char>(*b))) continue;
            if (max_length > 0 && text.size() >= static_cast<size_t>(max_length)) break;
            text.insert(text.begin() + cursor++, *b);
        }
    }
    scroll_to_cursor();
    if (on_change) on_change();
    return true;
}
