// The sampler thread: the timed work of the window front end. It appends a
// "sample" row at start and at every interval, and when a screenshot is
// asked for it waits until the window has settled, captures it and ends the
// process. A stop request (SIGTERM, SIGINT, and SIGHUP with a log) wakes it
// through the wake pipe; it then writes the "shutdown" row and ends the
// process.
//
// The thread never returns and nobody joins it. It ends the process with
// _exit, so the event log is closed explicitly first. It may outlive the
// main thread's return into exit(), so it works only on its own copy of the
// settings and on records that are never destroyed (the event log, its
// mutex, the frame mutex).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "draw/frame.h"
#include "shell/capture.h"
#include "shell/diagnostics.h"
#include "shell/event_log.h"
#include "shell/options.h"
#include "shell/sampler.h"
#include "shell/sampler_schedule.h"
#include "shell/stop_requests.h"

namespace {

struct Sampler {
    _XDisplay* display = nullptr;
    unsigned long window = 0;
    SamplerSettings settings;
    bool logging = false;
    bool screenshot = false;
    double spacing = 0;  // seconds between samples, at least the minimum
    timespec t0{};       // monotonic clock at thread start
    double next_due = 0; // seconds after t0
};

std::atomic<bool> capture_pending{false};

void take_sample(const Sampler& sampler) {
    std::lock_guard<std::mutex> lock(log_mutex());
    std::vector<std::string> values;
    if (sampler.settings.sample != nullptr && !sampler.settings.sample(values)) return;
    write_log_row(values, "sample");
}

// Whatever the main thread left buffered on standard output would be lost
// by _exit. A main thread stuck writing holds the stream; it is then left
// alone rather than blocking the end of the process.
void flush_standard_output() {
    if (ftrylockfile(stdout) != 0) return;
    // The process ends next: a failed flush could be reported by no one.
    (void)std::fflush(stdout);
    funlockfile(stdout);
}

// A run that lost log rows does not end with status 0.
[[noreturn]] void end_process(int status) {
    flush_standard_output();
    close_event_log();
    _exit(status == 0 && event_log_rows_lost() ? 1 : status);
}

[[noreturn]] void take_screenshot(const Sampler& sampler) {
    const std::string& path = sampler.settings.screenshot_path;
    std::string error;
    bool written = false;
    {
        // Frame first, display second: the main thread holds the frame
        // mutex while it draws, so the picture is never half a frame.
        std::lock_guard<std::mutex> frame(frame_mutex());
        written = capture_window_png_locked(sampler.display, sampler.window, path, &error);
    }
    flush_standard_output();
    if (!written) {
        print_diagnostic("error: " + error);
        end_process(1);
    }
    const std::string message = "screenshot written to " + path;
    if (sampler.settings.verbosity >= 0) print_diagnostic(message);
    end_process(0);
}

[[noreturn]] void sampler_main(Sampler sampler) {
    sampler.t0 = monotonic_now();
    if (sampler.logging) {
        take_sample(sampler);
        sampler.next_due = sampler.spacing;
    }
    while (!stop_requested()) {
        const double elapsed = elapsed_seconds(sampler.t0, monotonic_now());
        bool waiting_for_frame = false;
        if (sampler.screenshot && elapsed >= settle_delay_seconds) {
            // A window that is never shown is captured anyway at the limit;
            // the capture then reports why it failed.
            if (settled_frame_drawn() || elapsed >= settle_limit_seconds) take_screenshot(sampler);
            waiting_for_frame = true;
        }
        if (sampler.logging && elapsed >= sampler.next_due) {
            take_sample(sampler);
            sampler.next_due = next_due_after_sample(sampler.next_due, elapsed, sampler.spacing);
        }
        const double wait = sampler_wait_seconds(elapsed, sampler.next_due, sampler.logging,
                                                 sampler.screenshot, waiting_for_frame);
        if (wait > 0) sleep_unless_stopped(wait);
    }
    end_process(0);
}

} // namespace

SamplerSettings sampler_settings(const CommonOptions& options, const std::string& app,
                                 const std::vector<std::string>& columns, SampleFunction sample) {
    SamplerSettings settings;
    settings.app = app;
    settings.columns = columns;
    settings.logging_path = options.logging_path;
    settings.screenshot_path = options.screenshot_path;
    settings.interval_seconds = options.interval_seconds;
    settings.verbosity = options.verbosity;
    settings.sample = sample;
    return settings;
}

bool start_sampler(_XDisplay* display, unsigned long window, const SamplerSettings& settings,
                   std::string* error) {
    if (settings.logging_path.empty() && settings.screenshot_path.empty()) return true;
    // Caught before the log opens: a stop request from then on ends the run
    // through the sampler, with the shutdown row. A hangup does too once
    // there is a log to finish.
    create_wake_pipe();
    install_stop_handlers();
    if (!settings.logging_path.empty()) {
        stop_on_hangup();
        if (!open_event_log(settings.logging_path, settings.app, settings.columns, error))
            return false;
        static const bool registered = std::atexit(close_event_log) == 0;
        (void)registered;
    }

    Sampler sampler;
    sampler.display = display;
    sampler.window = window;
    sampler.settings = settings;
    sampler.logging = !settings.logging_path.empty();
    sampler.screenshot = !settings.screenshot_path.empty();
    sampler.spacing = sample_spacing(settings.interval_seconds);
    if (sampler.screenshot) capture_pending.store(true);
    std::thread(sampler_main, std::move(sampler)).detach();
    return true;
}

bool screenshot_pending() {
    return capture_pending.load();
}
