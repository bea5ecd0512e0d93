// XSetErrorHandler is process-wide and Xlib reports an error with the
// serial of the request that caused it, so the trap is installed around one
// request, matches that request's serial, and one read runs at a time.
// Errors of earlier requests that arrive with the reply are handed on by
// the serial check, so no XSync is needed first.
#include "draw/read_back.h"

#include <X11/Xutil.h>

#include <mutex>

namespace {

struct ErrorTrap {
    Display* display = nullptr; // the connection of the trapped request, null when none
    unsigned long serial = 0;   // its serial
    bool caught = false;        // the server refused it
    XErrorHandler previous = nullptr;
};

// Never destroyed: a read may still run on the sampler thread while exit()
// runs static destructors.
ErrorTrap& error_trap() {
    static ErrorTrap& trap = *new ErrorTrap;
    return trap;
}

std::mutex& trap_mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

int trap_error(Display* display, XErrorEvent* event) {
    ErrorTrap& trap = error_trap();
    if (display == trap.display && event->serial == trap.serial) {
        trap.caught = true;
        return 0;
    }
    return trap.previous != nullptr ? trap.previous(display, event) : 0;
}

} // namespace

XImage* read_back_image(Display* display, Drawable drawable, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> lock(trap_mutex());
    XLockDisplay(display);
    ErrorTrap& trap = error_trap();
    trap.display = display;
    trap.caught = false;
    trap.previous = XSetErrorHandler(trap_error);
    trap.serial = NextRequest(display);
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSetErrorHandler(trap.previous);
    trap.display = nullptr;
    XUnlockDisplay(display);
    if (image != nullptr && trap.caught) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}
