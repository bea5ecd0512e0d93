// The application's own vocabulary on top of the common options: the census
// words of one run, the application help, and what the common parser is
// told. The words are one table (census_words.cpp), read by the parser, the
// help lines and the list of words the common parser lets through: a new
// word is one row, and the fixed order of the words is the table's order.
// Where the words come from (command line, logic command, window entries)
// is the caller's business.
#pragma once

#include <string>
#include <vector>

#include "app/report/census_report.h"
#include "app/report/report_request.h"
#include "app/scan/census_result.h"
#include "app/scan/row_order.h"
#include "app/scan/scan_choice.h"
#include "shell/options.h"

// what the common parser is told

// Name, version, help line, option words and event-log columns of fdcensus.
AppDescription app_description();

// the words of one run

struct CensusOptions {
    ReportRequest report;                // --top, --warn, --selftest, --kinds, --limits,
                                         // --json, --prometheus, --output, --states,
                                         // --owner, --cmdline, --user, --name, --pid,
                                         // --group, --catch
    ScanMode scan = ScanMode::automatic; // --scan, the /proc walk or the kernel scan
    double watch_seconds = 0;            // --watch, seconds between rounds; 0 without
    int rounds = 0;                      // --rounds, rounds of a watch; 0 for endless
    RowOrder sort = RowOrder::sockets;   // --sort, what ranks the rows
};

// Parses the words left after the console options. On an unknown word, a
// valued word without its value, a value it refuses, --sort growth or a
// --catch without a watch it puts the error into report (exit code 2) and
// returns false: the census must not scan. A sort key that reads limits
// turns --limits on.
bool parse_census_options(const std::vector<std::string>& arguments, CensusOptions& options,
                          CensusReport& report);
// True when the words ask for a watch (--watch or --rounds).
bool watches(const CensusOptions& options);
// What a census with these options asks of the scan.
ScanRequest census_scan_request(const CensusOptions& options);

// help

// Appends the application help: the four lines that open it, then one line
// per word in the fixed order of the words.
void app_help_lines(std::vector<std::string>& lines);
