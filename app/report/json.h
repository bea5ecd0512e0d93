// The census as one JSON object on one line, for scripts: the counts of the
// whole census, then the shown rows in rank order with the detail the words
// asked for. Names go through append_json_string, so that any decoder takes
// the document whatever bytes a process chose for its name. Where the
// document goes is the caller's business (app/report/report_text.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/report/refusal_report.h"
#include "app/report/report_request.h"
#include "app/report/watch_view.h"
#include "app/scan/census_result.h"

// the document

constexpr int census_json_version = 1; // "version": raised when a member changes its meaning

// What a caller such as a watch adds: members already written as JSON
// ("\"name\":value", several joined by ','), with no leading comma, and
// the watch's view of the rows.
struct JsonExtras {
    std::string_view members;         // after rows (and selftest)
    const WatchView* watch = nullptr; // the rows' trends and the growing left out
};

// The object and its "\n": version, time, host, top, warn, filters (the
// --user, --name and --pid words, when any was given), processes,
// unreadable, scan ("kernel" or "proc"), group_by (with --group), shown,
// shown_sockets, rows; then selftest with --selftest, the extra members,
// with a watch also_growing, with --limits also_near_limit and host_files
// (null when unread), and in a catching watch also_failing.
// Each row has pid, name, with --owner uid, user, unit and cgroup (null
// where unread or none), with --cmdline the arguments, sockets, with a
// watch change, growth (null for a new process) and growing, then warn,
// with --kinds its protocol names and counts, with --states its TCP
// sockets by state (ss's names, the states it has in the kernel's order)
// and close_wait_warn, with --limits fds, fd_limit
// (null when there is none) and near_limit, in a watch with --limits
// full_in_seconds (null when not growing or without a limit), and in a
// catching watch fails. A group's row has group, processes, sockets, the
// watch's members, warn, the kinds summed, and with --limits fds,
// worst_fd_ratio (null when no process has a limit) and near_limit, with
// --states the states summed.
std::string census_json(const CensusResult& result, const ReportRequest& request,
                        const JsonExtras& extras = {});

// a catching watch's members

// "fails":{"EMFILE":3,...}: a shown row's calls refused this round by
// errno name, only the causes with calls ({} for none).
void append_json_fails(std::string& out, const RefusedCalls& round);
// "also_failing":[{"pid":N,"name":"...","exited":false,"fails":{...}},...]
// in the order of the table's lines.
void append_json_also_failing(std::string& out, const std::vector<FailingProcess>& processes);
