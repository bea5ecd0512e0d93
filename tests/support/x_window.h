// A window of a test's (or a bench's) own on a real X server: created,
// mapped and waited for until the server says it is viewable. Needs no
// GoogleTest, so that the benches that draw use it too.
#pragma once

#include <X11/Xlib.h>

// Waits up to 30 s for an event of the given type on the window; false when none came.
bool wait_for_window_event(Display* display, Window window, int type);
// A top-level window at x, y with a plain background, mapped, viewable and
// cleared; 0 when the server never mapped it.
Window create_mapped_window(Display* display, int x, int y, int width, int height,
                            unsigned long background);
