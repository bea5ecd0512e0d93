// The content of the fdcensus window: two entries for the census options,
// three buttons, a status line, the read-only report view and the bottom
// line. Owns the widgets (created once, kept for the life of the process),
// the actions that run a census and show its report, the order in which
// input events are offered to the widgets and what one frame draws. The
// window front end (window.cpp) owns the display, the event loop and the
// frame itself.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Creates the widgets in their fixed order from the current widget context
// and installs the actions. Called once, after the DrawContext exists.
void create_main_window();
// Prints the example report and puts it into the view, the status line
// (`status`) and the bottom line, as at start.
void show_mock_report(const std::string& status);

// Offers a KeyPress, ButtonPress, ButtonRelease or MotionNotify to the
// widgets in their fixed order; draws a new frame when one consumed it.
void route_input(XEvent& event);
// The frame content, in drawing order; called by redraw_window.
void draw_main_window();
