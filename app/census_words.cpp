// The census words as one table. Each row names a word, whether it takes
// the next word as its value, what it sets, what it wants when it refuses a
// value, and its help line; the parser, the help and the common parser's
// list of words all read the rows in order. The original words (--top,
// --warn, --selftest) are also let through by the common parser as a
// "word=" prefix and come first in its lists, as they always have; every
// later word is accepted whole only.
#include "app/census_words.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <string_view>

#include "app/report/string_printf.h"
#include "app/scan/census_groups.h"
#include "app/scan/user_names.h"
#include "app/watch/watch.h"
#include "shell/decimal.h"

namespace {

// Sets what the word sets from its value (ignored by a word without one);
// false when the value is refused.
using SetOption = bool (*)(CensusOptions& options, const std::string& value);

struct CensusWord {
    const char* word;   // as typed, "--watch"
    bool takes_value;   // its value is the next word
    bool original;      // one of the first three words
    SetOption set;      // what it sets
    const char* wanted; // a refused value: "fdcensus: invalid WORD 'VALUE' (want WANTED)"
    const char* help;   // its line of the application help
    const char* refusal = nullptr; // a refused value's own line instead, "%s" the value
};

// What a word without a value sets, and what --top and --warn set from
// theirs: the number as atoi reads it, saturated at the int range.
template <bool ReportRequest::*flag>
bool set_flag(CensusOptions& options, const std::string&) {
    options.report.*flag = true;
    return true;
}

template <ReportFormat format>
bool set_format(CensusOptions& options, const std::string&) {
    options.report.format = format;
    return true;
}

template <int ReportRequest::*number>
bool set_number(CensusOptions& options, const std::string& value) {
    options.report.*number = to_int_saturating(value.c_str());
    return true;
}

// Any name but the empty one, which names no file at all.
bool set_output(CensusOptions& options, const std::string& value) {
    if (value.empty()) return false;
    options.report.output = value;
    return true;
}

// Seconds > 0 written wholly as a number; below the shortest interval a
// census is worth repeating at, the shortest.
bool set_watch_seconds(CensusOptions& options, const std::string& value) {
    double seconds = 0;
    if (!parse_seconds(value, DBL_MAX, seconds)) return false;
    options.watch_seconds = std::max(seconds, shortest_watch_seconds);
    return true;
}

// A whole number >= 1 in decimal digits, at most INT_MAX.
bool parse_positive_int(const std::string& value, int& number) {
    if (value.empty() || value.size() > 10 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long parsed = std::stoll(value);
    if (parsed < 1 || parsed > INT_MAX) return false;
    number = static_cast<int>(parsed);
    return true;
}

bool set_rounds(CensusOptions& options, const std::string& value) {
    return parse_positive_int(value, options.rounds);
}

bool set_scan(CensusOptions& options, const std::string& value) {
    return parse_scan_mode(value, options.scan);
}

// A user in the password database, or a uid in decimal digits; each
// --user adds one.
bool add_user(CensusOptions& options, const std::string& value) {
    long long uid = 0;
    if (!find_user_id(value, uid)) return false;
    options.report.filter.users.push_back(value);
    options.report.filter.uids.push_back(uid);
    return true;
}

bool add_name(CensusOptions& options, const std::string& value) {
    options.report.filter.names.push_back(value);
    return true;
}

// A process id: decimal digits, 1 to INT_MAX.
bool add_pid(CensusOptions& options, const std::string& value) {
    int pid = 0;
    if (!parse_positive_int(value, pid)) return false;
    options.report.filter.pids.push_back(pid);
    return true;
}

bool set_group(CensusOptions& options, const std::string& value) {
    return parse_group_key(value, options.report.group);
}

bool set_sort(CensusOptions& options, const std::string& value) {
    return parse_row_order(value, options.sort);
}

constexpr bool with_value = true;
constexpr bool alone = false;
constexpr bool original = true;
constexpr bool later = false;

// word, its value, original, what it sets, what a refused value is wanted as, help line
constexpr CensusWord census_words[] = {
    {"--top", with_value, original, set_number<&ReportRequest::top>, nullptr,
     "  --top N   show top N (default 15)"},
    {"--warn", with_value, original, set_number<&ReportRequest::warn>, nullptr,
     "  --warn N  warn threshold (default 100)"},
    {"--selftest", alone, original, set_flag<&ReportRequest::selftest>, nullptr,
     "  --selftest  one snapshot, exit 0"},
    {"--kinds", alone, later, set_flag<&ReportRequest::kinds>, nullptr,
     "  --kinds     split each row's sockets into TCP, UDP, UNIX and other"},
    {"--limits", alone, later, set_flag<&ReportRequest::limits>, nullptr,
     "  --limits    show each row's descriptors and soft limit; WARN near it"},
    {"--json", alone, later, set_format<ReportFormat::json>, nullptr,
     "  --json      one JSON object instead of the table"},
    {"--prometheus", alone, later, set_format<ReportFormat::prometheus>, nullptr,
     "  --prometheus  Prometheus text format instead of the table"},
    {"--output", with_value, later, set_output, "a file name",
     "  --output FILE  write the report to FILE, replaced whole or not at all"},
    {"--watch", with_value, later, set_watch_seconds, "seconds > 0",
     "  --watch SECONDS  repeat every SECONDS; show each row's change"},
    {"--rounds", with_value, later, set_rounds, "a whole number >= 1",
     "  --rounds N  stop a watch after N rounds"},
    {"--scan", with_value, later, set_scan, "auto, proc or kernel",
     "  --scan auto|proc|kernel  how to count (default auto)"},
    {"--states", alone, later, set_flag<&ReportRequest::states>, nullptr,
     "  --states    split each row's TCP sockets by state"},
    {"--owner", alone, later, set_flag<&ReportRequest::owner>, nullptr,
     "  --owner     show each row's user and unit (cgroup)"},
    {"--cmdline", alone, later, set_flag<&ReportRequest::cmdline>, nullptr,
     "  --cmdline   show each row's command line"},
    {"--user", with_value, later, add_user, nullptr,
     "  --user NAME  only processes of this user (repeatable)", "fdcensus: unknown user '%s'"},
    {"--name", with_value, later, add_name, nullptr,
     "  --name GLOB  only processes whose name matches (repeatable)"},
    {"--pid", with_value, later, add_pid, "a process id",
     "  --pid PID    only this process (repeatable)"},
    {"--group", with_value, later, set_group, "name, user or unit",
     "  --group name|user|unit  sum the rows per name, user or unit"},
    {"--sort", with_value, later, set_sort, "sockets, fds, headroom or growth",
     "  --sort sockets|fds|headroom|growth  what ranks the rows (default sockets)"},
    {"--catch", alone, later, set_flag<&ReportRequest::fails>, nullptr,
     "  --catch     in a watch, count calls refused a descriptor or a port"},
};

const CensusWord* find_census_word(const std::string& word) {
    for (const CensusWord& row : census_words)
        if (word == row.word) return &row;
    return nullptr;
}

// The original words, alphabetically as the common help has always listed them.
std::vector<std::string_view> original_words() {
    std::vector<std::string_view> words;
    for (const CensusWord& row : census_words)
        if (row.original) words.emplace_back(row.word);
    std::sort(words.begin(), words.end());
    return words;
}

} // namespace

AppDescription app_description() {
    AppDescription app;
    app.name = "fdcensus";
    app.version = "1.0.0";
    app.help_line = "app options: --logic";
    app.app_option_names = {"--logic", "--logic="};
    for (std::string_view word : original_words()) {
        app.help_line += " " + std::string(word);
        app.app_option_names.emplace_back(word);
        app.app_option_names.push_back(std::string(word) + "=");
    }
    for (const CensusWord& row : census_words) {
        if (row.original) continue;
        app.help_line += " " + std::string(row.word);
        app.app_option_names.emplace_back(row.word);
    }
    app.help_line += " (common options come first; --logic ... is verbatim)";
    app.log_columns = {"tcp_sockets", "udp_sockets"};
    return app;
}

bool parse_census_options(const std::vector<std::string>& arguments, CensusOptions& options,
                          CensusReport& report) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const CensusWord* row = find_census_word(word);
        if (row == nullptr || (row->takes_value && i + 1 == arguments.size())) {
            refuse_run(report, string_printf("fdcensus: unknown option %s", word.c_str()));
            return false;
        }
        const std::string& value = row->takes_value ? arguments[++i] : word;
        if (!row->set(options, value)) {
            refuse_run(report, row->refusal != nullptr
                                   ? string_printf(row->refusal, value.c_str())
                                   : string_printf("fdcensus: invalid %s '%s' (want %s)", row->word,
                                                   value.c_str(), row->wanted));
            return false;
        }
    }
    // What the words say together, whatever their order.
    if (row_order_needs_watch(options.sort) && !watches(options)) {
        refuse_run(report, "fdcensus: --sort growth needs --watch");
        return false;
    }
    if (row_order_needs_limits(options.sort)) options.report.limits = true;
    // A group has no one user, unit or command line to show, and its
    // processes' refused calls are caught per process.
    const ReportRequest& asked = options.report;
    if (asked.group != GroupKey::none && (asked.owner || asked.cmdline || asked.fails)) {
        const char* word = asked.owner ? "--owner" : asked.cmdline ? "--cmdline" : "--catch";
        refuse_run(report, string_printf("fdcensus: %s and --group do not go together", word));
        return false;
    }
    // Refused calls are counted from the watch's start: one census has no span to count over.
    if (options.report.fails && !watches(options)) {
        refuse_run(report, "fdcensus: --catch needs --watch");
        return false;
    }
    return true;
}

bool watches(const CensusOptions& options) {
    return options.watch_seconds > 0 || options.rounds > 0;
}

ScanRequest census_scan_request(const CensusOptions& options) {
    ScanRequest request;
    request.kinds = options.report.kinds;
    request.limits = options.report.limits;
    request.states = options.report.states;
    const int top = options.report.top;
    request.shown = top < 1 ? 0 : static_cast<std::size_t>(top);
    request.owner = options.report.owner;
    request.cmdline = options.report.cmdline;
    request.filter = options.report.filter;
    request.group = options.report.group;
    // The scans read owners and command lines for the rows they rank first,
    // by sockets; another key ranks them again afterwards, so every row
    // gets them.
    if (options.sort != RowOrder::sockets && (request.owner || request.cmdline))
        request.shown = SIZE_MAX;
    return request;
}

void app_help_lines(std::vector<std::string>& lines) {
    lines.push_back("fdcensus - which processes have the most sockets open");
    lines.push_back("Usage: fdcensus [--top N] [--warn N] [--selftest]");
    lines.push_back("  Ranks processes by open socket count; processes at or above");
    lines.push_back("  --warn get a WARN flag (default warn level: 100 sockets).");
    for (const CensusWord& row : census_words) lines.emplace_back(row.help);
}
