// Rounded shape operations: fills, outlines and raised faces, which try the
// anti-aliased sprites first and fall back to core requests. Every operation
// leaves the GC's function and clip as it found them.
#pragma once

#include <X11/Xlib.h>

#include "draw/styles.h"
#include "shell/theme.h"

// shapes

// Colours of an anti-aliased face: top 7 % toward white, bottom 5 % toward
// black (RoundedStyle highlight and shade), border the outline colour.
struct FaceColours {
    Rgb top;
    Rgb bottom;
    Rgb border;
};
FaceColours face_colours(const StyleSet& style);

// Fills columns left..right-1 and rows top..bottom-1 with the background.
void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                       int top, int right, int bottom);
// Outlines the rectangle on its edges with the outline colour and line width
// (the line width stays set in the GC).
void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style,
                         int left, int top, int right, int bottom);
// A button face: an anti-aliased fill with a stronger shadow, else fill and
// outline.
void draw_raised_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                      int top, int right, int bottom);
