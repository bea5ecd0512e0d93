// Composing: a cached sprite blended over what the drawable shows and put
// back, clipped to the drawable. When the server cannot be read back the
// caller is told to draw the face by other means.
#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "draw/sprites.h"
#include "shell/theme.h"

// composing

// Puts the face (left, top)-(right, bottom) with its shadow into the drawable.
// True when it is on the screen or wholly outside the drawable; false when
// nothing was drawn and the caller must draw by other means (faces of 2 px or
// less, visuals other than 24-bit TrueColor with the usual channel masks, a
// failing XGetGeometry or XCreateImage). backdrop defaults to
// RoundedStyle::backdrop.
bool compose_rounded_sprite(Display* display, Drawable drawable, GC gc, int left, int top,
                            int right, int bottom, int radius, Rgb top_colour, Rgb bottom_colour,
                            Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop);

// The key of the sprite compose_rounded_sprite draws for a face of this size
// and look: the radius cut to half the shorter side, the rounded look's
// border and shadow scaled by shadow_factor, and backdrop or, without one,
// RoundedStyle::backdrop.
SpriteKey sprite_key_for(int width, int height, int radius, Rgb top_colour, Rgb bottom_colour,
                         Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop);

// While held, compose_rounded_sprite asks the server for a drawable's size
// and depth once and reuses the answer; redraw_window holds it for one frame,
// during which the window's size counts as fixed.
void hold_drawable_geometry(bool hold);
