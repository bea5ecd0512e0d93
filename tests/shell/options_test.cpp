// The common option grammar. Each parse runs in a forked child: the parser
// prints on the standard streams and sets process-wide switches (theme,
// render mode, rounded look), so every case starts from a fresh process with
// its streams captured in files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "draw/frame.h"
#include "draw/rounded.h"
#include "shell/options.h"
#include "shell/theme.h"
#include "tests/support/expected_texts.h"
#include "tests/support/run.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Describes an app that has options and log columns of its own. An option that takes an inline
// value is listed a second time with "=" at the end, so "--top=7" is passed on while "--topx" is
// reported as unknown. The two columns at the end are what make --logging and --interval
// available.
AppDescription fdcensus_app() {
    return AppDescription{
        "fdcensus",
        "1.0.0",
        "app options: --logic --selftest --top --warn --kinds --limits --json --prometheus "
        "--output --watch --rounds --scan --states --owner --cmdline --user --name --pid --group "
        "--sort --catch (common options come first; --logic ... is verbatim)",
        {"--logic",  "--logic=", "--selftest", "--selftest=", "--top",        "--top=",   "--warn",
         "--warn=",  "--kinds",  "--limits",   "--json",      "--prometheus", "--output", "--watch",
         "--rounds", "--scan",   "--states",   "--owner",     "--cmdline",    "--user",   "--name",
         "--pid",    "--group",  "--sort",     "--catch"},
        {"tcp_sockets", "udp_sockets"},
    };
}

// The opposite case: no help line, no options of its own and no log columns. The empty column list
// alone makes the parser turn down --logging and --interval.
AppDescription app_without_logging() {
    return AppDescription{"viewer", "2.1", "", {}, {}};
}

// With no log columns the two logging options are replaced by a note, and with an empty help line
// the usage ends there.
const std::string viewer_usage =
    "usage: viewer [common options] [app options]\n" + common_options_block() +
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

// list_themes writes to a stream, so a temporary file turns its output into a string. On failure
// the returned text matches no real list, so the comparisons that use it fail visibly.
std::string theme_list() {
    FILE* stream = std::tmpfile();
    if (!stream) return "tmpfile failed";
    list_themes(stream);
    // After writing, the position equals the number of bytes written, which gives the size of the
    // buffer.
    std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
    // Besides going back to the start, this is the repositioning C requires between writing to a
    // stream and reading from it.
    std::rewind(stream);
    text.resize(std::fread(text.data(), 1, text.size(), stream));
    std::fclose(stream);
    return text;
}

// Everything the parse left behind that differs from a fresh process, as
// space-separated items in a fixed order; empty when nothing changed.
std::string summarize(const CommonOptions& options) {
    std::string summary;
    // Puts a space between items but none at either end, so an unchanged state gives an empty
    // string.
    auto add = [&summary](const std::string& item) {
        if (!summary.empty()) summary += ' ';
        summary += item;
    };
    if (options.theme) add(std::string("theme=") + options.theme->key);
    // Reported apart from the option because the two can differ: after "--theme nord --theme
    // GitHub-Dark" the parse fails with nord current but no theme in the options.
    if (current_theme) add(std::string("current=") + current_theme->key);
    // Zero means no size was given; if either number is set, both are shown.
    if (options.window_width || options.window_height)
        add("geometry=" + std::to_string(options.window_width) + "x" +
            std::to_string(options.window_height));
    if (options.fullscreen) add("fullscreen");
    if (!options.screenshot_path.empty()) add("screenshot=" + options.screenshot_path);
    if (options.verbosity) add("verbosity=" + std::to_string(options.verbosity));
    if (!options.logging_path.empty()) add("logging=" + options.logging_path);
    // 5 is the default, so giving --interval 5 would leave no trace here. The exact comparison
    // works because 5 has an exact floating-point value.
    if (options.interval_seconds != 5.0) {
        char text[64];
        // %g gives the short form the tables expect: "1e1" shows as 10, 0.25 as 0.25 and infinity
        // as inf.
        std::snprintf(text, sizeof text, "interval=%g", options.interval_seconds);
        add(text);
    }
    if (!options.render_mode_text.empty()) add("mode_text=" + options.render_mode_text);
    if (options.prerender) add("prerender");
    // Only these two modes are named. In any other mode no item appears, so in the tables a
    // missing "mode=" means neither immediate nor dirty.
    if (render_mode() == RenderMode::immediate) add("mode=immediate");
    if (render_mode() == RenderMode::dirty) add("mode=dirty");
    if (rounded_style().enabled) add("rounded");
    // The brackets show where each argument begins and ends, so an empty one or one with a space
    // cannot be mistaken for something else.
    for (const std::string& argument : options.app_args) add("[" + argument + "]");
    return summary;
}

