// Application shell: the services every program of the toolkit family shares.
// Owns the common command-line grammar and its program-wide record, the CSV
// event log of the window front end and the fixed-column console log. The
// theme catalogue has its own header (shell/theme.h); callers own their app
// vocabulary and decide what each parse result means for the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/theme.h"

// common options

struct CommonOptions {
    const Theme* theme = nullptr;     // --theme or QUILLKIT_THEME, null when none
    int window_width = 0;             // --geometry width, 0 when not given
    int window_height = 0;            // --geometry height, 0 when not given
    bool fullscreen = false;          // --fullscreen
    std::string screenshot_path;      // --screenshot, empty when none
    int verbosity = 0;                // -1 --quiet, 1 --verbose, else 0
    std::string logging_path;         // --logging, empty when none
    double interval_seconds = 5.0;    // --interval, seconds, > 0 after a successful parse
    std::string render_mode_text;     // raw --render-mode value, empty when not given
    bool prerender = false;           // --prerender
    std::vector<std::string> app_args; // everything not consumed, in order
};

// The program-wide record, created on first use.
CommonOptions& common_options();

// What the application tells the parser about itself.
struct AppDescription {
    std::string name;                          // "fdcensus"
    std::string version;                       // "1.0.0"
    std::string help_line;                     // one line in the usage text, may be empty
    std::vector<std::string> app_option_names; // "--top" exact, "--top=" as a prefix
    std::vector<std::string> log_columns;      // extra event-log columns; empty: no logging
};

// Parse results.
constexpr int parse_continue = 0;   // options complete, go on
// help, version or theme list printed and left in stdout's buffer: the caller
// flushes it, so a failed write is reported with its own errno (a flush of a
// stream that already failed only tells EIO).
constexpr int parse_done = 1;
constexpr int parse_usage_error = 2; // error printed on stderr: exit 2

int parse_common_options(int argc, char** argv, const AppDescription& app,
                         CommonOptions& options);
std::string common_usage_text(const std::string& app_name, const std::string& help_line,
                              const std::vector<std::string>& log_columns);
// Writes "error: <message>\n" and the current application's usage text to
// stderr; returns parse_usage_error.
int usage_error(const std::string& message);
// The value of a valued option: after '=' when the argument has one, else the
// next argument (advancing index). Empty when neither exists.
std::optional<std::string> option_value(const char* argument, int& index, int argc, char** argv);

// parent directories

// Creates every directory named before the last '/' of path, ignoring failures.
void create_parent_directories(const std::string& path);

// event log (window front end)

// A log file open for appending whole rows (shell/log_file.h has the rest).
struct LogSink {
    int fd = -1;         // O_APPEND descriptor, -1 when closed
    std::string path;    // as given by the user, for messages
    std::string pending; // owed ahead of the next row: "\n" after a partial line, a new file's header
};

struct EventLog {
    LogSink sink;                     // the file, open while not closed
    std::string app;                  // written into every row
    std::vector<std::string> columns; // extra column names after timestamp,app,event
    bool closed = true;               // true before a successful open and after closing
    bool rows_lost = false;           // a row could not be written; logging stopped there
};

// Both live for the whole process and are never destroyed: the sampler thread
// may still write while exit() runs static destructors.
EventLog& event_log();
std::mutex& log_mutex();

std::string event_log_header(const EventLog& log);
// Refuses a path that is not a regular file, an existing file whose start
// cannot be read or whose first line is not exactly the header; false with
// the message in *error.
bool open_event_log(const std::string& path, const std::string& app,
                    const std::vector<std::string>& columns, std::string* error);
// Appends one row; the caller holds log_mutex once another thread may be
// running. Does nothing while the log is closed. A row the file does not
// take is reported on stderr once ("error: cannot write logging file ...")
// and closes the log.
void write_log_row(const std::vector<std::string>& values, const std::string& event);
// Takes log_mutex, writes the "shutdown" row once and closes.
void close_event_log();
// True once a row (the shutdown row included) could not be written: the run
// must not end with status 0.
bool event_log_rows_lost();

// console log (console front end)

constexpr const char* console_log_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";

// Opens (or keeps open) the console log; the message on failure. Refuses
// what open_event_log refuses.
std::optional<std::string> open_console_log(const std::string& path);
// Appends a sample row with the four measurement fields (fewer leave empty
// fields). Nothing without an open log; on a failed write the log is closed
// and the message is "fdcensus: cannot write logging file PATH: reason".
std::optional<std::string> write_console_sample(const std::vector<std::string>& values);
// Writes the "shutdown" row and closes; the message when that row was lost.
// Does nothing when no log is open.
std::optional<std::string> finish_console_log();
// The exit handler's form of finish_console_log: a lost row is reported on stderr.
void close_console_log();
bool console_log_open();
// True once a console row could not be written in this process.
bool console_log_rows_lost();

// timestamps

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ"; safe from any thread.
std::string utc_timestamp();

// sampler thread

#include <time.h>

// Xlib's connection type, kept opaque here so that callers of the shell that
// never touch the window need no X headers; a Display* converts implicitly.
struct _XDisplay;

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

