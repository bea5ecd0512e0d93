// The content of the fdcensus window: two entries for the census options,
// three buttons, a status line, the read-only report view and the bottom
// line. Owns the widgets (created once, kept for the life of the process),
// the actions that run a census and show its report, the order in which
// input events are offered to the widgets and what one frame draws. The
// window front end owns the display, the event loop and the frame itself.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/census_run.h"

// construction

// Creates the widgets in their fixed order from the current widget context
// and installs the actions. Called once, after the DrawContext exists.
void create_main_window();

// actions

void on_list_processes();
void on_run_selftest();
void on_show_example();

// report display

// Prints the report and puts it into the view, the status line and the
// bottom line.
void show_report(const CensusReport& report, const std::string& status);
// The same for the example report, whose summary sentence goes last.
void show_mock_report(const std::string& status);

// Keeps TAB, line feed and printable ASCII; every other byte becomes "?".
std::string sanitize_text(std::string_view text);
// Drops leading and trailing space, TAB, carriage return and line feed.
std::string trim_blanks(std::string_view text);
// Appends the blank-separated words of text to words.
void append_blank_separated_words(std::string_view text, std::vector<std::string>& words);

// window plumbing

// Offers a KeyPress, ButtonPress, ButtonRelease or MotionNotify to the
// widgets in their fixed order; draws a new frame when one consumed it.
void route_input(XEvent& event);
// The frame content, in drawing order; called by redraw_window.
void draw_main_window();
