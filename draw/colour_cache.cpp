// Colours to pixels, one XAllocColor per distinct colour and screen.
#include <map>
#include <tuple>

#include "draw/resources.h"
#include "shell/theme.h"

namespace {

using ColourKey = std::tuple<Display*, int, unsigned>; // display, screen, 0xRRGGBB

std::map<ColourKey, unsigned long>& colour_cache() {
    static std::map<ColourKey, unsigned long> cache;
    return cache;
}

} // namespace

unsigned long pixel_for_rgb(Display* display, int screen, unsigned red, unsigned green,
                            unsigned blue) {
    red &= 0xff;
    green &= 0xff;
    blue &= 0xff;
    bool bypass = caching_disabled();
    ColourKey key{display, screen, (red << 16) | (green << 8) | blue};
    if (!bypass) {
        auto hit = colour_cache().find(key);
        if (hit != colour_cache().end()) return hit->second;
    }
    // Shifting by 8 rather than scaling maps 255 to 0xFF00, which TrueColor
    // servers still round to the full channel.
    XColor colour{};
    colour.red = x_channel_shifted(red);
    colour.green = x_channel_shifted(green);
    colour.blue = x_channel_shifted(blue);
    colour.flags = DoRed | DoGreen | DoBlue;
    ++resource_counters().colour_allocations;
    if (!XAllocColor(display, XDefaultColormap(display, screen), &colour))
        return XBlackPixel(display, screen);
    if (!bypass) colour_cache()[key] = colour.pixel;
    return colour.pixel;
}

unsigned long pixel_for_rgb(Display* display, int screen, Rgb colour) {
    return pixel_for_rgb(display, screen, colour.red, colour.green, colour.blue);
}
