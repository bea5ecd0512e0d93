// The console front end of the census. The option words are shared with the
// windowed programs of the family, so window-only options are refused here
// instead of being silently ignored; the console options are applied and
// taken out before the census options are parsed.
#include "app/console.h"

#include <csignal>
#include <optional>
#include <string_view>
#include <utility>

#include "app/census_words.h"
#include "app/console_probes.h"
#include "app/report/string_printf.h"
#include "app/totals/socket_totals.h"
#include "shell/console_log.h"
#include "shell/decimal.h"
#include "shell/options.h"
#include "shell/stop_requests.h"

namespace {

constexpr const char* gui_only_options[] = {"--theme", "--geometry", "--fullscreen",
                                            "--screenshot"};
// The console's --interval, as its help has always said: a number > 0, at
// most 1e308 (so never "inf").
constexpr double longest_interval_seconds = 1e308;

// The window-only option named by word, as "--theme" for "--theme=x", or null.
const char* gui_only_option(const std::string& word) {
    for (const char* name : gui_only_options)
        if (names_option(word, name)) return name;
    return nullptr;
}

// The value of the valued option at words[i] ("--name=value", or "--name"
// and the next word, which is taken too); none when no next word follows.
std::optional<std::string> take_value(const std::vector<std::string>& words, std::size_t& i) {
    std::optional<std::string_view> next;
    if (i + 1 < words.size()) next = words[i + 1];
    bool next_taken = false;
    std::optional<std::string> value = option_value(words[i], next, next_taken);
    if (next_taken) ++i;
    return value;
}

enum class ConsoleWord { census, taken, refused };

ConsoleWord refused(CensusReport& report, std::string line) {
    refuse_run(report, std::move(line));
    return ConsoleWord::refused;
}

// --logging FILE, or --logging=FILE, at words[i].
ConsoleWord take_logging(const std::vector<std::string>& words, std::size_t& i,
                         ConsoleChoices& choices, CensusReport& report) {
    const std::optional<std::string> value = take_value(words, i);
    if (!value || value->empty()) return refused(report, "fdcensus: error: --logging needs a file");
    choices.logging_path = *value;
    return ConsoleWord::taken;
}

// --interval SECONDS, or --interval=SECONDS, at words[i].
ConsoleWord take_interval(const std::vector<std::string>& words, std::size_t& i,
                          ConsoleChoices& choices, CensusReport& report) {
    const std::optional<std::string> value = take_value(words, i);
    if (!value) return refused(report, "fdcensus: error: --interval needs a value (seconds > 0)");
    if (!parse_seconds(*value, longest_interval_seconds, choices.interval_seconds))
        return refused(report, string_printf("fdcensus: error: invalid --interval '%s' (want "
                                             "seconds > 0)",
                                             value->c_str()));
    return ConsoleWord::taken;
}

// What words[i] is to the console: a word the census gets, a console option
// taken into choices (its value with it), or a refusal put into report.
ConsoleWord take_console_word(const std::vector<std::string>& words, std::size_t& i,
                              ConsoleChoices& choices, CensusReport& report) {
    const std::string& word = words[i];
    if (const char* name = gui_only_option(word))
        return refused(report, string_printf("fdcensus: error: console-only app: GUI option %s "
                                             "is not supported",
                                             name));
    if (names_option(word, "--logging")) return take_logging(words, i, choices, report);
    if (names_option(word, "--interval")) return take_interval(words, i, choices, report);
    if (word != "--verbose" && word != "--quiet") return ConsoleWord::census;
    choices.verbosity = word == "--verbose" ? 1 : -1;
    return ConsoleWord::taken;
}

void console_help_lines(std::vector<std::string>& lines) {
    app_help_lines(lines);
    lines.push_back("common console options:");
    lines.push_back("  --help                 show this help and exit 0");
    lines.push_back("  --version              print app name + version and exit 0");
    lines.push_back("  --logging FILE.csv     CSV log, append (header "
                    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets)");
    lines.push_back("  --interval SECONDS     logging sample interval (default 5, must be > 0)");
    lines.push_back("  --verbose / --quiet    common-option diagnostics");
}

bool is_help_or_version(const std::string& word) {
    return word == "--help" || word == "-h" || word == "--version";
}

// True when the earliest help or version word among the kept words answered the run.
bool answer_help_or_version(const std::vector<std::string>& kept, CensusReport& report) {
    for (const std::string& word : kept) {
        if (word == "--version") {
            report.out_lines.push_back("fdcensus 0.1.0");
            return true;
        }
        if (word == "--help" || word == "-h") {
            console_help_lines(report.out_lines);
            return true;
        }
    }
    return false;
}

} // namespace

bool take_console_options(std::vector<std::string>& arguments, CensusReport& report,
                          ConsoleChoices& choices) {
    bool help_or_version = false;
    for (const std::string& word : arguments) help_or_version |= is_help_or_version(word);

    choices = {};
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const ConsoleWord taken = take_console_word(arguments, i, choices, report);
        if (taken == ConsoleWord::refused) return true;
        if (taken == ConsoleWord::census) kept.push_back(arguments[i]);
    }
    arguments = std::move(kept);
    return help_or_version && answer_help_or_version(arguments, report);
}

bool apply_console_options(const ConsoleChoices& choices, CensusReport& report) {
    if (!choices.logging_path.empty()) {
        // A log is finished with its shutdown row however the run ends: a
        // hangup stops it like SIGTERM, and a reader of standard output that
        // went away is a failed write instead of a fatal SIGPIPE.
        stop_on_hangup();
        if (std::optional<std::string> message = open_console_log(choices.logging_path)) {
            refuse_run(report, std::move(*message));
            return true;
        }
        (void)std::signal(SIGPIPE, SIG_IGN);
        // A row the disk did not take is reported, and the run ends with
        // status 1, but the census still runs and its report is printed.
        if (std::optional<std::string> lost = write_console_sample(console_socket_values())) {
            report.err_lines.push_back(std::move(*lost));
            report.exit_code = 1;
        }
    }
    if (choices.verbosity == 1)
        report.err_lines.push_back(
            string_printf("fdcensus: console options: logging=%s interval=%gs verbosity=1",
                          choices.logging_path.empty() ? "off" : choices.logging_path.c_str(),
                          choices.interval_seconds));
    return false;
}

bool handle_console_options(std::vector<std::string>& arguments, CensusReport& report) {
    ConsoleChoices choices;
    if (take_console_options(arguments, report, choices)) return true;
    return apply_console_options(choices, report);
}
