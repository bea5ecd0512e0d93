// One census taken: the scan that scan_choice picks run into a result, with
// the moment it began, how long it took and, with limits, the host's open
// files beside file-max. What every census and every round of a watch
// calls; what the result is shown as is the report's business.
#pragma once

#include <string>

#include "app/scan/census_result.h"
#include "app/scan/scan_choice.h"

// Scans proc_root into result with the scan `scan` chooses, sums its rows
// into groups when the request asks for them, and notes when the census
// began and how long that took. *said names the scan that
// ran and why; false when --scan kernel could not run, with the reason in
// *said.
bool take_census(const char* proc_root, const ScanRequest& request, CensusScan& scan,
                 CensusResult& result, std::string* said);
