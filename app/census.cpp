// One census run: console options, census options, scan, then the report
// lines. Every front end (console, logic commands, window buttons) comes
// through run_census, so the same words mean the same thing everywhere.
#include "app/census.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/app_options.h"
#include "app/census_format.h"
#include "app/console.h"
#include "app/proc_scan.h"
#include "shell/stop_requests.h"

namespace {

double seconds_between(const timespec& start, const timespec& end) {
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// Scans into result and notes when the census began and how long the scan took.
void take_census(const char* proc_root, const ScanRequest& request, CensusResult& result) {
    result.time = std::time(nullptr);
    const timespec start = monotonic_now();
    scan_processes(proc_root, request, result);
    result.scan_seconds = seconds_between(start, monotonic_now());
}

} // namespace

std::string string_printf(const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    return std::string(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root) {
    CensusReport report;
    std::vector<std::string> words = arguments;
    if (handle_console_options(words, report)) return report;
    CensusOptions options;
    if (!parse_census_options(words, options, report)) return report;
    CensusResult& result = census_result();
    ScanRequest request;
    request.kinds = options.kinds;
    request.limits = options.limits;
    request.shown = options.top < 1 ? 0 : static_cast<std::size_t>(options.top);
    take_census(proc_root, request, result);
    append_table(result, options, report.out_lines);
    if (result.unreadable > 0) report.err_lines.push_back(unreadable_note(result.unreadable));
    return report;
}
