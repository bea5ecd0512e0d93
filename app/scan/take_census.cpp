/*
 * Runs the scan, and only if it succeeded groups the rows and reads the host's files, each when
 * the request asks.
 */
#include "app/scan/take_census.h"

#include <ctime>

#include "app/scan/census_groups.h"
#include "app/scan/host_files.h"
#include "shell/sampler_schedule.h"
#include "shell/stop_requests.h"

bool take_census(const char* proc_root, const ScanRequest& request, CensusScan& scan,
                 CensusResult& result, std::string* said) {
    result.time = std::time(nullptr);
    const timespec start = monotonic_now();
    const bool scanned = run_census_scan(scan, proc_root, request, result, said);
    if (scanned && request.group != GroupKey::none) group_census_rows(result, request.group);
    // Set after a failed scan too; the time includes the grouping but not the read of the host's
    // files below.
    result.scan_seconds = seconds_between(start, monotonic_now());
    if (scanned && request.limits) read_host_files(proc_root, result.host_files);
    return scanned;
}
