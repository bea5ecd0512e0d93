// Entry drawing: face and outline, the selection, the text byte by byte
// (scrolled, masked when asked), the placeholder while empty and the cursor.
#include "draw/resources.h"
#include "draw/styles.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <algorithm>

namespace {

void draw_selection(const Entry& entry, int origin) {
    if (entry.cursor == entry.anchor) return;
    if (!entry.has_focus && entry.hide_selection_unfocused) return;
    int lo = entry.prefix_width(std::min(entry.cursor, entry.anchor));
    int hi = entry.prefix_width(std::max(entry.cursor, entry.anchor));
    XSetForeground(entry.display, entry.gc,
                   pixel_for_rgb(entry.display, entry.screen, entry.selection_colour));
    XFillRectangle(entry.display, entry.window, entry.gc, origin + lo - entry.scroll_x,
                   entry.top + 4, static_cast<unsigned>(hi - lo),
                   static_cast<unsigned>(entry.bottom - entry.top - 8));
}

// One byte at a time, so a masked entry can draw "*" in each byte's cell;
// bytes that would touch the outer 3 pixels of the box are left out.
void draw_text(const Entry& entry, XFontStruct* font, int origin, int baseline,
               unsigned long pixel) {
    bool hidden = entry.masked && !entry.reveal;
    int length = static_cast<int>(entry.text.size());
    for (int i = 0; i < length; ++i) {
        int xl = origin + entry.prefix_width(i) - entry.scroll_x;
        int w = entry.prefix_width(i + 1) - entry.prefix_width(i);
        if (xl + w <= entry.left + 3 || xl >= entry.right - 3) continue;
        const char* byte = hidden ? "*" : entry.text.data() + i;
        XSetFont(entry.display, entry.gc, font->fid);
        XSetForeground(entry.display, entry.gc, pixel);
        XDrawString(entry.display, entry.window, entry.gc, xl, baseline, byte, 1);
    }
}

void draw_placeholder(const Entry& entry, XFontStruct* font, int origin, int baseline) {
    XSetFont(entry.display, entry.gc, font->fid);
    XSetForeground(entry.display, entry.gc,
                   pixel_for_rgb(entry.display, entry.screen, entry.placeholder_colour));
    XDrawString(entry.display, entry.window, entry.gc, origin, baseline, entry.placeholder.data(),
                static_cast<int>(entry.placeholder.size()));
}

void draw_cursor(const Entry& entry, int origin) {
    int x = origin + entry.prefix_width(entry.cursor) - entry.scroll_x;
    XSetForeground(entry.display, entry.gc,
                   pixel_for_rgb(entry.display, entry.screen, entry.cursor_colour));
    XDrawLine(entry.display, entry.window, entry.gc, x, entry.top + 5, x, entry.bottom - 5);
}

} // namespace

void Entry::draw() {
    if (!visible) return;
    StyleSet current = style();
    draw_field_frame(*this, current, sensitive ? base_colour : insensitive_base, focus_outline);
    int origin = text_origin();
    draw_selection(*this, origin);

    XFontStruct* font = current.font;
    unsigned long text_pixel = field_text_pixel(*this, current, insensitive_text);
    // Without a font nothing is drawn, so the baseline only needs to be defined.
    int ascent = font != nullptr ? font->ascent : 0;
    int descent = font != nullptr ? font->descent : 0;
    int baseline = top + (bottom - top + ascent - descent) / 2;
    if (font != nullptr && !text.empty()) draw_text(*this, font, origin, baseline, text_pixel);
    if (font != nullptr && text.empty() && !placeholder.empty()) {
        draw_placeholder(*this, font, origin, baseline);
    }
    if (has_focus && sensitive) draw_cursor(*this, origin);
    XFlush(display);
}
