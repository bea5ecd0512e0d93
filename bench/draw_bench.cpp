// How much the sprite cache saves: rendering a new 170x34 button face,
// composing one into a window with and without a cached sprite, and a steady
// frame of eight faces with the cache warm. Uses $DISPLAY when it is set,
// else starts its own Xvfb. Prints per-face costs and cached/uncached ratios.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "draw/compose.h"
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/shapes.h"
#include "draw/sprites.h"
#include "draw/styles.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Averages over the whole loop, so one slow pass is spread across all of them: 400 passes in 20 ms
// give 50 us. The count must not be zero.
double micros_since(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// The low 16 bits of the variant go into the top colour, red first, so variants 0 to 65535 give
// distinct keys: 1000 is 0x3e8, which makes red 232 and green 3. The ranges used below, 1000 to
// 1399 and 5000 to 5399, and the single 7 do not overlap, so no stage repeats a key of an earlier
// one.
SpriteKey button_key(int variant) {
    SpriteKey key{170,         34, 8, 1, 6, 16, 0.45, {34, 40, 48}, {20, 26, 33}, {230, 237, 243},
                  {13, 17, 23}};
    key.top.red = static_cast<uint8_t>(variant & 0xff);
    key.top.green = static_cast<uint8_t>((variant >> 8) & 0xff);
    return key;
}

bool compose_key(Display* display, Window window, const SpriteKey& key, int left, int top) {
    return compose_rounded_sprite(display, window, DefaultGC(display, 0), left, top,
                                  left + key.width, top + key.height, key.radius, key.top,
                                  key.bottom, key.border, 1.0, key.backdrop);
}

} // namespace

int main() {
    const char* env = std::getenv("DISPLAY");
    XvfbServer xvfb;
    std::string error;
    // True only when DISPLAY is unset or empty and the start succeeded; with a display given, the
    // short circuit starts no server.
    const bool own_server = !(env && *env) && start_xvfb(xvfb, "640x480x24", &error);
    const std::string name = env && *env ? env : xvfb.display_name;
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (!display) {
        std::fprintf(stderr, "draw_bench: no X display (set DISPLAY or install Xvfb) %s\n",
                     error.c_str());
        stop_xvfb(xvfb);
        return 1;
    }
    Window window = create_mapped_window(display, 0, 0, 600, 440, 0x0d1117);
    rounded_style().enabled = true;

    const int renders = 400;
    auto start = Clock::now();
    for (int i = 0; i < renders; ++i) render_sprite_rgba(button_key(1000 + i));
    double render_us = micros_since(start, renders);

    // A new key per face: render, read back, blend, put.
    const int composes = 400;
    start = Clock::now();
    for (int i = 0; i < composes; ++i) compose_key(display, window, button_key(5000 + i), 40, 40);
    // Xlib queues requests, so without this wait the clock could stop before the server had drawn
    // the last faces.
    XSync(display, False);
    double uncached_us = micros_since(start, composes);

    SpriteKey warm = button_key(7);
    // This first compose with the new key stays outside the timing, so the loop measures repeats
    // only.
    compose_key(display, window, warm, 40, 40);
    start = Clock::now();
    for (int i = 0; i < composes; ++i) compose_key(display, window, warm, 40, 40);
    XSync(display, False);
    double cached_us = micros_since(start, composes);

    // A steady frame: eight button faces in a column, the cache warm.
    StyleSet style;
    style.background_rgb = {22, 27, 34};
    style.outline_rgb = {230, 237, 243};
    style.background = pixel_for_rgb(display, 0, style.background_rgb);
    style.outline = pixel_for_rgb(display, 0, style.outline_rgb);
    style.rgb_valid = true;
    style.corner_radius = 6;
    auto frame = [&] {
        XClearWindow(display, window);
        // Each face is 170x34 at a pitch of 50, so the last spans y 370 to 404 and stays inside
        // the 440 high window.
        for (int f = 0; f < 8; ++f)
            draw_raised_rect(display, window, DefaultGC(display, 0), style, 40, 20 + 50 * f, 210,
                             54 + 50 * f);
        // One round trip per frame, so the frame figure carries a whole wait and a clear, while
        // the compose loops share one wait among 400 faces.
        XSync(display, False);
    };
    frame();
    const int frames = 100;
    start = Clock::now();
    for (int i = 0; i < frames; ++i) frame();
    double frame_us = micros_since(start, frames);

    std::printf("render new 170x34 sprite:   %8.1f us\n", render_us);
    std::printf("compose, new sprite:        %8.1f us/face\n", uncached_us);
    std::printf("compose, cached sprite:     %8.1f us/face\n", cached_us);
    std::printf("steady frame of 8 faces:    %8.1f us (%.1f us/face)\n", frame_us, frame_us / 8);
    std::printf("ratio cached/uncached:      %8.3f\n", cached_us / uncached_us);
    std::printf("ratio steady face/uncached: %8.3f\n", frame_us / 8 / uncached_us);
    XCloseDisplay(display);
    // The connection is closed first, because XCloseDisplay still talks to the server and Xlib
    // ends the process on a broken connection.
    if (own_server) stop_xvfb(xvfb);
    return 0;
}
