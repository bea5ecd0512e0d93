// Console front end of the census: rejects window-only options, takes out and
// applies the console options (logging, interval, verbosity) and answers help
// and version itself, for every argument list that reaches a census.
#pragma once

#include <string>
#include <vector>

#include "app/census.h"

// Replaces arguments with the words the census still has to parse. True when
// the run is answered (help, version or an error in report) and must not scan.
bool handle_console_options(std::vector<std::string>& arguments, CensusReport& report);
