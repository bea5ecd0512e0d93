// Window capture: the window's pixels read back from the X server once it
// shows them, retried while the window is still black, and written as a PNG.
// The caller holds the display lock and decides when to capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib's connection type, kept opaque as in shell/sampler.h.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name

constexpr int capture_attempts = 3;           // captures before giving up on black
constexpr unsigned capture_pause_us = 300000; // settle time before each capture

// A window's pixels as 8-bit RGB.
struct CapturedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
    int attempts = 0;              // captures made
};

// Reads the window back from the server, retrying while every pixel is
// black (a window not painted yet). The size is the window's current one, or
// the fallback when its attributes cannot be read. The caller holds the
// display lock. False with "XGetImage failed" (the server refused, for
// instance for an unmapped window) or "screenshot is solid black after
// retries".
bool capture_window_rgb(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, CapturedImage& image, std::string* error);
// The same, written as a PNG file at path; false with the reason.
bool capture_window_png(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, const std::string& path, std::string* error);
// capture_window_png from a thread other than the one that drives the
// display (the sampler): takes the display lock around it itself.
bool capture_window_png_locked(_XDisplay* display, unsigned long window, const std::string& path,
                               std::string* error);
