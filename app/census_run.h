// One census run: every front end (console, logic commands, window buttons)
// hands its words here, so the same words mean the same thing everywhere.
// The console options come first (app/console.h), then the census words
// (app/census_words.h), then one census or a watch; the result is a
// CensusReport whose lines the front end prints or shows.
#pragma once

#include <string>
#include <vector>

#include "app/report/census_report.h"

// Runs the console front end and the census words on arguments (without
// the program name), then scans proc_root unless one of them answered.
CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root = "/proc");
// The census of the window's fields: as run_census, but the words of a
// watch are refused (status 2), since the window's census runs on its only
// thread and a watch would never hand it back, and --output must not name
// the window's event log (the common --logging) either.
CensusReport run_window_census(const std::vector<std::string>& arguments,
                               const char* proc_root = "/proc");
