// The watch loop. Each round is one census into the program-wide result,
// one merge into the watch memory, and one text written with a single
// retried write, so that a stop request (whose handler interrupts system
// calls) never leaves half a table on the screen or in a log file. On a
// terminal that understands escape codes (TERM set, and not "dumb") a table
// replaces the last one, as watch(1) does; anywhere else tables follow each
// other with an empty line between them. JSON rounds are JSON Lines; with
// --output every round replaces the file.
//
// A reader of standard output that has gone (a pipe into head) ends the
// watch at once, whether it is found by a write (EPIPE, once SIGPIPE is
// ignored because a log is open) or while the watch waits for its next
// round: quietly, status 0, the log finished as after a stop request.
// Without a log the watch ends by SIGPIPE in both cases, as it would
// uncaught.
#include "app/watch/watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/catch/refused_calls.h"
#include "app/report/census_notes.h"
#include "app/report/json.h"
#include "app/report/machine_text.h"
#include "app/report/output_file.h"
#include "app/report/prometheus.h"
#include "app/report/report_text.h"
#include "app/report/table.h"
#include "app/scan/row_order.h"
#include "app/scan/take_census.h"
#include "app/totals/socket_totals.h"
#include "app/watch/watch_memory.h"
#include "app/watch/watch_refusals.h"
#include "shell/console_log.h"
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
    std::vector<int> growth;         // each row's growth, for --sort growth
    std::vector<std::size_t> ranked; // where each ranked row was before
    RankScratch rank_scratch;
    std::vector<WatchChange> unranked_changes;
    WatchView view;
    RefusalMemory refusal_memory; // with --catch: the catcher's counts at the last round
    RoundRefusals refusals;       // and what this round adds to them
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
    std::string report; // the round as it goes out
    std::string text;
    int unreadable_said = -1; // the unreadable count of the last round; -1 before the first
};

// Each row's growth since the watch first saw it, for --sort growth.
void note_growth(WatchRound& round, std::size_t rows) {
    round.growth.resize(rows);
    for (std::size_t i = 0; i < rows; ++i)
        round.growth[i] = round.changes[i].seen_before ? round.changes[i].growth : 0;
}

// Puts the changes in the order the rows were just ranked in.
void follow_ranking(WatchRound& round) {
    std::vector<WatchChange>& before = round.unranked_changes;
    before.assign(round.changes.begin(), round.changes.end());
    for (std::size_t i = 0; i < round.ranked.size(); ++i)
        round.changes[i] = before[round.ranked[i]];
}

// Ranks the rows by the watch's key, their changes alongside.
void rank_round(CensusResult& result, RowOrder order, WatchRound& round) {
    if (order == RowOrder::sockets) return; // as the scan ranked them
    note_growth(round, result.rows.size());
    rank_rows_by(result.rows, order, &round.growth, &round.ranked, &round.rank_scratch);
    follow_ranking(round);
}

// The same for the groups of a watch of groups.
void rank_groups_round(CensusResult& result, RowOrder order, WatchRound& round) {
    if (order == RowOrder::sockets) return;
    note_growth(round, result.groups.size());
    rank_groups_by(result.groups, order, &round.growth, &round.ranked);
    follow_ranking(round);
}

RowTrend trend_of(const WatchChange& change) {
    RowTrend trend;
    trend.seen_before = change.seen_before;
    trend.change = change.change;
    trend.growth = change.growth;
    trend.growing = change.growing;
    trend.full_in_seconds = change.full_in_seconds;
    return trend;
}

// The growing processes the shown rows leave out, largest growth first.
void note_also_growing(const CensusResult& result, std::size_t shown, WatchRound& round) {
    std::vector<GrowingProcess>& growing = round.view.also_growing;
    growing.clear();
    for (std::size_t i = shown; i < result.rows.size(); ++i) {
        const WatchChange& change = round.changes[i];
        if (!change.growing) continue;
        GrowingProcess& process = growing.emplace_back();
        const ProcessRow& row = result.rows[i];
        process.pid = row.pid;
        std::memcpy(process.name, row.name, sizeof process.name);
        process.sockets = row.sockets;
        process.growth = change.growth;
        process.first_round = change.first_round;
    }
    std::sort(growing.begin(), growing.end(), [](const GrowingProcess& a, const GrowingProcess& b) {
        return a.growth != b.growth ? a.growth > b.growth : a.pid < b.pid;
    });
}

// Follows this round's socket holders (or groups, by their keys) in the
// memory and ranks them by the watch's key: the rows the round shows are
// known from here on.
void follow_round(CensusResult& result, const WatchRequest& watch, double due_seconds,
                  WatchRound& round) {
    round.samples.clear();
    if (result.group_by != GroupKey::none) {
        for (const GroupRow& group : result.groups)
            round.samples.push_back(
                {0, 0, group.total.sockets, "", group.total.fds, no_fd_limit, group.key});
        take_watch_round(round.memory, round.samples, due_seconds, round.changes, round.gone);
        rank_groups_round(result, watch.sort, round);
        return;
    }
    for (const ProcessRow& row : result.rows)
        round.samples.push_back(
            {row.pid, row.start_time, row.sockets, row.name, row.fds, row.fd_limit});
    take_watch_round(round.memory, round.samples, due_seconds, round.changes, round.gone);
    rank_round(result, watch.sort, round);
}

