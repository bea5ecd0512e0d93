// What a census report is asked to show, in every format: the small record
// the formatters read instead of the words that filled it, and the two
// rules every format shares (which rows are shown, which row is near its
// descriptor limit, which row piles up CLOSE-WAIT sockets). The census words fill it; a watch
// passes it on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/scan/census_result.h"

enum class ReportFormat { table, json, prometheus };

struct ReportRequest {
    int top = 15;                              // rows shown
    int warn = 100;                            // sockets at which a row is flagged
    bool selftest = false;                     // adds the selftest line
    bool kinds = false;                        // each row's sockets by kind
    bool limits = false;                       // each shown row's descriptors and soft limit
    ReportFormat format = ReportFormat::table; // the later of --json and --prometheus wins
    std::optional<std::string> output;         // the report's file instead of standard output
    bool states = false;                       // each row's TCP sockets by state
    bool fails = false;                        // --catch: a watch's refused calls per row
};

// The rows shown for top: the first min(top, rows), none for top < 1.
std::size_t shown_row_count(const CensusResult& result, int top);
// At least 90 % of a numeric limit: fds x 10 >= limit x 9.
bool near_fd_limit(const ProcessRow& row);
// At least close_wait_warn_sockets of the row's TCP sockets in CLOSE-WAIT.
bool close_wait_warned(const ProcessRow& row);
