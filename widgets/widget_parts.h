// What the four widget kinds share below their public records: creation
// from the widget context, theme colours with their fallbacks, the common
// first steps of press and key handlers, and the field frame the entry and
// the text view draw. Internal to widgets/; nothing outside includes it.
#pragma once

#include <string_view>
#include <vector>

#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/widgets.h"

// creation and colours

// Fills the common fields from the current context (handles and a pointer to
// it) and sets the class name; the other fields keep their creation values.
void attach_widget(Widget& widget, std::string_view class_name);
// Theme colour of `role` when a theme is selected, else `fallback`.
Rgb theme_colour_or(ThemeRole role, Rgb fallback);
// Text colour of an insensitive label, entry or text view: the theme's muted
// colour, else 140 grey.
Rgb insensitive_text_colour();
// The colours the entry and the text view share, from the theme when one is
// selected (both faces are then its surface colour).
struct FieldColours {
    Rgb face;             // surface, else white
    Rgb insensitive_face; // surface, else 235 grey
    Rgb focus_outline;    // accent, else a mid blue
    Rgb insensitive_text; // insensitive_text_colour()
    Rgb cursor;           // foreground, else 20 grey
};
FieldColours field_colours();
// Gives an entry or a text view (any widget with these five members) the
// shared field colours.
template <typename Field>
void take_field_colours(Field& field) {
    const FieldColours colours = field_colours();
    field.base_colour = colours.face;
    field.insensitive_base = colours.insensitive_face;
    field.focus_outline = colours.focus_outline;
    field.insensitive_text = colours.insensitive_text;
    field.cursor_colour = colours.cursor;
}
// Visible, inside, sensitive and the primary button: takes focus and returns
// true. The common first step of every press handler.
bool accept_primary_press(Widget& widget, int x, int y, int button);
// Focused and sensitive: the common gate of every key handler.
bool accepts_keys(const Widget& widget);
// Horizontal text inset of the rounded look for a font-height metric.
int rounded_inset(int font_height);
// Which colour of a style copy to override.
enum class StyleColour { background, pressed_background, outline, text };
// Overrides one colour of `style` (pixel and Rgb) and marks the Rgb valid.
void set_style_colour(const Widget& widget, StyleSet& style, StyleColour which, Rgb colour);
// The style's text pixel, or `insensitive_text` while the widget is insensitive.
unsigned long field_text_pixel(const Widget& widget, const StyleSet& style, Rgb insensitive_text);
// Face and outline of an input field: filled with `face`, outlined in
// `focus_outline` at width 2 while focused, else in the style's outline.
void draw_field_frame(const Widget& widget, const StyleSet& style, Rgb face, Rgb focus_outline);

// positions inside the entry and the text view

// The entry's byte boundary nearest to window x; ties go left.
int nearest_boundary(const Entry& entry, int x);
// The window x where a visual line's first byte is drawn.
int line_origin(const TextView& view, const StyleSet& style, std::string_view line);
// The visual line holding the cursor (both ends count; a cursor at a wrap
// point belongs to the earlier line), else the last line.
int cursor_line(const TextView& view, const std::vector<VisualLine>& lines);