struct Outcome {
    // Keeps this value when the child fails and no result can be read.
    int result = -1;
    std::string out;
    std::string err;
    std::string state; // summarize() in the child after the parse
};

// Points a standard stream at a file, and is called in the child only. A failure ends the child
// with 99, which parse reports as a failed child instead of comparing empty output.
void redirect(int fd, const std::string& path) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, fd) < 0) _exit(99);
    close(file);
}

// The child's half of parse. It leaves three files in dir: "out" and "err" with the captured
// streams, and "state" with the result on the first line and the summary after it. It must not
// return, or the child would go on running the parent's tests.
[[noreturn]] void parse_in_child(const std::vector<std::string>& args, const Environment& env,
                                 const AppDescription& app, const std::string& dir) {
    redirect(STDOUT_FILENO, dir + "/out");
    redirect(STDERR_FILENO, dir + "/err");
    // Variables set by whoever runs the suite would change the results, so they are removed before
    // the case's own are set.
    for (const char* name : {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_ROUNDED"})
        unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The first entry stands for the program name, whichever app is described.
    std::vector<std::string> storage{"fdcensus"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once storage is complete, since adding to it later could move
    // the strings and leave them dangling.
    for (std::string& argument : storage) argv.push_back(argument.data());
    // The usual null at the end of argv; it is not part of the count passed to the parser.
    argv.push_back(nullptr);
    CommonOptions options;
    int result = parse_common_options(static_cast<int>(storage.size()), argv.data(), app, options);
    // _exit does not flush stdio, so without this the parser's buffered output would never reach
    // the files.
    std::fflush(nullptr);
    FILE* state = std::fopen((dir + "/state").c_str(), "w");
    if (!state) _exit(98);
    std::fprintf(state, "%d\n%s", result, summarize(options).c_str());
    std::fclose(state);
    // Leaves without running exit handlers or destructors of objects the child shares by copy with
    // the test process.
    _exit(0);
}

// Runs one parse in a forked child and gathers what it left behind. The child writes to files in a
// temporary directory, and the parent waits for it before reading them, so the texts are complete
// and no process-wide setting leaks from one case to the next.
Outcome parse(const std::vector<std::string>& args, const Environment& env = {},
              const AppDescription& app = fdcensus_app()) {
    TempDir dir;
    // Text still buffered at the fork would be copied into the child, whose own flush would then
    // put it into the captured output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) parse_in_child(args, env, app, dir.path);
    Outcome outcome;
    int status = 0;
    // Covers a failed fork, a failed wait, death by a signal and a non-zero exit code such as 98
    // or 99.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded here and an outcome with result -1 goes back.
        ADD_FAILURE() << "parse child failed, status " << status;
        return outcome;
    }
    outcome.out = read_file(dir.path + "/out");
    outcome.err = read_file(dir.path + "/err");
    std::string state = read_file(dir.path + "/state");
    // Only the first newline separates result from summary. With nothing changed the file ends
    // right after it, and the substring from there is empty.
    size_t newline = state.find('\n');
    outcome.result = std::atoi(state.substr(0, newline).c_str());
    outcome.state = state.substr(newline + 1);
    return outcome;
}

// Labels a failing row the way a shell command would look. The quotes make empty arguments and
// stray spaces visible.
std::string trace(const std::vector<std::string>& args, const Environment& env = {}) {
    std::string text;
    for (const auto& [name, value] : env) text += name + "='" + value + "' ";
    for (const std::string& argument : args) text += "'" + argument + "' ";
    return text;
}

TEST(CommonOptions, AcceptedArguments) {
    struct Row {
        std::vector<std::string> args;
        std::string state;
    };
    // Each geometry number may have leading spaces, a plus sign or leading zeros, and both size
    // limits are inclusive. An option that needs a value takes the next argument even if it looks
    // like an option, as in "--screenshot --quiet". Of --verbose and --quiet the later wins.
    // Common options are still recognised after app options, but from --logic on everything is
    // passed through untouched, even --help.
    const Row rows[] = {
        {{}, ""},
        {{"--geometry", "7680x4320"}, "geometry=7680x4320"},
        {{"--geometry=200x150"}, "geometry=200x150"},
        {{"--geometry", " 800x 600"}, "geometry=800x600"},
        {{"--geometry", "+800x+600"}, "geometry=800x600"},
        {{"--geometry", "000800x0600"}, "geometry=800x600"},
        {{"--fullscreen"}, "fullscreen"},
        {{"--screenshot", "shot.png"}, "screenshot=shot.png"},
        {{"--screenshot", "--quiet"}, "screenshot=--quiet"},
        {{"--screenshot=a=b.png"}, "screenshot=a=b.png"},
        {{"--verbose"}, "verbosity=1"},
        {{"--verbose", "--quiet"}, "verbosity=-1"},
        {{"--quiet", "--verbose"}, "verbosity=1"},
        {{"--logging", "out/log.csv"}, "logging=out/log.csv"},
        {{"--logging=-"}, "logging=-"},
        {{"--interval", "0.5"}, "interval=0.5"},
        {{"--interval=0.25"}, "interval=0.25"},
        {{"--interval", "1e1"}, "interval=10"},
        {{"--interval", "inf"}, "interval=inf"},
        {{"--top=7"}, "[--top=7]"},
        {{"--top", "7", "--warn=3", "-x", "word", "--selftest"},
         "[--top] [7] [--warn=3] [-x] [word] [--selftest]"},
        {{"--logic=mock"}, "[--logic=mock]"},
        {{"--top", "3", "--logic", "run", "--theme", "nord"},
         "[--top] [3] [--logic] [run] [--theme] [nord]"},
        {{"--logic", "--help", "--geometry", "1x1", "--", "--logic"},
         "[--logic] [--help] [--geometry] [1x1] [--] [--logic]"},
        {{"--geometry", "800x600", "--top", "3", "--quiet"},
         "geometry=800x600 verbosity=-1 [--top] [3]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trace(row.args));
        Outcome outcome = parse(row.args);
        EXPECT_EQ(outcome.result, parse_continue);
        EXPECT_EQ(outcome.state, row.state);
        // An accepted command line prints nothing on either stream.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(CommonOptions, UsageErrors) {
    // Starts with the closing quote, so a row only adds the rejected text in front of it.
    const std::string bad_geometry = "' (want WxH, 200x150..7680x4320)";
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // One step outside each size limit is refused, as is anything after the second number, even a
    // space. The large numbers are chosen to land inside the limits if cut to 32 bits: 4294968096
    // is 2^32 + 800 and 4294967446 is 2^32 + 150. An empty inline value counts as missing for
    // --screenshot, --logging and --render-mode, but as an invalid value for --geometry and
    // --interval.
    const Row rows[] = {
        {{"--geometry"}, "--geometry needs WxH"},
        {{"--geometry", "199x150"}, "invalid --geometry '199x150" + bad_geometry},
        {{"--geometry", "200x149"}, "invalid --geometry '200x149" + bad_geometry},
        {{"--geometry", "7681x4320"}, "invalid --geometry '7681x4320" + bad_geometry},
        {{"--geometry", "7680x4321"}, "invalid --geometry '7680x4321" + bad_geometry},
        {{"--geometry", "800x600x"}, "invalid --geometry '800x600x" + bad_geometry},
        {{"--geometry", "800X600"}, "invalid --geometry '800X600" + bad_geometry},
        {{"--geometry", "800x600 "}, "invalid --geometry '800x600 " + bad_geometry},
        {{"--geometry", "800 x600"}, "invalid --geometry '800 x600" + bad_geometry},
        {{"--geometry", "800x"}, "invalid --geometry '800x" + bad_geometry},
        {{"--geometry", "x600"}, "invalid --geometry 'x600" + bad_geometry},
        {{"--geometry", "-800x600"}, "invalid --geometry '-800x600" + bad_geometry},
        {{"--geometry="}, "invalid --geometry '" + bad_geometry},
        // Beyond the int range: rejected, never wrapped into the window limits.
        {{"--geometry", "4294968096x600"}, "invalid --geometry '4294968096x600" + bad_geometry},
        {{"--geometry", "800x4294967446"}, "invalid --geometry '800x4294967446" + bad_geometry},
        {{"--geometry", "-4294966496x600"}, "invalid --geometry '-4294966496x600" + bad_geometry},
        {{"--geometry", "99999999999999999999999x600"},
         "invalid --geometry '99999999999999999999999x600" + bad_geometry},
        // The first error ends the parse: no help after it.
        {{"--geometry", "1x1", "--help"}, "invalid --geometry '1x1" + bad_geometry},
        {{"--screenshot"}, "--screenshot needs a file"},
        {{"--screenshot="}, "--screenshot needs a file"},
        {{"--logging"}, "--logging needs a file"},
        {{"--logging="}, "--logging needs a file"},
        {{"--interval"}, "--interval needs seconds"},
        {{"--interval="}, "invalid --interval '' (must be a number > 0)"},
        {{"--interval", "0"}, "invalid --interval '0' (must be a number > 0)"},
        {{"--interval", "-1"}, "invalid --interval '-1' (must be a number > 0)"},
        {{"--interval", "5s"}, "invalid --interval '5s' (must be a number > 0)"},
        {{"--interval", "nan"}, "invalid --interval 'nan' (must be a number > 0)"},
        {{"--interval", "-inf"}, "invalid --interval '-inf' (must be a number > 0)"},
        {{"--render-mode"}, "--render-mode needs immediate|dirty|retained"},
        {{"--render-mode="}, "--render-mode needs immediate|dirty|retained"},
        {{"--render-mode", "Dirty"},
         "invalid --render-mode 'Dirty' (want immediate|dirty|retained)"},
        {{"--render-mode=fast"}, "invalid --render-mode 'fast' (want immediate|dirty|retained)"},
        {{"--topx"}, "unknown option --topx"},
        {{"--"}, "unknown option --"},
        {{"--fullscreen=1"}, "unknown option --fullscreen=1"},
        {{"--themes"}, "unknown option --themes"},
        {{"--top", "3", "--bogus", "--version"}, "unknown option --bogus"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trace(row.args));
        Outcome outcome = parse(row.args);
        EXPECT_EQ(outcome.result, parse_usage_error);
        // Also proves that a --help or --version after the error was not acted on, since their
        // text would be here.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "error: " + row.message + "\n" + fdcensus_usage_text());
    }
}

TEST(CommonOptions, LoggingNeedsLogColumns) {
    // The bare --logging row fixes the order of the checks: lack of support is reported before the
    // missing file name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"--logging", "x.csv"}, "--logging not supported by this app"},
        {{"--logging"}, "--logging not supported by this app"},
        {{"--interval=5"}, "--interval not supported by this app (logging is N/A, see README)"},
    };
    for (const auto& [args, message] : rows) {
        SCOPED_TRACE(trace(args));
        Outcome outcome = parse(args, {}, app_without_logging());
        EXPECT_EQ(outcome.result, parse_usage_error);
        EXPECT_EQ(outcome.err, "error: " + message + "\n" + viewer_usage);
    }
}

TEST(CommonOptions, RenderModeAndPrerender) {
    struct Row {
        std::vector<std::string> args;
        std::string env_mode; // QUILLKIT_RENDER_MODE, empty: unset
        std::string state;
    };
    // The command line beats the environment, and an unknown environment value leaves the default
    // mode without ending the parse. With --prerender neither immediate nor dirty takes effect,
    // whichever comes first, yet the mode text is kept as typed. "--render-mode prerender" has the
    // same effect on the mode but does not set the separate prerender flag. When the option is
    // repeated, the last one counts.
    const Row rows[] = {
        {{}, "", ""},
        {{}, "dirty", "mode=dirty"},
        {{}, "bogus", ""},
        {{"--render-mode", "immediate"}, "dirty", "mode_text=immediate mode=immediate"},
        {{"--render-mode=dirty"}, "", "mode_text=dirty mode=dirty"},
        {{"--render-mode", "retained"}, "immediate", "mode_text=retained"},
        {{"--render-mode", "prerender"}, "immediate", "mode_text=prerender"},
        {{"--render-mode", "dirty", "--prerender"}, "", "mode_text=dirty prerender"},
        {{"--prerender", "--render-mode", "immediate"}, "dirty", "mode_text=immediate prerender"},
        {{"--prerender"}, "immediate", "prerender"},
        {{"--render-mode", "immediate", "--render-mode", "dirty"},
         "",
         "mode_text=dirty mode=dirty"},
    };
    for (const Row& row : rows) {
        Environment env;
        // An empty entry leaves the variable unset instead of setting it to an empty string.
        if (!row.env_mode.empty()) env.emplace_back("QUILLKIT_RENDER_MODE", row.env_mode);
        SCOPED_TRACE(trace(row.args, env));
        Outcome outcome = parse(row.args, env);
        EXPECT_EQ(outcome.result, parse_continue);
        EXPECT_EQ(outcome.state, row.state);
    }
}

TEST(CommonOptions, ThemeSelection) {
    // Taken from the library itself, so the rows need no change when a theme is added. The same
    // text is expected on standard output for a listing and on standard error after an unknown
    // name.
    const std::string list = theme_list();
    struct Row {
        std::vector<std::string> args;
        Environment env;
        int result;
        std::string out;
        std::string err;
        std::string state;
    };
    // A bare --theme, or one followed by an argument starting with "--", prints the list and ends
    // the parse; "-x" is taken as a name. Names must match exactly, including case and spaces. A
    // theme on the command line beats QUILLKIT_THEME, and a bad value there then goes unreported,
    // while an empty one counts as unset. Choosing a theme turns on the rounded look unless
    // QUILLKIT_ROUNDED is off.
    const Row rows[] = {
        {{"--theme"}, {}, parse_done, list, "", ""},
        {{"--theme", "--quiet"}, {}, parse_done, list, "", ""},
        {{"--top", "3", "--theme"}, {}, parse_done, list, "", "[--top] [3]"},
        {{"--theme", "nord"}, {}, parse_continue, "", "", "theme=nord current=nord rounded"},
        {{"--theme=dracula"}, {}, parse_continue, "", "", "theme=dracula current=dracula rounded"},
        {{"--theme", "nord", "--theme", "dracula"},
         {},
         parse_continue,
         "",
         "",
         "theme=dracula current=dracula rounded"},
        {{"--theme", "nord"},
         {{"QUILLKIT_ROUNDED", "off"}},
         parse_continue,
         "",
         "",
         "theme=nord current=nord"},
        {{"--theme="}, {}, parse_usage_error, "", "error: unknown theme ''\n" + list, ""},
        {{"--theme", "Nord"},
         {},
         parse_usage_error,
         "",
         "error: unknown theme 'Nord'\n" + list,
         ""},
        {{"--theme", "nord "},
         {},
         parse_usage_error,
         "",
         "error: unknown theme 'nord '\n" + list,
         ""},
        {{"--theme", "-x"}, {}, parse_usage_error, "", "error: unknown theme '-x'\n" + list, ""},
        {{"--theme", "nord", "--theme", "GitHub-Dark"},
         {},
         parse_usage_error,
         "",
         "error: unknown theme 'GitHub-Dark'\n" + list,
         "current=nord"},
        {{},
         {{"QUILLKIT_THEME", "github-light"}},
         parse_continue,
         "",
         "",
         "theme=github-light current=github-light rounded"},
        {{"--theme", "nord"},
         {{"QUILLKIT_THEME", "bogus"}},
         parse_continue,
         "",
         "",
         "theme=nord current=nord rounded"},
        {{"--theme=nord"},
         {{"QUILLKIT_THEME", "dracula"}},
         parse_continue,
         "",
         "",
         "theme=nord current=nord rounded"},
        {{},
         {{"QUILLKIT_THEME", "bogus"}},
         parse_usage_error,
         "",
         "error: unknown theme 'bogus'\n" + list,
         ""},
        {{"--top", "3"}, {{"QUILLKIT_THEME", ""}}, parse_continue, "", "", "[--top] [3]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trace(row.args, row.env));
        Outcome outcome = parse(row.args, row.env);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, row.err);
        // Checked after errors too, which is how the row with nord followed by an unknown name
        // shows that the first theme stayed current while neither the option nor the rounded look
        // was set.
        EXPECT_EQ(outcome.state, row.state);
    }
}

TEST(CommonOptions, HelpAndVersion) {
    struct Row {
        std::vector<std::string> args;
        AppDescription app;
        std::string out;
    };
    // Whichever of the two comes first ends the parse: --version before --help prints only the
    // version, and the invalid geometry after -h is never looked at.
    const Row rows[] = {
        {{"--help"}, fdcensus_app(), fdcensus_usage_text()},
        {{"-h", "--geometry", "1x1"}, fdcensus_app(), fdcensus_usage_text()},
        {{"--top", "3", "--help"}, fdcensus_app(), fdcensus_usage_text()},
        {{"--help"}, app_without_logging(), viewer_usage},
        {{"--version"}, fdcensus_app(), "fdcensus 1.0.0\n"},
        {{"--version", "--help"}, app_without_logging(), "viewer 2.1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trace(row.args));
        Outcome outcome = parse(row.args, {}, row.app);
        EXPECT_EQ(outcome.result, parse_done);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, "");
    }
}

// Called directly without a child, since the function returns its text. The last call combines an
// empty help line with one log column, showing that the column name is appended to the header in
// the --logging line and that the two parts vary independently.
TEST(CommonUsageText, ExactForBothKindsOfApp) {
    AppDescription app = fdcensus_app();
    EXPECT_EQ(common_usage_text(app.name, app.help_line, app.log_columns), fdcensus_usage_text());
    EXPECT_EQ(common_usage_text("viewer", "", {}), viewer_usage);
    EXPECT_EQ(common_usage_text("one", "", {"a"}),
              "usage: one [common options] [app options]\n" + common_options_block() +
                  "  --logging FILE.csv     CSV log (append; header timestamp,app,event,a)\n"
                  "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n");
}

TEST(OptionValue, InlineOrNextArgument) {
    struct Row {
        std::vector<std::string> args; // args[0] is the option
        // Tells an empty value, as in "--x=", from none at all, which is nullopt.
        std::optional<std::string> value;
        // The index is passed by reference and moves on by one only when the value came from the
        // next argument, so the caller's loop does not see that argument again as an option.
        int index_after;
    };
    // The split is at the first "=", so "--x=a=b" gives "a=b". With "--x=" the value is empty and
    // "next" is left alone. A following "-y" is taken as the value despite its dash; refusing it
    // would be up to the caller.
    const Row rows[] = {
        {{"--x=a=b"}, "a=b", 0}, {{"--x=", "next"}, "", 0},  {{"--x", "-y"}, "-y", 1},
        {{"--x", ""}, "", 1},    {{"--x"}, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trace(row.args));
        std::vector<std::string> storage = row.args;
        std::vector<char*> argv;
        // There is no null at the end here, so the lookup has to stop at the count it is given;
        // the row with "--x" alone depends on that.
        for (std::string& argument : storage) argv.push_back(argument.data());
        int index = 0;
        EXPECT_EQ(option_value(argv[0], index, static_cast<int>(argv.size()), argv.data()),
                  row.value);
        EXPECT_EQ(index, row.index_after);
    }
}

} // namespace
