// The fdcensus window under test: an Xvfb display with a test client on it,
// the real binary started as a child on that display, and the places of the
// window's parts that tests look at.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gui_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb.h"

struct FdcensusWindow {
    GuiProcess process;
    Window window = 0;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Starts fdcensus with `args` on the display, with the toolkit's variables
// cleared except those in `env` and the frame trace on, and waits until its
// window is viewable.
bool launch_fdcensus_window(TestDisplay& display, FdcensusWindow& window,
                            const std::vector<std::string>& args, const EnvList& env = {},
                            bool close_out_after_first_line = false);

// Sends WM_DELETE_WINDOW and returns the exit status (-1 when it did not end).
int close_fdcensus_window(TestDisplay& display, FdcensusWindow& window);

// layout of the main window, in window pixels

constexpr const char* window_font = "-misc-fixed-medium-r-normal--13-*";
constexpr uint32_t default_ink = 0x141414; // text colour of the standard set without a theme

struct Box {
    int left, top, right, bottom;
};
constexpr Box status_band{20, 186, 740, 208};
constexpr Box bottom_band{20, 520, 740, 542};
constexpr Box report_box{20, 214, 740, 512};
constexpr int top_entry_x = 400, top_entry_y = 28;
constexpr int warn_entry_x = 400, warn_entry_y = 66;
constexpr int list_button_x = 105, selftest_button_x = 290, example_button_x = 495;
constexpr int button_y = 157;

// Waits until `text` (exactly, in the default ink) shows inside the box.
bool wait_for_text(TestDisplay& display, Window window, Box box, const std::string& text,
                   int timeout_ms = 30000);

// Lines of standard output from byte `from` on.
std::vector<std::string> lines_from(const std::string& text, std::size_t from);
