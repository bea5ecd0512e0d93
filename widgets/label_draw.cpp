// Label drawing: the lines are laid out afresh at every draw, placed by the
// alignments and drawn without clipping; lines that would end below the box
// are left out.
#include "draw/resources.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "widgets/widgets.h"

#include <algorithm>

void Label::draw() {
    if (!visible) return;
    StyleSet current = style();
    if (!sensitive) set_style_colour(*this, current, StyleColour::text, insensitive_text);
    std::vector<std::string> lines = layout_lines(current);
    int n = static_cast<int>(lines.size());
    XFontStruct* font = current.font;
    int line_height = font != nullptr ? font->ascent + font->descent + 2 : 14;
    int block_top = top + static_cast<int>((bottom - top - line_height * n) * y_align);
    int inset = centered_text_inset(current);
    bool highlight =
        selectable && n == 1 && 0 <= selection_start && selection_start < selection_end;

    for (int i = 0; i < n; ++i) {
        int y = block_top + line_height * i;
        if (y + line_height > bottom) break;
        const std::string& line = lines[static_cast<size_t>(i)];
        int x0 = left + inset;
        int x =
            x0 + static_cast<int>((right - left - 2 * inset - text_width(font, line)) * x_align);
        if (x < x0) x = x0;
        if (highlight) {
            std::string_view stored(text);
            size_t start = std::min(static_cast<size_t>(selection_start), stored.size());
            size_t end = std::min(static_cast<size_t>(selection_end), stored.size());
            int before = text_width(font, stored.substr(0, start));
            int width = text_width(font, stored.substr(start, end - start));
            XSetForeground(display, gc, pixel_for_rgb(display, screen, selection_colour));
            XFillRectangle(display, window, gc, x + before, y + 1, static_cast<unsigned>(width),
                           static_cast<unsigned>(line_height - 2));
        }
        if (font != nullptr && !line.empty()) {
            XSetFont(display, gc, font->fid);
            XSetForeground(display, gc, current.text);
            XDrawString(display, window, gc, x, y + font->ascent, line.data(),
                        static_cast<int>(line.size()));
        }
    }
    XFlush(display);
}
