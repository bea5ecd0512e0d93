// Console front end of the census: rejects window-only options, takes out and
// applies the console options (logging, interval, verbosity) and answers help
// and version itself, for every argument list that reaches a census.
#pragma once

#include <string>
#include <vector>

#include "app/census.h"

// Replaces arguments with the words the census still has to parse. True when
// the run is answered (help, version or an error in report) and must not scan.
// *verbosity, when given, gets 1 for --verbose, -1 for --quiet, else 0.
bool handle_console_options(std::vector<std::string>& arguments, CensusReport& report,
                            int* verbosity = nullptr);
