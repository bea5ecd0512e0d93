// Rounding and the metrics derived from a font's height.
#include <algorithm>
#include <cmath>

#include "draw/resources.h"
#include "draw/rounded.h"

namespace {

// Turns a font height into a bounded metric, and that into a corner radius that fits the shape.
constexpr int metric_cap = 40;

} // namespace

int round_half_away(double value) {
    return static_cast<int>(std::round(value));
}

int clamped_metric(int font_height) {
    return std::min(std::max(font_height, rounded_style().metric_floor), metric_cap);
}

int corner_radius_for(int width, int height, int font_height) {
    const RoundedStyle& style = rounded_style();
    bool large = height >= 90 || width >= 300;
    double scale = large ? style.radius_scale_large : style.radius_scale_small;
    int radius = round_half_away(clamped_metric(font_height) * scale);
    // With the default style, a 200 by 40 face at font height 20 gets 10, below the limit of 20.
    radius = std::min(radius, std::min(width, height) / 2);
    return std::max(radius, 0);
}
