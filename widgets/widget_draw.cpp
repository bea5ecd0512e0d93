// Drawing shared by the widget kinds: colour overrides on a style copy and
// the framed face of the input fields.
#include "draw/resources.h"
#include "draw/shapes.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/widgets.h"

void set_style_colour(const Widget& widget, StyleSet& style, StyleColour which, Rgb colour) {
    unsigned long pixel = pixel_for_rgb(widget.display, widget.screen, colour);
    switch (which) {
    case StyleColour::background:
        style.background = pixel;
        style.background_rgb = colour;
        break;
    case StyleColour::pressed_background:
        style.pressed_background = pixel;
        style.pressed_background_rgb = colour;
        break;
    case StyleColour::outline:
        style.outline = pixel;
        style.outline_rgb = colour;
        break;
    case StyleColour::text:
        style.text = pixel;
        style.text_rgb = colour;
        break;
    }
    style.rgb_valid = true;
}

void draw_field_frame(const Widget& widget, const StyleSet& style, Rgb face, Rgb focus_outline) {
    StyleSet filled = style;
    set_style_colour(widget, filled, StyleColour::background, face);
    fill_rounded_rect(widget.display, widget.window, widget.gc, filled, widget.left, widget.top,
                      widget.right, widget.bottom);
    if (widget.has_focus) {
        StyleSet focused = style;
        set_style_colour(widget, focused, StyleColour::outline, focus_outline);
        focused.line_width = 2;
        stroke_rounded_rect(widget.display, widget.window, widget.gc, focused, widget.left,
                            widget.top, widget.right, widget.bottom);
    } else {
        stroke_rounded_rect(widget.display, widget.window, widget.gc, style, widget.left,
                            widget.top, widget.right, widget.bottom);
    }
}
