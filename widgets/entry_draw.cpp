// Entry drawing: face and outline, the selection, the text byte by byte
// (scrolled, masked when asked), the placeholder while empty and the cursor.
#include "draw/resources.h"
#include "draw/styles.h"
#include "widgets/widgets.h"

#include <algorithm>

void Entry::draw() {
    if (!visible) return;
    StyleSet current = style();
    draw_field_frame(*this, current, sensitive ? base_colour : insensitive_base, focus_outline);
    int origin = text_origin();

    if (cursor != anchor && (has_focus || !hide_selection_unfocused)) {
        int lo = prefix_width(std::min(cursor, anchor));
        int hi = prefix_width(std::max(cursor, anchor));
        XSetForeground(display, gc, pixel_for_rgb(display, screen, selection_colour));
        XFillRectangle(display, window, gc, origin + lo - scroll_x, top + 4,
                       static_cast<unsigned>(hi - lo), static_cast<unsigned>(bottom - top - 8));
    }

    XFontStruct* font = current.font;
    unsigned long text_pixel =
        sensitive ? current.text : pixel_for_rgb(display, screen, insensitive_text);
    // Without a font nothing is drawn, so the baseline only needs to be defined.
    int ascent = font != nullptr ? font->ascent : 0;
    int descent = font != nullptr ? font->descent : 0;
    int baseline = top + (bottom - top + ascent - descent) / 2;

    if (font != nullptr && !text.empty()) {
        bool hidden = masked && !reveal;
        int length = static_cast<int>(text.size());
        for (int i = 0; i < length; ++i) {
            int xl = origin + prefix_width(i) - scroll_x;
            int w = prefix_width(i + 1) - prefix_width(i);
            if (xl + w <= left + 3 || xl >= right - 3) continue;
            const char* byte = hidden ? "*" : text.data() + i;
            XSetFont(display, gc, font->fid);
            XSetForeground(display, gc, text_pixel);
            XDrawString(display, window, gc, xl, baseline, byte, 1);
        }
    }
    if (font != nullptr && text.empty() && !placeholder.empty()) {
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, pixel_for_rgb(display, screen, placeholder_colour));
        XDrawString(display, window, gc, origin, baseline, placeholder.data(),
                    static_cast<int>(placeholder.size()));
    }
    if (has_focus && sensitive) {
        int x = origin + prefix_width(cursor) - scroll_x;
        XSetForeground(display, gc, pixel_for_rgb(display, screen, cursor_colour));
        XDrawLine(display, window, gc, x, top + 5, x, bottom - 5);
    }
    XFlush(display);
}
