// What a census report is asked to show, in every format: the small record
// the formatters read instead of the words that filled it, and the rules
// every format shares (which rows are shown, which processes near their
// descriptor limit the shown rows leave out, which row piles up CLOSE-WAIT
// sockets). The census words fill it; a watch passes it on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/scan/census_result.h"

enum class ReportFormat { table, json, prometheus };

struct ReportRequest {
    int top = 15;                              // rows shown
    int warn = 100;                            // sockets at which a row is flagged
    bool selftest = false;                     // adds the selftest line
    bool kinds = false;                        // each row's sockets by kind
    bool limits = false;                       // each shown row's descriptors and soft limit,
                                               // the others near theirs, the host's files
    ReportFormat format = ReportFormat::table; // the later of --json and --prometheus wins
    std::optional<std::string> output;         // the report's file instead of standard output
    bool states = false;                       // each row's TCP sockets by state
    bool owner = false;                        // each row's user and unit (cgroup)
    bool cmdline = false;                      // each row's command line
    ProcessFilter filter;                      // the processes counted: --user, --name, --pid
    GroupKey group = GroupKey::none;           // the rows summed per name, user or unit
    bool fails = false;                        // --catch: a watch's refused calls per row
};

// The rows shown for top: the first min(top, rows), none for top < 1.
std::size_t shown_row_count(const CensusResult& result, int top);
// The same for the groups of a census summed into groups.
std::size_t shown_group_count(const CensusResult& result, int top);
// The processes at 90 % of their limit or more that the first `shown` rows
// leave out (the later rows and those holding no socket), fullest first,
// equal shares by pid.
std::vector<const ProcessRow*> near_limit_unshown(const CensusResult& result, std::size_t shown);
// At least close_wait_warn_sockets of the row's TCP sockets in CLOSE-WAIT.
bool close_wait_warned(const ProcessRow& row);