constexpr double settle_delay_seconds = 2.0;        // earliest capture, after thread start
constexpr double settle_limit_seconds = 10.0;       // capture even if no frame was shown
constexpr double settle_check_seconds = 0.025;      // how often a settled frame is looked for
constexpr double minimum_sample_spacing = 0.001;    // seconds; tiny intervals never spin
static_assert(settle_check_seconds < settle_delay_seconds &&
              settle_delay_seconds < settle_limit_seconds);

// The window front end's settings for its sampler.
SamplerSettings sampler_settings(const CommonOptions& options, const std::string& app,
                                 const std::vector<std::string>& columns, SampleFunction sample);

// Starts the sampler when logging or a screenshot is asked for, else does
// nothing and returns true. Creates the wake pipe, opens the event log and
// registers its close at exit, installs the SIGTERM and SIGINT handlers and
// starts the detached thread, which ends the process with _exit. Returns
// false with the event log's message when the log cannot be opened; the
// caller then prints "error: <message>" and exits with status 2.
bool start_sampler(_XDisplay* display, unsigned long window, const SamplerSettings& settings,
                   std::string* error);

// True once a sampler that will capture the window is running. The window's
// close path must then leave the display open (its lock dies with it) and
// let process exit close the connection.
bool screenshot_pending();

// stop requests: the SIGTERM and SIGINT handlers set a flag and write one
// byte to the wake pipe the sampler sleeps on.

// Creates the wake pipe once, both ends close-on-exec and the write end
// non-blocking; on failure both ends stay -1.
void create_wake_pipe();
int wake_pipe_read_end();  // -1 without a pipe
// Creates the wake pipe, then catches SIGTERM, then SIGINT.
void install_stop_handlers();
// Blocks SIGTERM and SIGINT on the calling thread until release: a program
// holds them from its first instruction until it knows whether it catches
// them, so that one that comes in between is neither lost nor fatal too
// early. Threads inherit the mask: release before starting any.
void hold_stop_signals();
void release_stop_signals();
bool stop_requested();
// Puts the default actions back; a stop request that came in the meantime
// then ends the process by its signal, as if it had never been caught.
void restore_default_stop_actions();

// schedule arithmetic of the sampler loop, free of clocks and threads

// Whole milliseconds between two monotonic readings, as seconds.
double elapsed_seconds(const timespec& t0, const timespec& now);
// The spacing actually used between samples: at least minimum_sample_spacing.
double sample_spacing(double interval_seconds);
// After a sample at `elapsed`: the next due moment, keeping the schedule of
// whole intervals after the start unless a whole interval was missed.
double next_due_after_sample(double next_due, double elapsed, double spacing);
// How long to sleep before the loop looks again; <= 0 means at once.
// waiting_for_frame: the settle delay is over but no settled frame is shown yet.
double sampler_wait_seconds(double elapsed, double next_due, bool logging, bool screenshot,
                            bool waiting_for_frame);
// now + wait, saturating at the largest representable moment.
timespec sleep_deadline(const timespec& now, double wait);
double seconds_until(const timespec& deadline, const timespec& now);
// The poll time-out for `remaining` seconds, one millisecond past the deadline.
int poll_timeout_ms(double remaining);

// PNG writer

// Pixels: width * height * 3 bytes, rows top to bottom, pixels left to right,
// each pixel red, green, blue. The file holds one IDAT chunk whose zlib
// stream is made of stored (uncompressed) deflate blocks. On failure the
// error text is "cannot write screenshot " + path and a partly written
// regular file is removed again.
bool write_png_rgb(const std::string& path, std::size_t width, std::size_t height,
                   std::span<const std::uint8_t> pixels, std::string* error);
// Writes length, the 4-byte type, data and CRC; false on a short write.
bool write_png_chunk(FILE* file, const char* type, std::span<const std::uint8_t> data);

// Running checksums in zlib's convention: start from crc32 0 and adler32 1,
// feed the bytes in any number of pieces, the result is the finished value.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes);
// The same sums without processor-specific instructions: what the two above
// fall back to where carry-less multiply or AVX2 is missing.
std::uint32_t crc32_update_portable(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t adler32_update_portable(std::uint32_t adler, std::span<const std::uint8_t> bytes);

// window capture

constexpr int capture_attempts = 3;              // captures before giving up on black
constexpr unsigned capture_pause_us = 300000;    // settle time before each capture

// A window's pixels as 8-bit RGB.
struct CapturedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
    int attempts = 0;               // captures made
};

// Reads the window back from the server, retrying while every pixel is
// black (a window not painted yet). The size is the window's current one, or
// the fallback when its attributes cannot be read. The caller holds the
// display lock. False with "XGetImage failed" (the server refused, for
// instance for an unmapped window) or "screenshot is solid black after
// retries".
bool capture_window_rgb(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, CapturedImage& image, std::string* error);
// The same, written as a PNG file at path; false with the reason.
bool capture_window_png(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, const std::string& path, std::string* error);
