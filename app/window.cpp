// The window front end: opens the X connection and runs the event loop.
#include "app/gui.h"

#include <X11/Xlib.h>

#include <cstdio>

int gui_main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("fdcensus: cannot open display\n", stderr);
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}
