// For tests and fuzz targets: the console front end's two steps
// (app/console.h) one after the other, declared apart from it (the pattern
// of draw/compose_timers.h).
#pragma once

#include <string>
#include <vector>

#include "app/report/census_report.h"

// Replaces arguments with the words the census still has to parse. True when
// the run is answered (help, version or an error in report) and must not scan.
bool handle_console_options(std::vector<std::string>& arguments, CensusReport& report);
