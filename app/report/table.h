// The census report as a table: formatters of a CensusResult, which only
// read it. The table keeps its original layout, with the kind and limit
// columns and the TCP state columns when they were asked for, and a watch's columns when a watch
// prints it; every line is made with string_printf.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/report/refusal_report.h"
#include "app/report/report_request.h"
#include "app/scan/census_result.h"

// table lines

struct TableColumns {
    bool kinds = false;  // TCP, UDP, UNIX, OTHER after SOCKETS
    bool limits = false; // FDS, LIMIT after those; rows near their limit flagged
    bool trend = false;  // a watch's CHANGE and GROWTH, right after SOCKETS
    bool fails = false;  // a catching watch's FAILS, after those
    bool states = false; // LISTEN, ESTAB, CLOSE-WAIT, OTHER-TCP after the kinds; rows with
                         // many CLOSE-WAIT flagged
};

// What a watch says of one shown row.
struct RowTrend {
    std::string change;   // since the previous round: "+N", "-N", "0" or "new"
    std::string growth;   // since the row was first seen, the same way
    bool growing = false; // rose in each of the last rounds: flagged "growing"
    RefusedCalls refused; // with --catch: calls refused this round (FAILS and its flags)
};

std::string census_header_line(TableColumns columns = {});
// With columns.trend, trend must point at the row's trend.
std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns = {},
                            const RowTrend* trend = nullptr);
std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets);

// the table

// Header, the shown rows or "(no process holds any sockets)", the summary,
// and the selftest line when asked for.
// With trends (one per shown row, in rank order) the table gains the
// watch's columns and flag, and with request.fails FAILS and the
// "also failing" lines of also_failing before the summary.
void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const std::vector<RowTrend>* trends = nullptr,
                  const std::vector<FailingProcess>* also_failing = nullptr);
