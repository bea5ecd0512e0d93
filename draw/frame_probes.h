// For tests and benches: the back buffer that answers exposures, declared
// apart from draw/frame.h (the pattern of draw/compose_timers.h). Only the
// frame code writes it.
#pragma once

#include <X11/Xlib.h>

struct BackBuffer {
    Pixmap pixmap = 0; // the copy, 0 while there is none
    int width = 0;     // the pixmap's size, px
    int height = 0;
    Window window = 0;         // the window the copy belongs to
    bool valid = false;        // the pixmap holds the last complete frame
    bool exposes_seen = false; // at least one Expose has been handled
};

// The program-wide record.
BackBuffer& back_buffer();
