// The common command-line grammar shared by every program of the toolkit.
// Arguments are read left to right as whole strings; the first usage error
// ends the parse. What no common rule consumes is handed to the application
// in order. Environment fallbacks and the process-wide switches (theme,
// render mode, rounded look) are applied once the loop has ended.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw/frame.h"
#include "draw/rounded.h"
#include "shell/decimal.h"
#include "shell/diagnostics.h"
#include "shell/options.h"
#include "shell/theme.h"

namespace {

// The application whose usage text accompanies a usage error.
struct UsageContext {
    std::string name;
    std::string help_line;
    std::vector<std::string> log_columns;
};

// Holds nothing until parse_common_options fills it, so a usage_error raised earlier would print
// an empty program name and no help line.
UsageContext& usage_context() {
    static UsageContext context;
    return context;
}

bool is(const char* argument, const char* text) {
    return std::strcmp(argument, text) == 0;
}

// A name ending in "=" matches as a prefix, the others only as a whole: "--port=" accepts
// "--port=80" but not "--port", and "--port" accepts nothing longer.
bool accepted_by_app(std::string_view argument, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [argument](const std::string& name) {
        if (!name.empty() && name.back() == '=') return argument.starts_with(name);
        return name == argument;
    });
}

// An option word ("--...") that neither the common grammar nor the application knows.
bool unknown_option(std::string_view argument, const AppDescription& app) {
    // Only words starting with "--" can be unknown. "-x" or a plain file name passes on to the
    // application unjudged.
    return argument.starts_with("--") && !accepted_by_app(argument, app.app_option_names);
}

// geometry

constexpr int min_width = 200;
constexpr int max_width = 7680;
constexpr int min_height = 150;
constexpr int max_height = 4320;

// "WxH" as "%dx%d" with nothing after the height, both inside the window limits.
bool parse_geometry(const char* text, int& width, int& height) {
    // For "800x600" the first scan stops on the 'x', p++ steps over it, and the second scan must
    // end on the terminator. "800x600x" therefore fails, while "800x 600" passes because the scan
    // skips white space before a number.
    const char* p = text;
    int w = 0;
    int h = 0;
    if (!scan_int_saturating(p, w) || *p++ != 'x' || !scan_int_saturating(p, h) || *p != '\0')
        return false;
    // Both limits are inclusive. A number beyond int arrives saturated, so "99999999999x600" gives
    // INT_MAX for the width and is turned down here.
    if (w < min_width || w > max_width || h < min_height || h > max_height) return false;
    // The results are stored only once both numbers have passed, so a refused text leaves the
    // caller's size as it was.
    width = w;
    height = h;
    return true;
}

// themes

// Standard output is flushed only to keep it ahead of the error; the program
// entry checks it when the run ends.
void flush_before_error() {
    (void)std::fflush(stdout);
}

int unknown_theme(const std::string& name) {
    flush_before_error();
    print_diagnostic("error: unknown theme '" + name + "'");
    list_themes(stderr);
    return parse_usage_error;
}

// Sets both options.theme and the process-wide current_theme at once, so with several --theme
// options the last one wins. The style that goes with the theme waits for finish_parse.
int select_theme(const std::string& name, CommonOptions& options) {
    options.theme = find_theme(name);
    if (!options.theme) return unknown_theme(name);
    current_theme = options.theme;
    return parse_continue;
}

// A bare "--theme" at the end, or before another option, asks for the list.
int theme_option(const char* argument, int& index, int argc, char** argv, CommonOptions& options) {
    // names_option has already matched, so a word that is not exactly "--theme" has '=' right
    // after the name and the offset stays inside the string.
    if (!is(argument, "--theme")) return select_theme(argument + std::strlen("--theme="), options);
    // The bounds test comes first because the second half reads argv[index + 1]. Unlike
    // option_value, this rule does not take a following "--" word as the value.
    if (index + 1 >= argc || std::string_view(argv[index + 1]).starts_with("--")) {
        list_themes(stdout);
        return parse_done;
    }
    // Moving index onto the name keeps the loop in parse_common_options from reading it again as
    // an argument of its own.
    return select_theme(argv[++index], options);
}

// valued options

int geometry_option(const char* argument, int& index, int argc, char** argv,
                    CommonOptions& options) {
    std::optional<std::string> value = option_value(argument, index, argc, argv);
    if (!value) return usage_error("--geometry needs WxH");
    if (!parse_geometry(value->c_str(), options.window_width, options.window_height))
        return usage_error("invalid --geometry '" + *value + "' (want WxH, 200x150..7680x4320)");
    return parse_continue;
}

