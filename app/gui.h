// The window front end, seen from the program entry. Nothing else of the
// window code is visible outside it; the census and console paths never
// include X headers.
#pragma once

// Runs the window until it is closed; returns the process exit status.
int gui_main();
