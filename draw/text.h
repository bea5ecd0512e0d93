// Text fitting and centred text: shortening to a width with an ellipsis,
// the insets of the rounded look, and drawing in a style's font and colour.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "draw/styles.h"

// text

// Shortens text one byte at a time from the end until it fits, ending in
// "..." when there is room for it.
std::string fit_text(const StyleSet& style, std::string_view text, int available_width);

// Horizontal inset of centred text: the clamped metric times inset_scale
// (at least 2) while rounding is active, else 2.
int centered_text_inset(const StyleSet& style);
// Left edge of centred text of the given width, kept within the insets.
int centered_text_x(int left, int right, int inset, int text_width);
// Baseline that centres ascent and descent vertically.
int centered_text_baseline(int top, int bottom, int ascent, int descent);

// Draws the fitted text centred in the rectangle in the style's font and text
// colour; nothing without a font or text.
void draw_centered_text(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                        int top, int right, int bottom, std::string_view text);
