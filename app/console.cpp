// The console front end of the census. The option words are shared with the
// windowed programs of the family, so window-only options are refused here
// instead of being silently ignored; the console options are applied and
// taken out before the census options are parsed.
#include "app/console.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "app/census_words.h"
#include "app/totals/socket_totals.h"
#include "shell/console_log.h"
#include "shell/stop_requests.h"

namespace {

constexpr const char* gui_only_options[] = {"--theme", "--geometry", "--fullscreen",
                                            "--screenshot"};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The window-only option named by word, as "--theme" for "--theme=x", or null.
const char* gui_only_option(const std::string& word) {
    for (const char* name : gui_only_options) {
        std::string bare(name);
        if (word == bare || starts_with(word, bare + "=")) return name;
    }
    return nullptr;
}

// Matches "--name" (value in the next word, consumed) or "--name=value".
// False when the word is not this option; value stays empty when none follows.
bool option_with_value(const std::vector<std::string>& words, std::size_t& i,
                       const std::string& name, std::optional<std::string>& value) {
    const std::string& word = words[i];
    if (starts_with(word, name + "=")) {
        value = word.substr(name.size() + 1);
        return true;
    }
    if (word != name) return false;
    value.reset();
    if (i + 1 < words.size()) value = words[++i];
    return true;
}

bool valid_interval(const std::string& text, double& seconds) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    if (*end != '\0' || std::isnan(value) || value > 1e308 || !(value > 0)) return false;
    seconds = value;
    return true;
}

bool fail(CensusReport& report, std::string line) {
    report.err_lines.push_back(std::move(line));
    report.exit_code = 2;
    return true;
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
        const std::string& word = arguments[i];
        std::optional<std::string> value;
        if (const char* name = gui_only_option(word)) {
            return fail(report, string_printf("fdcensus: error: console-only app: GUI option %s "
                                              "is not supported",
                                              name));
        } else if (option_with_value(arguments, i, "--logging", value)) {
            if (!value || value->empty())
                return fail(report, "fdcensus: error: --logging needs a file");
            choices.logging_path = *value;
        } else if (option_with_value(arguments, i, "--interval", value)) {
            if (!value)
                return fail(report, "fdcensus: error: --interval needs a value (seconds > 0)");
            if (!valid_interval(*value, choices.interval_seconds))
                return fail(report, string_printf("fdcensus: error: invalid --interval '%s' (want "
                                                  "seconds > 0)",
                                                  value->c_str()));
        } else if (word == "--verbose") {
            choices.verbosity = 1;
        } else if (word == "--quiet") {
            choices.verbosity = -1;
        } else {
            kept.push_back(word);
        }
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
        if (std::optional<std::string> message = open_console_log(choices.logging_path))
            return fail(report, *message);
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

bool handle_console_options(std::vector<std::string>& arguments, CensusReport& report,
                            int* verbosity) {
    ConsoleChoices choices;
    if (take_console_options(arguments, report, choices)) return true;
    if (verbosity != nullptr) *verbosity = choices.verbosity;
    return apply_console_options(choices, report);
}
