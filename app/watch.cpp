// The watch loop. Each round is one census into the program-wide result,
// one merge into the watch memory, and one text written with a single
// retried write, so that a stop request (whose handler interrupts system
// calls) never leaves half a table on the screen or in a log file. On a
// terminal a table replaces the last one, as watch(1) does; anywhere else
// tables follow each other with an empty line between them. JSON rounds
// are JSON Lines; with --output every round replaces the file.
#include "app/watch.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/census_format.h"
#include "app/census_json.h"
#include "app/census_prometheus.h"
#include "app/census_report.h"
#include "app/machine_text.h"
#include "app/proto_totals.h"
#include "app/scan_choice.h"
#include "app/watch_memory.h"
#include "shell/logs.h"
#include "shell/sampler_schedule.h"
#include "shell/stop_requests.h"
#include "shell/write_all.h"

namespace {

constexpr char clear_screen[] = "\x1b[H\x1b[2J"; // cursor home, then erase the screen

// Everything one round needs, kept across rounds so that a long watch
// allocates only while the host's set of socket holders grows.
struct WatchRound {
    WatchMemory memory;
    std::vector<WatchSample> samples;
    std::vector<WatchChange> changes;
    std::vector<GoneProcess> gone;
    std::vector<RowTrend> trends;
    std::vector<std::string> row_members; // JSON: each shown row's change and growth
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
    std::string report; // the round as it goes out
    std::string text;
};

// Follows this round's socket holders in the memory and sets the trends of the shown rows.
int follow_round(const CensusResult& result, std::size_t shown, WatchRound& round) {
    round.samples.clear();
    for (const ProcessRow& row : result.rows)
        round.samples.push_back({row.pid, row.start_time, row.sockets, row.name});
    take_watch_round(round.memory, round.samples, round.changes, round.gone);
    round.trends.resize(shown);
    int growing = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const WatchChange& change = round.changes[i];
        round.trends[i].change = change_text(change);
        round.trends[i].growth = growth_text(change);
        round.trends[i].growing = change.growing;
        if (change.growing) ++growing;
    }
    return growing;
}

// A change or growth as a JSON value: the number, or null for a new process.
std::string json_trend(const WatchChange& change, int value) {
    return change.seen_before ? std::to_string(value) : "null";
}

// JSON: the round's number and the processes gone since the last round;
// each shown row gets its change and growth.
std::string json_round(const CensusResult& result, const CensusOptions& options, std::size_t shown,
                       WatchRound& round) {
    round.row_members.resize(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const WatchChange& change = round.changes[i];
        round.row_members[i] = "\"change\":" + json_trend(change, change.change) +
                               ",\"growth\":" + json_trend(change, change.growth);
    }
    std::string members = "\"round\":" + std::to_string(round.memory.round) + ",\"gone\":[";
    for (std::size_t i = 0; i < round.gone.size(); ++i) {
        const GoneProcess& gone = round.gone[i];
        members += i > 0 ? ",{\"pid\":" : "{\"pid\":";
        members += std::to_string(gone.pid) + ",\"name\":";
        append_json_string(members, gone.name);
        members += ",\"sockets\":" + std::to_string(gone.sockets) + "}";
    }
    members += "]";
    return census_json(result, options, JsonExtras{members, &round.row_members});
}

// The round's report in the chosen format. A table gains the watch's
// columns, the status line and the processes gone since the last round.
void compose_round(const CensusResult& result, const CensusOptions& options, int rounds,
                   double interval, WatchRound& round) {
    const std::size_t shown = shown_row_count(result, options.top);
    const int growing = follow_round(result, shown, round);
    round.err_lines.clear();
    if (result.unreadable > 0) round.err_lines.push_back(unreadable_note(result.unreadable));
    round.report.clear();
    switch (options.format) {
    case ReportFormat::json:
        round.report = json_round(result, options, shown, round);
        return;
    case ReportFormat::prometheus:
        round.report = census_prometheus(result, options);
        return;
    case ReportFormat::table:
        break;
    }
    round.out_lines.clear();
    append_table(result, options, round.out_lines, &round.trends);
    round.out_lines.push_back(watch_status_line(round.memory.round, rounds, interval, growing));
    for (const GoneProcess& gone : round.gone) round.out_lines.push_back(watch_gone_line(gone));
    append_lines_as_text(round.out_lines, round.report);
}

// Sends the round where it goes; false with the message in report when it
// could not. A table on a terminal clears the screen first; tables and
// Prometheus texts elsewhere are separated by an empty line.
bool send_round(const CensusOptions& options, bool terminal, WatchRound& round,
                CensusReport& report) {
    int error = 0;
    if (options.output) {
        error = write_report_output(*options.output, round.report);
        if (error != 0) report.err_lines.push_back(report_output_error(*options.output, error));
    } else {
        round.text.clear();
        if (options.format == ReportFormat::table && terminal)
            round.text += clear_screen;
        else if (options.format != ReportFormat::json && round.memory.round > 1)
            round.text += '\n';
        round.text += round.report;
        error = write_all(STDOUT_FILENO, round.text);
        if (error != 0)
            report.err_lines.push_back(std::string("fdcensus: write error: ") +
                                       std::strerror(error));
    }
    round.text.clear();
    append_lines_as_text(round.err_lines, round.text);
    (void)write_all(STDERR_FILENO, round.text); // nowhere left to report its loss
    if (error == 0) return true;
    report.exit_code = 1;
    return false;
}

// A sample row for the console log, when one is open; a lost row is
// reported once (the log closes itself) and makes the status 1.
void log_round(CensusReport& report) {
    if (std::optional<std::string> lost = write_console_sample(console_socket_values())) {
        std::string line = *lost + "\n";
        (void)write_all(STDERR_FILENO, line);
        report.exit_code = 1;
    }
}

void print_leftovers(CensusReport& report) {
    std::string text;
    append_lines_as_text(report.err_lines, text);
    (void)write_all(STDERR_FILENO, text);
    report.err_lines.clear();
}

} // namespace

CensusReport run_watch(const CensusOptions& options, const char* proc_root, bool verbose) {
    CensusReport report;
    report.printed = true;
    const double interval =
        options.watch_seconds > 0 ? options.watch_seconds : default_watch_seconds;
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    ScanRequest request = census_scan_request(options);
    request.start_times = true;
    WatchRound round;
    CensusResult& result = census_result();
    CensusScan scan; // loaded at most once, for every round
    scan.mode = options.scan;
    scan.watch = true;
    std::string said;
    int scan_before = -1; // by_kernel of the last round; -1 before the first
    const timespec start = monotonic_now();
    double next_due = 0;
    for (;;) {
        if (round.memory.round > 0 && console_log_open()) log_round(report);
        if (!take_census(proc_root, request, scan, result, &said)) {
            report.err_lines.push_back("fdcensus: kernel scan unavailable: " + said);
            report.exit_code = 1;
            break;
        }
        compose_round(result, options, options.rounds, interval, round);
        if (verbose && scan_before != static_cast<int>(result.by_kernel))
            round.err_lines.insert(round.err_lines.begin(), scan_note(said));
        scan_before = static_cast<int>(result.by_kernel);
        if (!send_round(options, terminal, round, report)) break;
        if (options.rounds > 0 && round.memory.round >= options.rounds) break;
        if (stop_requested()) break;
        const double elapsed = elapsed_seconds(start, monotonic_now());
        next_due = next_due_after_sample(next_due, elapsed, interval);
        sleep_unless_stopped(next_due - elapsed);
        if (stop_requested()) break;
    }
    print_leftovers(report);
    return report;
}
