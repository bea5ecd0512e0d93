// Common command-line options: the one grammar every program of the toolkit
// family shares, its program-wide record and the usage text. The parser
// prints help, version, theme lists and usage errors itself; callers own
// their application's vocabulary and decide what each result means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/theme.h"

// the record

struct CommonOptions {
    const Theme* theme = nullptr;      // --theme or QUILLKIT_THEME, null when none
    int window_width = 0;              // --geometry width, 0 when not given
    int window_height = 0;             // --geometry height, 0 when not given
    bool fullscreen = false;           // --fullscreen
    std::string screenshot_path;       // --screenshot, empty when none
    int verbosity = 0;                 // -1 --quiet, 1 --verbose, else 0
    std::string logging_path;          // --logging, empty when none
    double interval_seconds = 5.0;     // --interval, seconds, > 0 after a successful parse
    std::string render_mode_text;      // raw --render-mode value, empty when not given
    bool prerender = false;            // --prerender
    std::vector<std::string> app_args; // everything not consumed, in order
};

// The program-wide record, created on first use.
CommonOptions& common_options();

// the application's description

// What the application tells the parser about itself.
struct AppDescription {
    std::string name;                          // "fdcensus"
    std::string version;                       // "1.0.0"
    std::string help_line;                     // one line in the usage text, may be empty
    std::vector<std::string> app_option_names; // "--top" exact, "--top=" as a prefix
    std::vector<std::string> log_columns;      // extra event-log columns; empty: no logging
};

// parsing

// Parse results.
constexpr int parse_continue = 0; // options complete, go on
// help, version or theme list printed and left in stdout's buffer: the caller
// flushes it, so a failed write is reported with its own errno (a flush of a
// stream that already failed only tells EIO).
constexpr int parse_done = 1;
constexpr int parse_usage_error = 2; // error printed on stderr: exit 2

int parse_common_options(int argc, char** argv, const AppDescription& app, CommonOptions& options);
std::string common_usage_text(const std::string& app_name, const std::string& help_line,
                              const std::vector<std::string>& log_columns);
// Writes "error: <message>\n" and the current application's usage text to
// stderr; returns parse_usage_error.
int usage_error(const std::string& message);

// option words, for this parser and every other one of the family

// word is the option `name` itself or its "name=value" form.
bool names_option(std::string_view word, std::string_view name);
// The value of a valued option word: after its first '=' when it has one,
// else the next word (next_taken is then set), none when there is no next word.
std::optional<std::string> option_value(std::string_view word, std::optional<std::string_view> next,
                                        bool& next_taken);
// The same over argv: the next argument advances index.
std::optional<std::string> option_value(const char* argument, int& index, int argc, char** argv);
