/*
 * Puts a window on an X server and blocks until the server reports it mapped, pulling events off
 * the connection until the wanted one arrives or 30 seconds pass.
 */
#include "tests/support/x_window.h"

#include <poll.h>

#include <chrono>

bool wait_for_window_event(Display* display, Window window, int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
        // Events that do not match are dropped here, so a caller cannot look for them afterwards.
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, 100);
    }
    return false;
}

Window create_mapped_window(Display* display, int x, int y, int width, int height,
                            unsigned long background) {
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                              static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, background);
    // Selected before mapping, or the MapNotify would not be delivered and the wait would time
    // out.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    if (!wait_for_window_event(display, window, MapNotify)) return 0;
    XClearWindow(display, window);
    XSync(display, False);
    return window;
}
