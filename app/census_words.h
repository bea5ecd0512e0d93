// The application's own vocabulary on top of the common options: the words
// the common parser lets through, the census options of one run, the help
// text and the fixed example report. Where the words come from (command line,
// logic command, window entries) is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/census_run.h"
#include "app/scan/scan_choice.h"
#include "shell/options.h"

// what the common parser is told

// Name, version, help line, option words and event-log columns of fdcensus.
AppDescription app_description();

// census options

// What the report is written as.
enum class ReportFormat { table, json, prometheus };

// Members in the fixed order of the words: --top, --warn, --selftest, then
// --kinds, --limits, --json, --prometheus, --output, --watch, --rounds,
// --scan.
struct CensusOptions {
    int top = 15;          // --top, rows shown
    int warn = 100;        // --warn, sockets at which a row is flagged
    bool selftest = false; // --selftest, adds the selftest line
    bool kinds = false;    // --kinds, each row's sockets by kind
    bool limits = false;   // --limits, each shown row's descriptors and soft limit
    ReportFormat format = ReportFormat::table; // --json, --prometheus; the later one wins
    std::optional<std::string> output;         // --output, the report's file instead of stdout
    double watch_seconds = 0;                  // --watch, seconds between rounds; 0 without
    int rounds = 0;                            // --rounds, rounds of a watch; 0 for endless
    ScanMode scan = ScanMode::automatic;       // --scan, the /proc walk or the kernel scan
};

// A census repeated faster than this would mostly measure itself.
constexpr double shortest_watch_seconds = 0.1;
// Between the rounds of a watch asked for with --rounds alone.
constexpr double default_watch_seconds = 1.0;

// True when the words ask for a watch (--watch or --rounds).
bool watches(const CensusOptions& options);

// Parses the words left after the console options. On an unknown word it puts
// the error into report (exit code 2) and returns false: the census must not scan.
bool parse_census_options(const std::vector<std::string>& arguments, CensusOptions& options,
                          CensusReport& report);

// help and example data

// Appends the application help: the seven original lines, then one line per
// word added since, in the fixed order of the words.
void app_help_lines(std::vector<std::string>& lines);

// The fixed example report; its last line is the one-line summary.
CensusReport mock_report();
