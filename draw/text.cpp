// Fitting text into a width and drawing it centred in a rectangle.
#include <algorithm>

#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "draw/text.h"

namespace {

// Drawing runs as a chain: pick the inset, shorten the text to the rectangle less two insets, then
// place what is left and send it in one request. Fitting and placement measure with the same
// function, so they agree on the width.
constexpr std::string_view ellipsis = "...";
constexpr int plain_inset = 2;

// Rounds down where plain division rounds toward zero: -3 gives -2, not -1. Negative values arise
// when the rectangle is lower than the text.
int floor_half(int value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

std::string fit_text(const StyleSet& style, std::string_view text, int available_width) {
    if (available_width <= 0) return {};
    if (text_width(style.font, text) <= available_width) return std::string(text);
    std::string candidate(text);
    // Too narrow even for the dots, so a bare prefix is returned. At 8 px a byte, "abcdefgh"
    // becomes "ab" in 20 px and "ab..." in 40 px.
    if (available_width < text_width(style.font, ellipsis)) {
        while (!candidate.empty() && text_width(style.font, candidate) > available_width)
            candidate.pop_back();
        return candidate;
    }
    while (!candidate.empty() &&
           text_width(style.font, candidate + std::string(ellipsis)) > available_width)
        candidate.pop_back();
    return candidate + std::string(ellipsis);
}

int centered_text_inset(const StyleSet& style) {
    if (!rounding_active()) return plain_inset;
    int inset =
        round_half_away(clamped_metric(font_height(style.font)) * rounded_style().inset_scale);
    return std::max(inset, plain_inset);
}

int centered_text_x(int left, int right, int inset, int text_width) {
    int free = right - left - text_width;
    // Text too wide for both insets starts at the left one and runs over on the right: 90 px in
    // 0..100 with inset 10 starts at 10, not 5.
    int x = free >= 0 ? std::max(left + free / 2, left + inset) : left + inset;
    if (right - inset - text_width >= left + inset) x = std::min(x, right - inset - text_width);
    return x;
}

int centered_text_baseline(int top, int bottom, int ascent, int descent) {
    // For rows 0 to 20 with ascent 11 and descent 2 the baseline is 14, so the text spans 3 to 16.
    return top + floor_half(bottom - top + ascent - descent);
}

void draw_centered_text(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                        int top, int right, int bottom, std::string_view text) {
    if (!style.font || text.empty()) return;
    int inset = centered_text_inset(style);
    // A rectangle narrower than its insets gives a width of 0 or less, which yields empty text and
    // ends the call before the GC is touched.
    std::string fitted = fit_text(style, text, right - left - 2 * inset);
    if (fitted.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.text);
    int x = centered_text_x(left, right, inset, text_width(style.font, fitted));
    int y = centered_text_baseline(top, bottom, style.font->ascent, style.font->descent);
    XDrawString(display, drawable, gc, x, y, fitted.data(), static_cast<int>(fitted.size()));
}
