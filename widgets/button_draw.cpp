// Button drawing: the raised face (in the pressed colour while armed), an
// optional inner outline, the fitted caption and the focus rectangle.
#include "draw/shapes.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <utility>

void Button::draw() {
    if (!visible) return;
    StyleSet current = style();
    if (!sensitive) set_style_colour(*this, current, StyleColour::text, insensitive_text);
    if (pressed) {
        std::swap(current.background, current.pressed_background);
        current.background_rgb = current.pressed_background_rgb;
    }
    draw_raised_rect(display, window, gc, current, left, top, right, bottom);
    int width = right - left;
    int height = bottom - top;
    if (outlined) {
        XSetForeground(display, gc, current.outline);
        XDrawRectangle(display, window, gc, left + 1, top + 1,
                       static_cast<unsigned>(width < 3 ? 0 : width - 2),
                       static_cast<unsigned>(height < 3 ? 0 : height - 2));
    }
    draw_centered_text(display, window, gc, current, left, top, right, bottom, text);
    if (has_focus) {
        // A box narrower than the inset gets an empty rectangle rather than a
        // negative size wrapping round to a huge one.
        XSetForeground(display, gc, current.outline);
        XDrawRectangle(display, window, gc, left + 3, top + 3,
                       static_cast<unsigned>(std::max(width - 6, 0)),
                       static_cast<unsigned>(std::max(height - 6, 0)));
    }
    XFlush(display);
}
