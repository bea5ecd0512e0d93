// Drawing resources: the process-wide caches of colours, fonts and text
// widths that every frame draws with, and the counters that show a steady
// frame costs no server round trip. Fonts and colours taken from the server
// are never freed (closing the connection reclaims them).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/theme.h"

// colours, fonts, widths

// X colour channels are 16 bits wide, and two ways of widening an 8-bit
// channel are in use on purpose: the colour cache shifts it up (255 gives
// 0xff00), while the window's background takes the full scale (255 gives
// 0xffff). On a 24-bit visual both end in the same pixel; they differ only
// on deeper visuals, and each place keeps the rule it was built with.
constexpr unsigned short x_channel_shifted(unsigned value) {
    return static_cast<unsigned short>((value & 0xff) << 8);
}
constexpr unsigned short x_channel_full_scale(unsigned value) {
    return static_cast<unsigned short>((value & 0xff) * 257);
}
static_assert(x_channel_shifted(255) == 0xff00 && x_channel_full_scale(255) == 0xffff);

// Channel values 0..255 (only the low 8 bits count) to a pixel of the
// screen's default colormap; a refused colour gives the screen's black pixel
// and is not cached.
unsigned long pixel_for_rgb(Display* display, int screen, unsigned red, unsigned green,
                            unsigned blue);
unsigned long pixel_for_rgb(Display* display, int screen, Rgb colour);

// A loaded core font, or null; failed loads are not cached, the empty name
// never reaches the server.
XFontStruct* font_by_name(Display* display, const std::string& name);

// Width in pixels; 8 per byte without a font.
int text_width(const XFontStruct* font, std::string_view text);

// switches and counters

// QUILLKIT_NO_CACHE is exactly "1" or "on"; decided on the first call of any
// of the three functions above and never again.
bool caching_disabled();

// The width cache is emptied when a width has to be added to a map that
// already holds more than this many entries.
constexpr std::size_t text_width_cache_limit = 8192;

// Server round trips and measurements the caches could not spare, counted
// since the start of the process (or since a test reset them), so a steady
// frame can be shown to cost none.
struct ResourceCounters {
    unsigned long colour_allocations = 0; // XAllocColor requests
    unsigned long font_loads = 0;         // XLoadQueryFont requests
    unsigned long width_measures = 0;     // XTextWidth calls
    unsigned long sprite_renders = 0;     // sprites rendered for the sprite cache
};
ResourceCounters& resource_counters();

// The font-height metric: ascent plus descent, 0 without a font.
int font_height(const XFontStruct* font);
