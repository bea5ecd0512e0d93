// The census report as a table: formatters of a CensusResult, which only
// read it. The table keeps its original layout, with the owner, kind, TCP
// state, limit and command columns when they were asked for, and a watch's
// columns when a watch prints it; a census summed into groups has a row per
// group instead. Every line but a command line's column is made with
// string_printf.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/refusal_report.h"
#include "app/report/report_request.h"
#include "app/report/watch_view.h"
#include "app/scan/census_result.h"

// table lines

struct TableColumns {
    bool kinds = false;   // TCP, UDP, UNIX, OTHER after SOCKETS
    bool limits = false;  // FDS, LIMIT after those (WORST for groups); rows near their limit
                          // flagged
    bool trend = false;   // a watch's CHANGE and GROWTH, right after SOCKETS
    bool fails = false;   // a catching watch's FAILS, after those
    bool full_in = false; // a watch's FULL-IN after LIMIT; rows full soon flagged
    bool owner = false;   // USER and UNIT, right after PROCESS
    bool cmdline = false; // COMMAND after FLAG, which is padded to flag_width
    int flag_width = 4;   // with cmdline: the widest flag of the table, at least "FLAG"'s
    bool states = false;  // LISTEN, ESTAB, CLOSE-WAIT, OTHER-TCP after the kinds; rows with
                          // many CLOSE-WAIT flagged
};

// Who a shown row's process is, as read: what the owner and command
// columns show of it.
struct RowWho {
    std::string_view user;    // the user's name or uid; "" when unread
    std::string_view unit;    // the unit, whole; a container's id is cut in the table
    std::string_view command; // /proc/<pid>/cmdline as read, each argument ended by a NUL
};

std::string census_header_line(TableColumns columns = {});
// With columns.trend, trend must point at the row's trend; with
// columns.owner or columns.cmdline, who at what it shows.
std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns = {},
                            const RowTrend* trend = nullptr, const RowWho* who = nullptr);
std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets);
// "also near the fd limit: 4242 crawler, 60 of 64 descriptors"
std::string near_limit_line(const ProcessRow& row);
// "host: 1234 of 9000 open files (13%)", ending " WARN" above 90 %; empty
// when the host's files were not read.
std::string host_files_line(const HostFiles& files);

// group lines

std::string group_header_line(TableColumns columns = {});
std::string group_row_line(const GroupRow& group, int warn_threshold, TableColumns columns = {},
                           const RowTrend* trend = nullptr);
// "N groups hold sockets; top N hold N of them.", singular for one.
std::string group_summary_line(std::size_t groups, int shown, long long shown_sockets);

// the table

// Lines of growing and near-limit processes left out, one kind at most this many.
constexpr std::size_t also_lines_shown = 5;

// Header, the shown rows (or groups) or "(no process holds any sockets)", with --limits
// the processes near their limit the rows leave out, the summary, with
// --limits the host's open files, and the selftest line when asked for.
// With a watch (one trend per shown row, in rank order) the table gains the
// watch's columns and flag and, after the rows, the growing processes left
// out and, with request.fails, FAILS and the "also failing" lines.
void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const WatchView* watch = nullptr);
