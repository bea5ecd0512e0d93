// The benches' own X server: Xvfb on a free display (-displayfd), so a bench
// never draws on the user's screen and needs no DISPLAY.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Starts Xvfb with one screen of "WxHxD"; returns ":N", or "" on failure.
std::string start_bench_xvfb(const char* screen);
// Stops the server start_bench_xvfb started, if any.
void stop_bench_xvfb();
// A mapped top-level window of that size and background, once the server says so.
Window map_bench_window(Display* display, int width, int height, unsigned long background);
