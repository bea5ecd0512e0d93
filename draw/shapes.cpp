// Fill, outline and raised face: the anti-aliased sprite first, plain
// rectangles and quarter arcs with core requests when it cannot be drawn.
#include <algorithm>

#include "draw/compose.h"
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/shapes.h"
#include "draw/shapes_probes.h"
#include "draw/styles.h"
#include "shell/theme.h"

namespace {

// Draws filled, outlined and raised rounded rectangles. A fill tries the composed sprite first and
// uses core X requests when the look is off, the style has no valid RGB values or composing fails.
// It records its rectangle and which way it was drawn; the stroke reads that record to tell
// whether a border is already there, so a face is filled before it is outlined. Arc angles are in
// X's unit of 1/64 degree.
constexpr int deg90 = 90 * 64;
constexpr int deg180 = 180 * 64;
constexpr int deg270 = 270 * 64;

uint8_t toward(double from, double to, double fraction) {
    // With a fraction from 0 to 1 the result stays within a byte: 100 toward 255 at 0.07 is
    // 110.85, stored as 111.
    return static_cast<uint8_t>(round_half_away(from + (to - from) * fraction));
}

void remember_fill(bool anti_aliased, int left, int top, int right, int bottom) {
    remembered_fill() = RememberedFill{anti_aliased, left, top, right, bottom};
}

bool compose_face(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                  int top, int right, int bottom, int radius, double shadow_factor) {
    FaceColours colours = face_colours(style);
    return compose_rounded_sprite(display, drawable, gc, left, top, right, bottom, radius,
                                  colours.top, colours.bottom, colours.border, shadow_factor,
                                  std::nullopt);
}

void fill_plain(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                int top, int right, int bottom) {
    int w = right - left, h = bottom - top, r = style.corner_radius;
    XSetForeground(display, gc, style.background);
    // Two crossing bars cover all but the corners, which four quarter discs fill. The radius must
    // leave a strip between the discs: at 40 by 20, radius 9 passes, while 10 gets the
    // square-cornered rectangle below.
    if (r > 0 && 2 * r < std::min(w, h)) {
        unsigned d = static_cast<unsigned>(2 * r);
        XFillRectangle(display, drawable, gc, left + r, top, static_cast<unsigned>(w - 2 * r),
                       static_cast<unsigned>(h));
        XFillRectangle(display, drawable, gc, left, top + r, static_cast<unsigned>(w),
                       static_cast<unsigned>(h - 2 * r));
        XFillArc(display, drawable, gc, left, top, d, d, deg90, deg90);
        XFillArc(display, drawable, gc, right - 2 * r, top, d, d, 0, deg90);
        XFillArc(display, drawable, gc, right - 2 * r, bottom - 2 * r, d, d, deg270, deg90);
        XFillArc(display, drawable, gc, left, bottom - 2 * r, d, d, deg180, deg90);
        return;
    }
    // Clamped because a negative size cast to unsigned would turn into a huge one.
    XFillRectangle(display, drawable, gc, left, top, static_cast<unsigned>(std::max(w, 0)),
                   static_cast<unsigned>(std::max(h, 0)));
}

} // namespace

FaceColours face_colours(const StyleSet& style) {
    const RoundedStyle& look = rounded_style();
    const Rgb& v = style.background_rgb;
    FaceColours colours;
    colours.top = {toward(v.red, 255, look.highlight), toward(v.green, 255, look.highlight),
                   toward(v.blue, 255, look.highlight)};
    colours.bottom = {toward(v.red, 0, look.shade), toward(v.green, 0, look.shade),
                      toward(v.blue, 0, look.shade)};
    colours.border = style.outline_rgb;
    return colours;
}

RememberedFill& remembered_fill() {
    static RememberedFill fill;
    return fill;
}

void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                       int top, int right, int bottom) {
    if (rounding_active() && style.rgb_valid) {
        int radius = corner_radius_for(right - left, bottom - top, font_height(style.font));
        if (compose_face(display, drawable, gc, style, left, top, right, bottom, radius, 0.5)) {
            remember_fill(true, left, top, right, bottom);
            return;
        }
    }
    // Plain fills are recorded too, so that an earlier sprite cannot suppress the outline of this
    // one.
    remember_fill(false, left, top, right, bottom);
    fill_plain(display, drawable, gc, style, left, top, right, bottom);
}

void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style,
                         int left, int top, int right, int bottom) {
    RememberedFill& last = remembered_fill();
    bool follows_face = last.anti_aliased && last.left == left && last.top == top &&
                        last.right == right && last.bottom == bottom;
    // One sprite excuses at most one outline: a second stroke of the same rectangle is drawn.
    last.anti_aliased = false;
    // The sprite already carries a one-pixel border in the outline colour.
    if (follows_face && style.line_width < 2) return;

    XSetForeground(display, gc, style.outline);
    XGCValues values{};
    values.line_width = style.line_width;
    XChangeGC(display, gc, GCLineWidth, &values);
    int w = right - left, h = bottom - top, r = style.corner_radius;
    if (r <= 0) {
        // An X outline of width w reaches the column at left + w, so these edges lie on right and
        // bottom, one pixel past the filled area.
        XDrawRectangle(display, drawable, gc, left, top, static_cast<unsigned>(std::max(w, 0)),
                       static_cast<unsigned>(std::max(h, 0)));
        return;
    }
    unsigned d = static_cast<unsigned>(2 * r);
    XDrawLine(display, drawable, gc, left + r, top, right - r, top);
    XDrawLine(display, drawable, gc, right, top + r, right, bottom - r);
    XDrawLine(display, drawable, gc, left, top + r, left, bottom - r);
    XDrawLine(display, drawable, gc, left + r, bottom, right - r, bottom);
    XDrawArc(display, drawable, gc, left, top, d, d, deg90, deg90);
    XDrawArc(display, drawable, gc, right - 2 * r, top, d, d, 0, deg90);
    XDrawArc(display, drawable, gc, right - 2 * r, bottom - 2 * r, d, d, deg270, deg90);
    XDrawArc(display, drawable, gc, left, bottom - 2 * r, d, d, deg180, deg90);
}

void draw_raised_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                      int top, int right, int bottom) {
    if (rounding_active() && style.rgb_valid) {
        int half = std::min(right - left, bottom - top) / 2;
        // The small scale applies at every size here, unlike in corner_radius_for: with the
        // default style and font height 20, a 300 by 100 face gets 10 instead of 22.
        int radius = round_half_away(clamped_metric(font_height(style.font)) *
                                     rounded_style().radius_scale_small);
        radius = std::max(std::min(radius, half), 0);
        if (compose_face(display, drawable, gc, style, left, top, right, bottom, radius, 1.0))
            return;
    }
    fill_rounded_rect(display, drawable, gc, style, left, top, right, bottom);
    stroke_rounded_rect(display, drawable, gc, style, left, top, right, bottom);
}
