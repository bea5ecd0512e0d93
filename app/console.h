// Console front end of the census: rejects window-only options, takes out and
// applies the console options (logging, interval, verbosity) and answers help
// and version itself, for every argument list that reaches a census.
#pragma once

#include <string>
#include <vector>

#include "app/report/census_report.h"

// Two steps, so that a census run can look at the census words in between
// (app/census_run.cpp).

// The console options of one run, taken out of its words.
struct ConsoleChoices {
    std::string logging_path;      // --logging, empty: no console log
    double interval_seconds = 5.0; // --interval
    int verbosity = 0;             // 1 for --verbose, -1 for --quiet, else 0
};

// Takes the console options out of arguments into choices and answers help
// and version; nothing is opened yet. True when the run is answered.
bool take_console_options(std::vector<std::string>& arguments, CensusReport& report,
                          ConsoleChoices& choices);
// Opens the console log with its sample row and adds the --verbose line.
// True when the run is answered (the log cannot be used).
bool apply_console_options(const ConsoleChoices& choices, CensusReport& report);
