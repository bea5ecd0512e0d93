// What a watch adds to a round's report, in every format: each shown row's
// trend (its change, growth, growing mark, the projection of when its
// descriptors reach the limit and, catching, its refused calls), and the
// growing and failing processes the rows leave out. The watch fills it from its memory; the
// formatters only read it, and make its texts here.
#pragma once

#include <string>
#include <vector>

#include "app/report/refusal_report.h"
#include "app/scan/census_result.h"

// records

constexpr long long no_full_in = -1; // not growing, or no limit: FULL-IN "-", JSON null

struct RowTrend {
    bool seen_before = false; // held sockets in the previous round; else "new", JSON null
    int change = 0;           // sockets since the previous round
    int growth = 0;           // sockets since the watch first saw the process
    bool growing = false;     // rose in each of the last rounds
    long long full_in_seconds = no_full_in; // until the descriptors reach the soft limit at
                                            // the recent rate, whole seconds; 0 at or over it
    RefusedCalls refused; // with --catch: calls refused this round (FAILS and its flags)
};

struct GrowingProcess {
    int pid = 0;
    char name[process_name_size] = {};
    int sockets = 0;
    int growth = 0;      // since first_round
    int first_round = 1; // the round the watch first saw it in
};

struct WatchView {
    std::vector<RowTrend> trends;             // one per shown row, in rank order
    std::vector<GrowingProcess> also_growing; // growing and not shown, largest growth first
    bool full_in = false;                     // the FULL-IN projection: a watch with limits
    const std::vector<FailingProcess>* also_failing = nullptr; // with --catch
};

// A row whose descriptors reach its limit sooner than this is flagged "fd limit soon".
constexpr long long fd_limit_soon_seconds = 600;

// texts

// "+N", "-N" or "0"; "new" for a process not seen in the previous round.
std::string trend_text(bool seen_before, int value);
// A row's FULL-IN: "45s", "12m", "3h", "2d", the largest unit of which
// there is at least one whole, rounded down; "now" when the row is at or
// over its limit, "-" for no_full_in.
std::string full_in_text(const ProcessRow& row, long long seconds);
// "also growing: 4242 crawler, 234 sockets (+180 since round 1)"
std::string also_growing_line(const GrowingProcess& process);
