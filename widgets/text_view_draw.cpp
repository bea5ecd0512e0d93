// Text view drawing: face and outline, the visual lines from first_line on,
// the scroll thumb while they do not all fit, and the cursor when its line is
// shown. Drawing never scrolls.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "widgets/widgets.h"

#include <algorithm>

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

void TextView::draw() {
    if (!visible) return;
    StyleSet current = style();
    draw_field_frame(*this, current, sensitive ? base_colour : insensitive_base, focus_outline);

    std::vector<VisualLine> lines = layout_lines();
    int rows = visible_rows();
    int m = inner_margin();
    int lh = line_height(current);
    XFontStruct* font = current.font;
    int ascent = font != nullptr ? font->ascent : 11;
    unsigned long text_pixel =
        sensitive ? current.text : pixel_for_rgb(display, screen, insensitive_text);
    std::string_view all(text);
    auto line_text = [&](const VisualLine& line) {
        return all.substr(static_cast<size_t>(line.start), static_cast<size_t>(line.length));
    };

    for (int k = 0; k < rows; ++k) {
        int index = first_line + k;
        if (index < 0 || index >= static_cast<int>(lines.size())) break;
        std::string_view bytes = line_text(lines[static_cast<size_t>(index)]);
        if (font == nullptr || bytes.empty()) continue;
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, text_pixel);
        XDrawString(display, window, gc, line_origin(current, bytes), top + m + k * lh + ascent,
                    bytes.data(), static_cast<int>(bytes.size()));
    }
    draw_scroll_thumb(*this, static_cast<int>(lines.size()), rows);

    if (show_cursor && has_focus && sensitive) {
        int c = cursor_line(lines);
        int row = c - first_line;
        if (0 <= row && row < rows) {
            const VisualLine& line = lines[static_cast<size_t>(c)];
            int x = line_origin(current, line_text(line)) +
                    text_width(font, all.substr(static_cast<size_t>(line.start),
                                                static_cast<size_t>(cursor - line.start)));
            int y = top + m + row * lh;
            XSetForeground(display, gc, pixel_for_rgb(display, screen, cursor_colour));
            XDrawLine(display, window, gc, x, y + 1, x, y + lh - 3);
        }
    }
    XFlush(display);
}