// The view of a followed round: the shown rows' trends (with --catch their
// refused calls) and the growing and failing processes left out. Returns
// how many of the shown rows are growing.
int set_view(const CensusResult& result, const WatchRequest& watch, WatchRound& round) {
    const bool grouped = result.group_by != GroupKey::none;
    const std::size_t shown = grouped ? shown_group_count(result, watch.report.top)
                                      : shown_row_count(result, watch.report.top);
    round.view.full_in = watch.report.limits;
    round.view.also_failing = watch.report.fails ? &round.refusals.also_failing : nullptr;
    round.view.trends.resize(shown);
    int growing = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        round.view.trends[i] = trend_of(round.changes[i]);
        round.view.trends[i].refused =
            i < round.refusals.shown.size() ? round.refusals.shown[i].round : RefusedCalls{};
        if (round.changes[i].growing) ++growing;
    }
    if (grouped)
        round.view.also_growing.clear();
    else
        note_also_growing(result, shown, round);
    return growing;
}

// JSON: the round's number and the processes gone since the last round;
// each shown row gets its trend; with --catch each row its fails, and the
// document the also failing.
std::string json_round(const CensusResult& result, const ReportRequest& request,
                       WatchRound& round) {
    std::string members = "\"round\":" + std::to_string(round.memory.round) + ",\"gone\":[";
    for (std::size_t i = 0; i < round.gone.size(); ++i) {
        const GoneProcess& gone = round.gone[i];
        if (i > 0) members += ',';
        if (result.group_by != GroupKey::none) {
            members += "{\"group\":";
            append_json_string(members, gone.key);
        } else {
            members += "{\"pid\":" + std::to_string(gone.pid) + ",\"name\":";
            append_json_string(members, gone.name);
        }
        members += ",\"sockets\":" + std::to_string(gone.sockets) + "}";
    }
    members += "]";
    return census_json(result, request, JsonExtras{members, &round.view});
}

// The round's report in the chosen format. A table gains the watch's
// columns, the growing processes left out, the status line and the
// processes gone since the last round.
void compose_round(const CensusResult& result, const WatchRequest& watch, WatchRound& round) {
    const ReportRequest& request = watch.report;
    const int growing_shown = set_view(result, watch, round);
    const int growing = growing_shown + static_cast<int>(round.view.also_growing.size());
    round.err_lines.clear();
    append_census_notes(result, round.err_lines, round.unreadable_said);
    round.unreadable_said = result.unreadable;
    round.report.clear();
    switch (request.format) {
    case ReportFormat::json:
        round.report = json_round(result, request, round);
        return;
    case ReportFormat::prometheus:
        round.report = census_prometheus(
            result, request, request.fails ? refused_calls_family(result, round.refusals) : "");
        return;
    case ReportFormat::table:
        break;
    }
    round.out_lines.clear();
    append_table(result, request, round.out_lines, &round.view);
    round.out_lines.push_back(watch_status_line(round.memory.round, watch.rounds,
                                                watch.interval_seconds, growing, growing_shown));
    for (const GoneProcess& gone : round.gone) round.out_lines.push_back(watch_gone_line(gone));
    append_lines_as_text(round.out_lines, round.report);
}

// Standard output is a terminal that takes escape codes: a dumb one, or one
// whose kind nobody named, would show them as text, so a watch there is not
// taken for one on a terminal.
bool terminal_clears() {
    if (isatty(STDOUT_FILENO) != 1) return false;
    const char* kind = std::getenv("TERM");
    return kind != nullptr && *kind != '\0' && std::strcmp(kind, "dumb") != 0;
}

enum class RoundSent { sent, failed, reader_gone };

// Sends the round where it goes; failed with the message in report when it
// could not. A table on a terminal clears the screen first; tables
// elsewhere are separated by an empty line. Prometheus text goes only to a
// file (the run refuses it on a stream), and JSON rounds are lines.
RoundSent send_round(const ReportRequest& request, bool terminal, WatchRound& round,
                     CensusReport& report) {
    int error = 0;
    if (request.output) {
        error = write_report_output(*request.output, round.report);
        if (error != 0) report.err_lines.push_back(report_output_error(*request.output, error));
    } else {
        round.text.clear();
        if (request.format == ReportFormat::table && terminal)
            round.text += clear_screen;
        else if (request.format == ReportFormat::table && round.memory.round > 1)
            round.text += '\n';
        round.text += round.report;
        error = write_all(STDOUT_FILENO, round.text);
        if (error == EPIPE) return RoundSent::reader_gone;
        if (error != 0)
            report.err_lines.push_back(std::string("fdcensus: write error: ") +
                                       std::strerror(error));
    }
    round.text.clear();
    append_lines_as_text(round.err_lines, round.text);
    (void)write_all(STDERR_FILENO, round.text); // nowhere left to report its loss
    if (error == 0) return RoundSent::sent;
    report.exit_code = 1;
    return RoundSent::failed;
}

