// Label drawing: the lines are laid out afresh at every draw, placed by the
// alignments and drawn without clipping; lines that would end below the box
// are left out.
#include "draw/resources.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The selected bytes of the stored text, measured from the line's start x:
// only drawn for a label of one line, where line and text line up.
void draw_selection(const Label& label, XFontStruct* font, int x, int y, int line_height) {
    std::string_view stored(label.text);
    size_t start = std::min(static_cast<size_t>(label.selection_start), stored.size());
    size_t end = std::min(static_cast<size_t>(label.selection_end), stored.size());
    int before = text_width(font, stored.substr(0, start));
    int width = text_width(font, stored.substr(start, end - start));
    XSetForeground(label.display, label.gc,
                   pixel_for_rgb(label.display, label.screen, label.selection_colour));
    XFillRectangle(label.display, label.window, label.gc, x + before, y + 1,
                   static_cast<unsigned>(width), static_cast<unsigned>(line_height - 2));
}

// x of a line placed by x_align in the width the insets leave, never left of
// the left inset.
int line_x(const Label& label, const StyleSet& style, const std::string& line) {
    int inset = centered_text_inset(style);
    int x0 = label.left + inset;
    int free = label.right - label.left - 2 * inset - text_width(style.font, line);
    return std::max(x0 + static_cast<int>(free * label.x_align), x0);
}

} // namespace

void Label::draw() {
    if (!visible) return;
    StyleSet current = style();
    if (!sensitive) set_style_colour(*this, current, StyleColour::text, insensitive_text);
    std::vector<std::string> lines = layout_lines(current);
    int n = static_cast<int>(lines.size());
    XFontStruct* font = current.font;
    int line_height = font != nullptr ? font->ascent + font->descent + 2 : 14;
    int block_top = top + static_cast<int>((bottom - top - line_height * n) * y_align);
    bool highlight =
        selectable && n == 1 && 0 <= selection_start && selection_start < selection_end;

    for (int i = 0; i < n; ++i) {
        int y = block_top + line_height * i;
        if (y + line_height > bottom) break;
        const std::string& line = lines[static_cast<size_t>(i)];
        int x = line_x(*this, current, line);
        if (highlight) draw_selection(*this, font, x, y, line_height);
        if (font == nullptr || line.empty()) continue;
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, current.text);
        XDrawString(display, window, gc, x, y + font->ascent, line.data(),
                    static_cast<int>(line.size()));
    }
    XFlush(display);
}
