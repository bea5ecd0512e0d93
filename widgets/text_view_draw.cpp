// Text view drawing: face and outline, the visual lines from first_line on,
// and the cursor when its line is shown. Drawing never scrolls.
#include "widgets/widgets.h"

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
