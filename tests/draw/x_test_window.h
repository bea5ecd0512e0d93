// Small helpers for the drawing tests that talk to a real X server: a
// connection to a fresh Xvfb, a mapped window and single-pixel read-back.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

struct TestServer {
    XvfbServer server;
    Display* display = nullptr;
    std::string error;
    ~TestServer() { stop(); }

    // Starts Xvfb with the "WxHxD" screen and connects to it.
    bool start(const std::string& screen) {
        if (!start_xvfb(server, screen, &error)) return false;
        display = XOpenDisplay(server.display_name.c_str());
        if (!display) error = "cannot open " + server.display_name;
        return display != nullptr;
    }
    // The connection is left open on purpose: the process-wide caches key by
    // connection pointer, as the program keeps one connection for its life,
    // and a closed connection's address could come back for the next server.
    void stop() {
        if (display) kept_connections().push_back(display);
        display = nullptr;
        stop_xvfb(server);
    }
    static std::vector<Display*>& kept_connections() {
        static std::vector<Display*>& kept = *new std::vector<Display*>;
        return kept;
    }
};

// Waits (up to 10 s) for an event of the given type on the window.
inline bool wait_for_event(Display* display, Window window, int type) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

// A top-level window with a plain background, mapped and viewable.
inline Window create_mapped_window(Display* display, int x, int y, int width, int height,
                                   unsigned long background) {
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        0, 0, background);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    if (!wait_for_event(display, window, MapNotify)) return 0;
    XClearWindow(display, window);
    XSync(display, False);
    return window;
}

// The pixel value at (x, y) of a viewable area of the window.
inline unsigned long read_pixel(Display* display, Window window, int x, int y) {
    XSync(display, False);
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

inline unsigned long rgb_word(int red, int green, int blue) {
    return (static_cast<unsigned long>(red) << 16) | (static_cast<unsigned long>(green) << 8) |
           static_cast<unsigned long>(blue);
}
