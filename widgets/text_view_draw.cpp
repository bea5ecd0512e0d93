// Text view drawing: face and outline, the visual lines from first_line on,
// the scroll thumb while they do not all fit, and the cursor when its line is
// shown. Drawing never scrolls.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

constexpr int thumb_width = 4;      // px
constexpr int thumb_min_length = 8; // px, so a very long text still shows a thumb
// Columns at the right edge a focused view's 2-pixel outline may cover.
constexpr int outline_band = 2;

// The thumb sits in the right inner margin, centred in the part the outline
// leaves free, and runs an inner margin short of the top and bottom: clear of
// the text and the frame, and well inside the rounded corners. A margin too
// narrow for it gets no thumb rather than one painted over the frame.
void draw_scroll_thumb(const TextView& view, int lines, int rows) {
    int m = view.inner_margin();
    if (m < thumb_width + outline_band) return;
    ThumbSpan span = scroll_thumb_span(view.top + m, view.bottom - m, lines, rows, view.first_line);
    if (span.length <= 0) return;
    int x = view.right - m + (m - outline_band - thumb_width) / 2;
    XSetForeground(view.display, view.gc,
                   pixel_for_rgb(view.display, view.screen, view.thumb_colour));
    XFillRectangle(view.display, view.window, view.gc, x, span.top, thumb_width,
                   static_cast<unsigned>(span.length));
}

} // namespace

ThumbSpan scroll_thumb_span(int track_top, int track_bottom, int lines, int rows, int first_line) {
    int track = track_bottom - track_top;
    if (rows <= 0 || lines <= rows || track <= 0) return {};
    int length = round_half_away(static_cast<double>(track) * rows / lines);
    length = std::clamp(length, std::min(thumb_min_length, track), track);
    int last_first = lines - rows;
    int first = std::clamp(first_line, 0, last_first);
    int offset = round_half_away(static_cast<double>(track - length) * first / last_first);
    return {track_top + offset, length};
}

namespace {

std::string_view line_text(const TextView& view, const VisualLine& line) {
    return std::string_view(view.text).substr(static_cast<size_t>(line.start),
                                              static_cast<size_t>(line.length));
}

// The rows from first_line on, as many as fit; empty lines draw nothing.
void draw_lines(const TextView& view, const StyleSet& style, const std::vector<VisualLine>& lines,
                int rows) {
    XFontStruct* font = style.font;
    int m = view.inner_margin();
    int lh = view.line_height(style);
    int ascent = font != nullptr ? font->ascent : 11;
    unsigned long text_pixel = field_text_pixel(view, style, view.insensitive_text);
    for (int k = 0; k < rows; ++k) {
        int index = view.first_line + k;
        if (index < 0 || index >= static_cast<int>(lines.size())) break;
        std::string_view bytes = line_text(view, lines[static_cast<size_t>(index)]);
        if (font == nullptr || bytes.empty()) continue;
        XSetFont(view.display, view.gc, font->fid);
        XSetForeground(view.display, view.gc, text_pixel);
        XDrawString(view.display, view.window, view.gc, line_origin(view, style, bytes),
                    view.top + m + k * lh + ascent, bytes.data(), static_cast<int>(bytes.size()));
    }
}

// Only while the cursor's line is one of the rows shown: drawing never scrolls.
void draw_cursor(const TextView& view, const StyleSet& style, const std::vector<VisualLine>& lines,
                 int rows) {
    int c = cursor_line(view, lines);
    int row = c - view.first_line;
    if (row < 0 || row >= rows) return;
    const VisualLine& line = lines[static_cast<size_t>(c)];
    std::string_view before = std::string_view(view.text).substr(
        static_cast<size_t>(line.start), static_cast<size_t>(view.cursor - line.start));
    int x = line_origin(view, style, line_text(view, line)) + text_width(style.font, before);
    int lh = view.line_height(style);
    int y = view.top + view.inner_margin() + row * lh;
    XSetForeground(view.display, view.gc,
                   pixel_for_rgb(view.display, view.screen, view.cursor_colour));
    XDrawLine(view.display, view.window, view.gc, x, y + 1, x, y + lh - 3);
}

} // namespace

void TextView::draw() {
    if (!visible) return;
    StyleSet current = style();
    draw_field_frame(*this, current, sensitive ? base_colour : insensitive_base, focus_outline);
    std::vector<VisualLine> lines = layout_lines();
    int rows = visible_rows();
    draw_lines(*this, current, lines, rows);
    draw_scroll_thumb(*this, static_cast<int>(lines.size()), rows);
    if (show_cursor && has_focus && sensitive) draw_cursor(*this, current, lines, rows);
    XFlush(display);
}
