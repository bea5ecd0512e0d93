// Text view behaviour: paragraphs wrapped into visual lines (preferring to
// break after a space), cursor movement by logical lines, paging, the
// wheel, click placement and optional editing. The visual lines are derived from text at
// every use and never stored.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/text_editing.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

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
    take_field_colours(*view);
    // Without a theme the thumb is a lighter grey (160) than insensitive text
    // (140); with one both are muted.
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

int line_origin(const TextView& view, const StyleSet& style, std::string_view line) {
    const int m = view.inner_margin();
    if (view.alignment == 0) return view.left + m;
    const int free = view.right - view.left - 2 * m - text_width(style.font, line);
    if (free <= 0) return view.left + m;
    return view.alignment == 1 ? view.left + m + free / 2 : view.left + m + free;
}

int cursor_line(const TextView& view, const std::vector<VisualLine>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= view.cursor && view.cursor <= lines[i].start + lines[i].length) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(lines.size()) - 1;
}

void TextView::scroll_to_cursor() {
    int c = cursor_line(*this, layout_lines());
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
    int origin = line_origin(*this, current, bytes);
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

constexpr int wheel_lines = 3; // lines one wheel step moves the view

bool TextView::wheel(int x, int y, int button) {
    if (button != wheel_up_button && button != wheel_down_button) return false;
    if (!visible || !sensitive || !contains(x, y)) return false;
    const int step = button == wheel_up_button ? -wheel_lines : wheel_lines;
    const int last_top = std::max(0, static_cast<int>(layout_lines().size()) - visible_rows());
    first_line = std::clamp(first_line + step, 0, last_top);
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

// Cursor keys scroll the cursor's line into view; paging moves only the view.
bool move_to(TextView& view, int position) {
    view.cursor = position;
    view.scroll_to_cursor();
    return true;
}

// Up and Down are consumed even when there is no line to go to.
bool move_line(TextView& view, int direction) {
    if (move_logical_line(view.text, view.cursor, direction)) view.scroll_to_cursor();
    return true;
}

bool page_up(TextView& view) {
    view.first_line = std::max(0, view.first_line - view.visible_rows());
    return true;
}

bool page_down(TextView& view) {
    int rows = view.visible_rows();
    int count = static_cast<int>(view.layout_lines().size());
    view.first_line = std::min(view.first_line + rows, std::max(0, count - rows));
    return true;
}

// The common end of the edits that keep the cursor in sight.
bool edited(TextView& view) {
    view.scroll_to_cursor();
    if (view.on_change) view.on_change();
    return true;
}

// Return and Tab insert their own byte when the view accepts them; a full
// view consumes them without a change.
bool insert_key_byte(TextView& view, bool accepted, char byte) {
    if (!accepted) return false;
    if (!insert_byte(view.text, view.cursor, view.max_length, byte)) return true;
    return edited(view);
}

bool erase_backwards(TextView& view) {
    if (!erase_before(view.text, view.cursor)) return true;
    return edited(view);
}

// Delete leaves the view where it is, but never past the last line:
// shortening the text must not scroll everything out of sight.
bool erase_forwards(TextView& view) {
    if (!erase_at(view.text, view.cursor)) return true;
    view.first_line = std::min(view.first_line, static_cast<int>(view.layout_lines().size()) - 1);
    if (view.on_change) view.on_change();
    return true;
}

// Unlike Return and Tab, typing into a full view still calls on_change.
bool type_bytes(TextView& view, const char* bytes) {
    if (!starts_printable(bytes)) return false;
    insert_printable(view.text, view.cursor, view.max_length, bytes);
    return edited(view);
}

// Cursor keys by byte and by logical line, and paging; all work read-only.
constexpr KeyBinding<TextView> cursor_keys[] = {
    {XK_Left, [](TextView& v) { return move_to(v, cursor_left(v.cursor)); }},
    {XK_Right, [](TextView& v) { return move_to(v, cursor_right(v.text, v.cursor)); }},
    {XK_Home, [](TextView& v) { return move_to(v, logical_line_start(v.text, v.cursor)); }},
    {XK_End, [](TextView& v) { return move_to(v, logical_line_end(v.text, v.cursor)); }},
    {XK_Up, [](TextView& v) { return move_line(v, -1); }},
    {XK_Down, [](TextView& v) { return move_line(v, 1); }},
    {XK_Page_Up, page_up},
    {XK_Page_Down, page_down},
};

// Editing keys other than typed bytes.
constexpr KeyBinding<TextView> edit_keys[] = {
    {XK_Return, [](TextView& v) { return insert_key_byte(v, v.accepts_return, '\n'); }},
    {XK_KP_Enter, [](TextView& v) { return insert_key_byte(v, v.accepts_return, '\n'); }},
    {XK_Tab, [](TextView& v) { return insert_key_byte(v, v.accepts_tab, '\t'); }},
    {XK_BackSpace, erase_backwards},
    {XK_Delete, erase_forwards},
};

} // namespace

bool TextView::key(int keysym, const char* bytes) {
    return field_key(*this, cursor_keys, edit_keys, type_bytes, keysym, bytes);
}
