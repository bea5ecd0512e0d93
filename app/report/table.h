// The census report as a table: formatters of a CensusResult, which only
// read it. The table keeps its original layout, with the kind and limit
// columns when they were asked for, and a watch's columns when a watch
// prints it; every line is made with string_printf.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/report/refusal_report.h"
#include "app/report/report_request.h"
#include "app/report/watch_view.h"
#include "app/scan/census_result.h"

// table lines

struct TableColumns {
    bool kinds = false;   // TCP, UDP, UNIX, OTHER after SOCKETS
    bool limits = false;  // FDS, LIMIT after those; rows near their limit flagged
    bool trend = false;   // a watch's CHANGE and GROWTH, right after SOCKETS
    bool fails = false;   // a catching watch's FAILS, after those
    bool full_in = false; // a watch's FULL-IN after LIMIT; rows full soon flagged
};

std::string census_header_line(TableColumns columns = {});
// With columns.trend, trend must point at the row's trend.
std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns = {},
                            const RowTrend* trend = nullptr);
std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets);
// "also near the fd limit: 4242 crawler, 60 of 64 descriptors"
std::string near_limit_line(const ProcessRow& row);
// "host: 1234 of 9000 open files (13%)", ending " WARN" above 90 %; empty
// when the host's files were not read.
std::string host_files_line(const HostFiles& files);

// the table

// Lines of growing and near-limit processes left out, one kind at most this many.
constexpr std::size_t also_lines_shown = 5;

// Header, the shown rows or "(no process holds any sockets)", with --limits
// the processes near their limit the rows leave out, the summary, with
// --limits the host's open files, and the selftest line when asked for.
// With a watch (one trend per shown row, in rank order) the table gains the
// watch's columns and flag and, after the rows, the growing processes left
// out and, with request.fails, FAILS and the "also failing" lines.
void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const WatchView* watch = nullptr);