int screenshot_option(const char* argument, int& index, int argc, char** argv,
                      CommonOptions& options) {
    // An empty value is refused as well as a missing one, which covers both "--screenshot=" and an
    // empty next word.
    std::optional<std::string> value = option_value(argument, index, argc, argv);
    if (!value || value->empty()) return usage_error("--screenshot needs a file");
    options.screenshot_path = *value;
    return parse_continue;
}

int logging_option(const char* argument, int& index, int argc, char** argv,
                   const AppDescription& app, CommonOptions& options) {
    // Support is tested before the value is fetched, so an application without log columns gets
    // this message whether or not a file follows.
    if (app.log_columns.empty()) return usage_error("--logging not supported by this app");
    std::optional<std::string> value = option_value(argument, index, argc, argv);
    if (!value || value->empty()) return usage_error("--logging needs a file");
    options.logging_path = *value;
    return parse_continue;
}

int interval_option(const char* argument, int& index, int argc, char** argv,
                    const AppDescription& app, CommonOptions& options) {
    if (app.log_columns.empty())
        return usage_error("--interval not supported by this app (logging is N/A, see README)");
    std::optional<std::string> value = option_value(argument, index, argc, argv);
    if (!value) return usage_error("--interval needs seconds");
    // Any number > 0, "inf" included: the sampler saturates its deadline.
    if (!parse_seconds(*value, HUGE_VAL, options.interval_seconds))
        return usage_error("invalid --interval '" + *value + "' (must be a number > 0)");
    return parse_continue;
}

int render_mode_option(const char* argument, int& index, int argc, char** argv,
                       CommonOptions& options) {
    std::optional<std::string> value = option_value(argument, index, argc, argv);
    if (!value || value->empty())
        return usage_error("--render-mode needs immediate|dirty|retained");
    // The word is only checked here and kept as text. store_render_mode picks the mode later, with
    // "retained" and "prerender" both ending as RenderMode::retained.
    if (*value != "immediate" && *value != "dirty" && *value != "retained" && *value != "prerender")
        return usage_error("invalid --render-mode '" + *value +
                           "' (want immediate|dirty|retained)");
    options.render_mode_text = *value;
    return parse_continue;
}

// One argument other than "--logic"; may consume the next one as its value.
int parse_argument(int& index, int argc, char** argv, const AppDescription& app,
                   CommonOptions& options) {
    // The handlers return parse_continue to go on; parse_done or parse_usage_error ends the whole
    // parse. Since words are handled in order, "--help" after a faulty option is never reached.
    const char* argument = argv[index];
    if (is(argument, "--help") || is(argument, "-h")) {
        std::printf("%s", common_usage_text(app.name, app.help_line, app.log_columns).c_str());
        return parse_done;
    }
    if (is(argument, "--version")) {
        std::printf("%s %s\n", app.name.c_str(), app.version.c_str());
        return parse_done;
    }
    if (names_option(argument, "--theme"))
        return theme_option(argument, index, argc, argv, options);
    if (names_option(argument, "--geometry"))
        return geometry_option(argument, index, argc, argv, options);
    if (is(argument, "--fullscreen")) {
        options.fullscreen = true;
        return parse_continue;
    }
    if (names_option(argument, "--screenshot"))
        return screenshot_option(argument, index, argc, argv, options);
    if (is(argument, "--verbose") || is(argument, "--quiet")) {
        // One field holds both switches, so the later of --verbose and --quiet decides.
        options.verbosity = is(argument, "--verbose") ? 1 : -1;
        return parse_continue;
    }
    if (names_option(argument, "--logging"))
        return logging_option(argument, index, argc, argv, app, options);
    if (names_option(argument, "--interval"))
        return interval_option(argument, index, argc, argv, app, options);
    if (is(argument, "--prerender")) {
        options.prerender = true;
        return parse_continue;
    }
    if (names_option(argument, "--render-mode"))
        return render_mode_option(argument, index, argc, argv, options);
    // This test has to follow every common rule, because app_option_names is the only list it
    // consults and a common option placed after it would be reported as unknown.
    if (unknown_option(argument, app))
        return usage_error(std::string("unknown option ") + argument);
    // An application option and its separate value arrive here as two words on two passes, so a
    // value spelled like a common option is taken by the common rule instead.
    options.app_args.emplace_back(argument);
    return parse_continue;
}

// A mode named on the command line always wins over QUILLKIT_RENDER_MODE;
// without one the accessor keeps what it read from the variable.
void store_render_mode(const CommonOptions& options) {
    const std::string& text = options.render_mode_text;
    if (text.empty() && !options.prerender) return;
    // --prerender overrides --render-mode whatever their order: "--prerender --render-mode dirty"
    // ends as retained.
    RenderMode mode = RenderMode::retained;
    if (!options.prerender && text == "immediate") mode = RenderMode::immediate;
    if (!options.prerender && text == "dirty") mode = RenderMode::dirty;
    render_mode() = mode;
}