// Standard output when it is a pipe the rounds go to, whose reader may go
// away between two rounds; else -1.
int watched_reader(const ReportRequest& request) {
    struct stat out {};
    if (request.output || fstat(STDOUT_FILENO, &out) != 0 || !S_ISFIFO(out.st_mode)) return -1;
    return STDOUT_FILENO;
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

// The scans of a watch, kept across rounds: the kernel's program is loaded
// at most once, and --verbose names a scan only when it changes.
struct WatchScans {
    ScanRequest request;  // the watch's, with start times
    CensusScan scan;      // loaded at most once, for every round
    std::string said;     // what the last scan said of itself
    int by_kernel = -1;   // by_kernel of the last round; -1 before the first
    bool verbose = false; // name the scan of every round that took another one
};

// With --catch, the catcher loaded once for the whole watch; with
// verbose, the hooks it counts on said. False, with the reason in report
// and status 1, when the kernel does not take it.
bool start_catching(const WatchRequest& request, bool verbose, RefusalCatcher& catcher,
                    CensusReport& report) {
    if (!request.report.fails) return true;
    std::string reason;
    if (open_refusal_catcher(catcher, catch_hooks_best, &reason) != catch_ok) {
        report.err_lines.push_back(catch_unavailable_note(reason));
        report.exit_code = 1;
        return false;
    }
    if (verbose) report.err_lines.push_back(catch_hooks_note(describe_catch_hooks(catcher.hooks)));
    return true;
}

// The calls refused since the last round, read right after its census.
void catch_round(const RefusalCatcher& catcher, const CensusResult& result,
                 const WatchRequest& request, const char* proc_root, WatchRound& round) {
    // A loaded catcher always reads; nothing else can go wrong with memory.
    (void)read_refused_calls(catcher, round.refusal_memory.now);
    take_refusal_round(round.refusal_memory, result, shown_row_count(result, request.report.top),
                       proc_root, round.refusals);
}

// One round, due due_seconds after the start: its census, followed and
// ranked, its refused calls read for the rows it shows, composed and sent.
// False when the watch ends here: the kernel scan could not run, or the
// round could not be sent.
bool take_round(const WatchRequest& request, const char* proc_root, bool terminal,
                double due_seconds, const RefusalCatcher& catcher, WatchScans& scans,
                WatchRound& round, CensusReport& report) {
    CensusResult& result = census_result();
    if (!take_census(proc_root, scans.request, scans.scan, result, &scans.said)) {
        report.err_lines.push_back(kernel_scan_unavailable_note(scans.said));
        report.exit_code = 1;
        return false;
    }
    follow_round(result, request, due_seconds, round);
    if (request.report.fails) catch_round(catcher, result, request, proc_root, round);
    compose_round(result, request, round);
    if (scans.verbose && scans.by_kernel != static_cast<int>(result.by_kernel))
        round.err_lines.insert(round.err_lines.begin(), scan_note(scans.said));
    scans.by_kernel = static_cast<int>(result.by_kernel);
    if (result.out_of_descriptors) report.exit_code = 1;
    return send_round(request.report, terminal, round, report) == RoundSent::sent;
}

} // namespace

CensusReport run_watch(const WatchRequest& request, const char* proc_root, bool verbose,
                       CensusReport before) {
    CensusReport report = std::move(before);
    report.printed = true;
    RefusalCatcher catcher; // goes with the watch, whichever way it ends
    const bool catching = start_catching(request, verbose, catcher, report);
    print_leftovers(report); // what the console options said, ahead of the first round
    if (!catching) return report;
    create_wake_pipe(); // the sleep between rounds ends at once on a stop request
    const bool terminal = terminal_clears();
    WatchScans scans;
    scans.request = request.scan;
    scans.request.start_times = true;
    scans.scan.mode = request.scan_mode;
    scans.scan.watch = true; // links kept between rounds where the scan walks by process
    scans.verbose = verbose;
    WatchRound round;
    const timespec start = monotonic_now();
    const int reader = watched_reader(request.report);
    double next_due = 0;
    for (;;) {
        if (round.memory.round > 0 && console_log_open()) log_round(report);
        if (!take_round(request, proc_root, terminal, next_due, catcher, scans, round, report))
            break;
        if (request.rounds > 0 && round.memory.round >= request.rounds) break;
        if (stop_requested()) break;
        const double elapsed = elapsed_seconds(start, monotonic_now());
        next_due = next_due_after_sample(next_due, elapsed, request.interval_seconds);
        if (!sleep_unless_stopped(next_due - elapsed, reader)) {
            // As the next round's write would: fatal unless SIGPIPE is ignored.
            (void)std::raise(SIGPIPE);
            break;
        }
        if (stop_requested()) break;
    }
    print_leftovers(report);
    return report;
}
