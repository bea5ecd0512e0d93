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
constexpr int parse_done = 1;       // help, version or theme list printed: exit 0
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

struct EventLog {
    FILE* file = nullptr;             // open for appending, null when closed
    std::string app;                  // written into every row
    std::vector<std::string> columns; // extra column names after timestamp,app,event
    bool closed = true;               // true before a successful open and after closing
};

// Both live for the whole process and are never destroyed: the sampler thread
// may still write while exit() runs static destructors.
EventLog& event_log();
std::mutex& log_mutex();

std::string event_log_header(const EventLog& log);
bool open_event_log(const std::string& path, const std::string& app,
                    const std::vector<std::string>& columns, std::string* error);
// Appends one row and flushes; the caller holds log_mutex once another thread
// may be running. Does nothing while the log is closed.
void write_log_row(const std::vector<std::string>& values, const std::string& event);
// Takes log_mutex, writes the "shutdown" row once and closes.
void close_event_log();

// console log (console front end)

constexpr const char* console_log_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";

// Opens (or keeps open) the console log; the message on failure.
std::optional<std::string> open_console_log(const std::string& path);
void write_console_sample();
// Writes the "shutdown" row and closes; does nothing when no log is open.
void close_console_log();

// timestamps

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ"; safe from any thread.
std::string utc_timestamp();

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
