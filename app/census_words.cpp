// The census options of one run, the application help text and the example
// report shown by `--logic mock` and at window start.
#include "app/census_words.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "app/report/table.h"
#include "shell/decimal.h"
#include "shell/options.h"

AppDescription app_description() {
    AppDescription app;
    app.name = "fdcensus";
    app.version = "1.0.0";
    app.help_line = "app options: --logic --selftest --top --warn --kinds --limits --json "
                    "--prometheus --output --watch --rounds --scan (common options come first; "
                    "--logic ... is verbatim)";
    // The original words, then the later ones in their fixed order; a later
    // word is accepted whole only.
    app.app_option_names = {
        "--logic",  "--logic=", "--selftest", "--selftest=", "--top",  "--top=",
        "--warn",   "--warn=",  "--kinds",    "--limits",    "--json", "--prometheus",
        "--output", "--watch",  "--rounds",   "--scan"};
    app.log_columns = {"tcp_sockets", "udp_sockets"};
    return app;
}

namespace {

bool refuse(CensusReport& report, std::string line) {
    report.err_lines.push_back(std::move(line));
    report.exit_code = 2;
    return false;
}

// Seconds > 0 written wholly as a number; below the shortest interval a
// census is worth repeating at, the shortest.
bool parse_watch_seconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0)) return false;
    seconds = std::max(value, shortest_watch_seconds);
    return true;
}

// A whole number >= 1 in decimal digits, at most INT_MAX.
bool parse_round_count(const std::string& text, int& rounds) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value < 1 || value > INT_MAX) return false;
    rounds = static_cast<int>(value);
    return true;
}

} // namespace

bool watches(const CensusOptions& options) {
    return options.watch_seconds > 0 || options.rounds > 0;
}

bool parse_census_options(const std::vector<std::string>& arguments, CensusOptions& options,
                          CensusReport& report) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        bool has_value = i + 1 < arguments.size();
        if (word == "--selftest") {
            options.selftest = true;
        } else if (word == "--top" && has_value) {
            options.top = to_int_saturating(arguments[++i].c_str());
        } else if (word == "--warn" && has_value) {
            options.warn = to_int_saturating(arguments[++i].c_str());
        } else if (word == "--kinds") {
            options.kinds = true;
        } else if (word == "--limits") {
            options.limits = true;
        } else if (word == "--json") {
            options.format = ReportFormat::json;
        } else if (word == "--prometheus") {
            options.format = ReportFormat::prometheus;
        } else if (word == "--output" && has_value) {
            options.output = arguments[++i];
        } else if (word == "--watch" && has_value) {
            if (!parse_watch_seconds(arguments[++i], options.watch_seconds))
                return refuse(report, string_printf("fdcensus: invalid --watch '%s' (want seconds "
                                                    "> 0)",
                                                    arguments[i].c_str()));
        } else if (word == "--rounds" && has_value) {
            if (!parse_round_count(arguments[++i], options.rounds))
                return refuse(report, string_printf("fdcensus: invalid --rounds '%s' (want a "
                                                    "whole number >= 1)",
                                                    arguments[i].c_str()));
        } else if (word == "--scan" && has_value) {
            if (!parse_scan_mode(arguments[++i], options.scan))
                return refuse(report, string_printf("fdcensus: invalid --scan '%s' (want auto, "
                                                    "proc or kernel)",
                                                    arguments[i].c_str()));
        } else {
            report.err_lines.push_back(string_printf("fdcensus: unknown option %s", word.c_str()));
            report.exit_code = 2;
            return false;
        }
    }
    return true;
}

void app_help_lines(std::vector<std::string>& lines) {
    lines.push_back("fdcensus - which processes have the most sockets open");
    lines.push_back("Usage: fdcensus [--top N] [--warn N] [--selftest]");
    lines.push_back("  Ranks processes by open socket count; processes at or above");
    lines.push_back("  --warn get a WARN flag (default warn level: 100 sockets).");
    lines.push_back("  --top N   show top N (default 15)");
    lines.push_back("  --warn N  warn threshold (default 100)");
    lines.push_back("  --selftest  one snapshot, exit 0");
    lines.push_back("  --kinds     split each row's sockets into TCP, UDP, UNIX and other");
    lines.push_back("  --limits    show each row's descriptors and soft limit; WARN near it");
    lines.push_back("  --json      one JSON object instead of the table");
    lines.push_back("  --prometheus  Prometheus text format instead of the table");
    lines.push_back("  --output FILE  write the report to FILE, replaced whole or not at all");
    lines.push_back("  --watch SECONDS  repeat every SECONDS; show each row's change");
    lines.push_back("  --rounds N  stop a watch after N rounds");
    lines.push_back("  --scan auto|proc|kernel  how to count (default auto)");
}

CensusReport mock_report() {
    // pid, name, sockets
    static const ProcessRow example_rows[] = {
        {1234, "crawler", 512},
        {2345, "app-server", 42},
        {3456, "shell", 3},
    };
    const int warn_threshold = CensusOptions{}.warn;
    CensusReport report;
    report.out_lines.push_back(census_header_line());
    long long sockets = 0;
    for (const ProcessRow& row : example_rows) {
        report.out_lines.push_back(census_row_line(row, warn_threshold));
        sockets += row.sockets;
    }
    const int rows = static_cast<int>(std::size(example_rows));
    report.out_lines.push_back(census_summary_line(rows, rows, sockets));
    report.out_lines.push_back(
        "example processes, crawler 512 sockets WARN, app-server 42, shell 3");
    return report;
}
