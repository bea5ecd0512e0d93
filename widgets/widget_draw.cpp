// Drawing shared by the widget kinds: colour overrides on a style copy, the
// text colour of an insensitive field and the framed face of the input fields.
#include "draw/resources.h"
#include "draw/shapes.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <cstddef>
#include <iterator>

namespace {

// Where one StyleColour lives in a StyleSet: its pixel and its channels.
struct ColourSlot {
    unsigned long StyleSet::*pixel;
    Rgb StyleSet::*rgb;
};

// Indexed by StyleColour, in the enum's order.
constexpr ColourSlot colour_slots[] = {
    {&StyleSet::background, &StyleSet::background_rgb},
    {&StyleSet::pressed_background, &StyleSet::pressed_background_rgb},
    {&StyleSet::outline, &StyleSet::outline_rgb},
    {&StyleSet::text, &StyleSet::text_rgb},
};
static_assert(std::size(colour_slots) == static_cast<size_t>(StyleColour::text) + 1,
              "one slot per StyleColour");

} // namespace

void set_style_colour(const Widget& widget, StyleSet& style, StyleColour which, Rgb colour) {
    const ColourSlot& slot = colour_slots[static_cast<size_t>(which)];
    style.*slot.pixel = pixel_for_rgb(widget.display, widget.screen, colour);
    style.*slot.rgb = colour;
    style.rgb_valid = true;
}

unsigned long field_text_pixel(const Widget& widget, const StyleSet& style, Rgb insensitive_text) {
    if (widget.sensitive) return style.text;
    return pixel_for_rgb(widget.display, widget.screen, insensitive_text);
}

void draw_field_frame(const Widget& widget, const StyleSet& style, Rgb face, Rgb focus_outline) {
    StyleSet filled = style;
    set_style_colour(widget, filled, StyleColour::background, face);
    fill_rounded_rect(widget.display, widget.window, widget.gc, filled, widget.left, widget.top,
                      widget.right, widget.bottom);
    StyleSet outlined = style;
    if (widget.has_focus) {
        set_style_colour(widget, outlined, StyleColour::outline, focus_outline);
        outlined.line_width = 2;
    }
    stroke_rounded_rect(widget.display, widget.window, widget.gc, outlined, widget.left, widget.top,
                        widget.right, widget.bottom);
}
