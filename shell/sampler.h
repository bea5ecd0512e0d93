// The sampler thread of the window front end: a "sample" row at start and at
// every interval, and the screenshot once the window has settled, after
// which it ends the process. It works on its own copy of the settings; the
// application supplies the values of its log columns.
#pragma once

#include <string>
#include <vector>

#include "shell/options.h"

// Xlib's connection type, kept opaque here so that callers of the shell that
// never touch the window need no X headers; a Display* converts implicitly.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name

// settings

// The application's measurements for one "sample" row, one decimal string
// per log column, in column order. Called on the sampler thread while
// log_mutex is held. False when a stop request cut the measuring short: no
// row is written for it.
using SampleFunction = bool (*)(std::vector<std::string>& values);

// Everything the sampler needs, copied when it starts: the thread keeps
// running while exit() destroys the program-wide records.
struct SamplerSettings {
    std::string app;                  // application name in every log row
    std::vector<std::string> columns; // event-log columns after timestamp,app,event
    std::string logging_path;         // --logging, empty: no samples
    std::string screenshot_path;      // --screenshot, empty: no capture
    double interval_seconds = 5.0;    // --interval, seconds between samples
    int verbosity = 0;                // -1 (--quiet) hides the screenshot line
    SampleFunction sample = nullptr;  // the columns' values; null writes empty fields
};

// timing

constexpr double settle_delay_seconds = 2.0;     // earliest capture, after thread start
constexpr double settle_limit_seconds = 10.0;    // capture even if no frame was shown
constexpr double settle_check_seconds = 0.025;   // how often a settled frame is looked for
constexpr double minimum_sample_spacing = 0.001; // seconds; tiny intervals never spin
static_assert(settle_check_seconds < settle_delay_seconds &&
              settle_delay_seconds < settle_limit_seconds);

// starting

// The window front end's settings for its sampler.
SamplerSettings sampler_settings(const CommonOptions& options, const std::string& app,
                                 const std::vector<std::string>& columns, SampleFunction sample);

// Starts the sampler when logging or a screenshot is asked for, else does
// nothing and returns true. Creates the wake pipe, installs the stop
// handlers (SIGHUP a stop request too with a log), opens the event log and
// registers its close at exit, and starts the detached thread, which ends
// the process with _exit. Returns
// false with the event log's message when the log cannot be opened; the
// caller then prints "error: <message>" and exits with status 2.
bool start_sampler(_XDisplay* display, unsigned long window, const SamplerSettings& settings,
                   std::string* error);

// True once a sampler that will capture the window is running. The window's
// close path must then leave the display open (its lock dies with it) and
// let process exit close the connection.
bool screenshot_pending();
