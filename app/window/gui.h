// The window front end, seen from the program entry: the only part of the
// window code visible outside app/window/, and free of X types. The census,
// the report and the console front end never include X headers.
#pragma once

// Makes Xlib safe for a second thread (the sampler captures the window
// while the main thread draws). The program entry calls it first, on every
// run, before anything could open a display.
void enable_window_threads();

// Runs the window until it is closed; returns the process exit status.
int gui_main();
