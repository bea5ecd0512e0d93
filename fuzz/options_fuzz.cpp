// The command line as fdcensus reads it: the common option parser with the
// application's description, then the census words the way the program
// routes them (a plain census, "--logic run WORDS", "--logic selftest")
// through the console options and the census options.
//
// Input: the arguments after the program name (at most 64), separated by
// NUL bytes; an input without a NUL is split at newlines, so seeds can be
// plain lines.
//
// Nothing here may write a file: the console options open the log named by
// --logging, so every such word (and the value after a bare one) is dropped
// before they see the words, and --screenshot only ever reaches the parsers,
// which store it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/census_words.h"
#include "app/console_probes.h"
#include "app/report/census_report.h"
#include "app/watch/watch.h"
#include "draw/frame.h"
#include "draw/rounded.h"
#include "fuzz/fuzz_support.h"
#include "shell/decimal.h"
#include "shell/options.h"
#include "shell/theme.h"

namespace {

constexpr std::size_t max_words = 64;

using Words = std::vector<std::string>;

Words split_words(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    const char separator = input.find('\0') != std::string::npos ? '\0' : '\n';
    // A final separator ends the last word; it does not start an empty one.
    if (!input.empty() && input.back() == separator) input.pop_back();
    Words words;
    if (input.empty()) return words;
    for (std::size_t start = 0; start <= input.size() && words.size() < max_words;) {
        const std::size_t end = std::min(input.find(separator, start), input.size());
        words.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The program-wide state a parse leaves behind, as it was before the first.
struct ProgramState {
    RenderMode mode;
    RoundedStyle style;
};

ProgramState& initial_state() {
    static ProgramState state{render_mode(), rounded_style()};
    return state;
}

void reset_program_state() {
    common_options() = CommonOptions{};
    current_theme = nullptr;
    render_mode() = initial_state().mode;
    rounded_style() = initial_state().style;
}

// value is a whole word or what follows the first '=' of one.
bool from_input(const std::string& value, const Words& words) {
    return std::any_of(words.begin(), words.end(), [&value](const std::string& word) {
        const std::size_t equals = word.find('=');
        return word == value || (equals != std::string::npos && word.substr(equals + 1) == value);
    });
}

bool is_subsequence(const Words& part, const Words& whole) {
    auto at = whole.begin();
    for (const std::string& word : part) {
        at = std::find(at, whole.end(), word);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

bool accepted_by_app(const std::string& word, const AppDescription& app) {
    return std::any_of(
        app.app_option_names.begin(), app.app_option_names.end(), [&word](const std::string& name) {
            return name.back() == '=' ? std::string_view(word).starts_with(name) : word == name;
        });
}

// app_args: input words in order; before "--logic" only the application's
// own option words, from "--logic" on the input's last words unread.
void check_app_args(const Words& args, const Words& words, const AppDescription& app) {
    FUZZ_REQUIRE(is_subsequence(args, words));
    const auto logic = std::find(args.begin(), args.end(), "--logic");
    for (auto word = args.begin(); word != logic; ++word)
        FUZZ_REQUIRE(!std::string_view(*word).starts_with("--") || accepted_by_app(*word, app));
    const auto tail = static_cast<std::size_t>(args.end() - logic);
    FUZZ_REQUIRE(tail <= words.size() && std::equal(logic, args.end(), words.end() - tail));
}

void check_common_record(const CommonOptions& options, const Words& words,
                         const AppDescription& app) {
    if (options.window_width != 0 || options.window_height != 0) {
        FUZZ_REQUIRE(options.window_width >= 200 && options.window_width <= 7680);
        FUZZ_REQUIRE(options.window_height >= 150 && options.window_height <= 4320);
    }
    FUZZ_REQUIRE(options.interval_seconds > 0);
    FUZZ_REQUIRE(options.verbosity >= -1 && options.verbosity <= 1);
    FUZZ_REQUIRE(options.theme == current_theme);
    FUZZ_REQUIRE(!options.theme || find_theme(options.theme->key) == options.theme);
    const std::string& mode = options.render_mode_text;
    FUZZ_REQUIRE(mode.empty() || mode == "immediate" || mode == "dirty" || mode == "retained" ||
                 mode == "prerender");
    for (const std::string* value :
         {&options.screenshot_path, &options.logging_path, &options.render_mode_text})
        FUZZ_REQUIRE(value->empty() || from_input(*value, words));
    check_app_args(options.app_args, words, app);
}

// The words main() hands to the census, or none when it runs no census.
bool census_words(const Words& args, Words& census) {
    if (args.empty() || args[0] != "--logic") {
        census = args;
        return true;
    }
    if (args.size() >= 2 && args[1] == "run") {
        census.assign(args.begin() + 2, args.end());
        return true;
    }
    if (args.size() >= 2 && args[1] == "selftest") {
        census = {"--selftest"};
        return true;
    }
    return false;
}

Words without_logging(const Words& words) {
    Words kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!std::string_view(words[i]).starts_with("--logging")) {
            kept.push_back(words[i]);
        } else if (words[i] == "--logging") {
            ++i;
        }
    }
    return kept;
}

bool is_console_option(const std::string& word) {
    for (const char* name :
         {"--interval", "--logging", "--theme", "--geometry", "--fullscreen", "--screenshot"})
        if (word == name || std::string_view(word).starts_with(std::string(name) + "="))
            return true;
    return word == "--verbose" || word == "--quiet" || word == "--help" || word == "-h" ||
           word == "--version";
}

void check_census(const Words& census) {
    Words words = without_logging(census);
    const Words given = words;
    CensusReport report;
    if (handle_console_options(words, report)) {
        // Answered: help or version on stdout, or an error and status 2.
        FUZZ_REQUIRE(report.exit_code == 0 || report.exit_code == 2);
        FUZZ_REQUIRE(report.exit_code == 0 ? !report.out_lines.empty() : !report.err_lines.empty());
        return;
    }
    // Left over: input words without a console option among them; without a
    // log nothing can have been lost, and only --verbose adds a line.
    FUZZ_REQUIRE(report.exit_code == 0 && report.out_lines.empty());
    FUZZ_REQUIRE(report.err_lines.size() <= 1);
    FUZZ_REQUIRE(is_subsequence(words, given));
    FUZZ_REQUIRE(std::none_of(words.begin(), words.end(), is_console_option));

    CensusOptions options;
    const std::size_t errors = report.err_lines.size();
    if (parse_census_options(words, options, report)) {
        FUZZ_REQUIRE(report.exit_code == 0 && report.err_lines.size() == errors);
        // A watch never runs faster than its shortest interval, nor forever by accident.
        FUZZ_REQUIRE(options.watch_seconds == 0 ||
                     (options.watch_seconds >= shortest_watch_seconds &&
                      std::isfinite(options.watch_seconds)));
        FUZZ_REQUIRE(options.rounds >= 0);
    } else {
        FUZZ_REQUIRE(report.exit_code == 2 && report.err_lines.size() == errors + 1);
        // A word the census does not know, a known word with a bad value, or
        // --catch, which counts over a watch's rounds, without a watch.
        const std::string_view refusal = report.err_lines.back();
        FUZZ_REQUIRE(refusal.starts_with("fdcensus: unknown option ") ||
                     refusal.starts_with("fdcensus: invalid --") ||
                     (refusal == "fdcensus: --catch needs --watch" &&
                      std::find(words.begin(), words.end(), "--catch") != words.end()));
    }
}

// atoi's reading with the result clamped to int, the way strtoll gives it.
void check_saturating_int(const std::string& word) {
    const long long expected =
        std::clamp<long long>(std::strtoll(word.c_str(), nullptr, 10), INT_MIN, INT_MAX);
    FUZZ_REQUIRE(to_int_saturating(word.c_str()) == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Help, theme lists and usage errors are printed by the parsers. glibc's
    // standard streams are variables that may be assigned; descriptors 1 and
    // 2 stay for libFuzzer's and the sanitizers' reports.
    static FILE* null_stream = std::fopen("/dev/null", "w");
    stdout = stderr = null_stream;
    // The environment's fallbacks would make a run depend on the caller's shell.
    for (const char* name : {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_ROUNDED"})
        unsetenv(name);
    initial_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const AppDescription app = app_description();
    const Words words = split_words(data, size);
    Words argument_words = words;
    argument_words.insert(argument_words.begin(), "fdcensus");
    std::vector<char*> argv;
    for (std::string& word : argument_words) argv.push_back(word.data());
    argv.push_back(nullptr);

    reset_program_state();
    CommonOptions& options = common_options();
    const int result =
        parse_common_options(static_cast<int>(argument_words.size()), argv.data(), app, options);
    FUZZ_REQUIRE(result == parse_continue || result == parse_done || result == parse_usage_error);
    if (result == parse_continue) {
        check_common_record(options, words, app);
        Words census;
        if (census_words(options.app_args, census)) check_census(census);
    }
    for (const std::string& word : words) check_saturating_int(word);
    return 0;
}
