// Reading a drawable's pixels back from the X server. The server refuses
// GetImage (BadMatch) for an area that is not viewable or not wholly on the
// screen; callers have a way to do without the pixels, so that refusal must
// not end the program the way Xlib's default error handler would.
#pragma once

#include <X11/Xlib.h>

// XGetImage of the area in ZPixmap form, or null when the server refused
// it. Only an error of this very request is absorbed; every other error goes
// on to the handler that was installed before, which is back on return.
// Takes the display lock for the request (callers may hold it already).
XImage* read_back_image(Display* display, Drawable drawable, int x, int y, int width, int height);