int finish_parse(CommonOptions& options) {
    // An unknown --theme has already ended the parse, so a null theme means none was chosen. An
    // empty variable counts as unset, but an unknown name in it is a usage error just as on the
    // command line.
    if (!options.theme) {
        const char* name = std::getenv("QUILLKIT_THEME");
        if (name && *name && select_theme(name, options) != parse_continue)
            return parse_usage_error;
    }
    store_render_mode(options);
    // options.theme can still be null here, when neither the command line nor the variable named a
    // theme.
    apply_theme_style(options.theme);
    return parse_continue;
}

} // namespace

CommonOptions& common_options() {
    static CommonOptions options;
    return options;
}

// Fields of options that no argument touches keep their values, and app_args is appended to, so
// the caller should pass a fresh object for a fresh parse.
int parse_common_options(int argc, char** argv, const AppDescription& app, CommonOptions& options) {
    // Has to precede the loop: the option handlers report through usage_error, which takes the
    // program name and log columns from this copy.
    usage_context() = UsageContext{app.name, app.help_line, app.log_columns};
    for (int index = 1; index < argc; ++index) {
        if (is(argv[index], "--logic")) {
            // "--logic" itself and all that follows go to the application unread, so a "--help"
            // after it is not answered here. The break still leads to finish_parse, so theme and
            // render mode are settled as usual.
            options.app_args.insert(options.app_args.end(), argv + index, argv + argc);
            break;
        }
        // A handler that takes the next word leaves index on it, and the loop's own increment then
        // moves past it.
        int result = parse_argument(index, argc, argv, app, options);
        // Returning here skips finish_parse, so after --help, --version or an error the render
        // mode and theme style stay unset by this parse.
        if (result != parse_continue) return result;
    }
    return finish_parse(options);
}

std::string common_usage_text(const std::string& app_name, const std::string& help_line,
                              const std::vector<std::string>& log_columns) {
    std::string text = "usage: " + app_name + " [common options] [app options]\n";
    if (!help_line.empty()) text += help_line + "\n";
    text += "common options:\n"
            "  --help                 show this help and exit 0 (no GUI)\n"
            "  --version              print app name + version and exit 0\n"
            "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
            "  --theme=<name>         same; QUILLKIT_THEME env fallback, CLI wins\n"
            "  --geometry WxH         window size, 200x150..7680x4320\n"
            "  --fullscreen           fullscreen window\n"
            "  --screenshot FILE.png  capture own window after settle, then exit\n"
            "  --verbose / --quiet    log verbosity\n"
            "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
            "                         QUILLKIT_RENDER_MODE env fallback)\n"
            "  --prerender            retained + warm caches on first frame\n";
    if (log_columns.empty()) {
        text += "  --logging/--interval   not supported by this app: one-shot file/content\n"
                "operation, no sampled state (see README)\n";
        return text;
    }
    text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    // Spells out the header with the application's own columns: for "cpu" and "mem" the line reads
    // "timestamp,app,event,cpu,mem)".
    for (const std::string& column : log_columns) text += "," + column;
    text += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return text;
}

// Returns parse_usage_error itself so that a handler can report and leave in one statement.
// Message and usage text go out as a single string.
int usage_error(const std::string& message) {
    const UsageContext& app = usage_context();
    flush_before_error();
    write_diagnostic("error: " + message + "\n" +
                     common_usage_text(app.name, app.help_line, app.log_columns));
    return parse_usage_error;
}

bool names_option(std::string_view word, std::string_view name) {
    // The length test guards the index and accepts the bare name. "--themes" fails against
    // "--theme" because the character after the name is 's', not '='.
    return word.starts_with(name) && (word.size() == name.size() || word[name.size()] == '=');
}

std::optional<std::string> option_value(std::string_view word, std::optional<std::string_view> next,
                                        bool& next_taken) {
    next_taken = false;
    // The split is at the first '=', so "--logging=a=b.csv" yields "a=b.csv". "--logging=" yields
    // an empty string rather than nullopt, leaving each caller to decide whether empty is allowed.
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos)
        return std::string(word.substr(equals + 1));
    if (!next) return std::nullopt;
    next_taken = true;
    // The next word is taken whatever it looks like, so "--geometry --quiet" gives "--quiet" as
    // the value.
    return std::string(*next);
}

// Adapts the rule above to argv: index advances only when the value was a separate word, and for
// the last argument next stays empty, which gives nullopt unless the word holds '='.
std::optional<std::string> option_value(const char* argument, int& index, int argc, char** argv) {
    bool next_taken = false;
    std::optional<std::string_view> next;
    if (index + 1 < argc) next = argv[index + 1];
    std::optional<std::string> value = option_value(argument, next, next_taken);
    if (next_taken) ++index;
    return value;
}
