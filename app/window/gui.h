// The window front end, seen from the program entry. Nothing else of the
// window code is visible outside it; the census and console paths never
// include X headers.
#pragma once

// Runs the window until it is closed; returns the process exit status.
int gui_main();

// What gui_main builds before its event loop, without the sampler: the
// window on DISPLAY, mapped, with the main window's widgets, the launch
// report and a first frame. The display and window are widget_context()'s.
// False when no display opens. For programs that draw frames themselves,
// such as benches.
bool open_main_window();
