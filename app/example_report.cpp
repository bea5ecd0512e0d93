/*
 * Builds a fixed three-process report without scanning anything, using the table helpers for the
 * header, row and total lines.
 */
#include "app/example_report.h"

#include <iterator>

#include "app/report/report_request.h"
#include "app/report/table.h"
#include "app/scan/census_result.h"

CensusReport mock_report() {
    // pid, name, sockets
    static const ProcessRow example_rows[] = {
        {1234, "crawler", 512},
        {2345, "app-server", 42},
        {3456, "shell", 3},
    };
    // Taken from a default request, so the rows are flagged by the default threshold.
    const int warn_threshold = ReportRequest{}.warn;
    CensusReport report;
    report.out_lines.push_back(census_header_line());
    long long sockets = 0;
    for (const ProcessRow& row : example_rows) {
        report.out_lines.push_back(census_row_line(row, warn_threshold));
        sockets += row.sockets;
    }
    // All three rows are shown, so both counts are 3; the sockets add up to 512 + 42 + 3 = 557.
    const int rows = static_cast<int>(std::size(example_rows));
    report.out_lines.push_back(census_summary_line(rows, rows, sockets));
    // Must stay the last line: run_mock and show_mock_report take it off the end and print it
    // after the rest.
    report.out_lines.push_back(
        "example processes, crawler 512 sockets WARN, app-server 42, shell 3");
    return report;
}
