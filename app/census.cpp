// One census run: console options, census options, scan, then the report
// lines. Every front end (console, logic commands, window buttons) comes
// through run_census, so the same words mean the same thing everywhere.
#include "app/census.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/app_options.h"
#include "app/census_format.h"
#include "app/census_report.h"
#include "app/console.h"
#include "app/scan_choice.h"
#include "app/watch.h"
#include "shell/options.h"
#include "shell/stop_requests.h"

namespace {

double seconds_between(const timespec& start, const timespec& end) {
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// The census words parsed, then either a watch or one census; may_watch
// false refuses the words of a watch instead.
CensusReport census_of_words(const std::vector<std::string>& arguments, const char* proc_root,
                             bool may_watch) {
    CensusReport report;
    std::vector<std::string> words = arguments;
    int verbosity = 0;
    if (handle_console_options(words, report, &verbosity)) return report;
    // A --verbose among the common options says which scan ran too, without
    // the console options' own line.
    if (verbosity == 0 && common_options().verbosity > 0) verbosity = 1;
    CensusOptions options;
    if (!parse_census_options(words, options, report)) return report;
    if (watches(options)) {
        if (may_watch) return run_watch(options, proc_root, verbosity > 0, std::move(report));
        report.err_lines.push_back(
            string_printf("fdcensus: error: %s runs only on the command line",
                          options.watch_seconds > 0 ? "--watch" : "--rounds"));
        report.exit_code = 2;
        return report;
    }
    CensusResult& result = census_result();
    CensusScan scan;
    scan.mode = options.scan;
    std::string said;
    const bool scanned = take_census(proc_root, census_scan_request(options), scan, result, &said);
    if (!scanned) {
        report.err_lines.push_back("fdcensus: kernel scan unavailable: " + said);
        report.exit_code = 1;
        return report;
    }
    if (verbosity > 0) report.err_lines.push_back(scan_note(said));
    append_census_report(result, options, report);
    append_census_notes(result, report.err_lines);
    if (result.out_of_descriptors) report.exit_code = 1;
    return report;
}

} // namespace

ScanRequest census_scan_request(const CensusOptions& options) {
    ScanRequest request;
    request.kinds = options.kinds;
    request.limits = options.limits;
    request.shown = options.top < 1 ? 0 : static_cast<std::size_t>(options.top);
    return request;
}

bool take_census(const char* proc_root, const ScanRequest& request, CensusScan& scan,
                 CensusResult& result, std::string* said) {
    result.time = std::time(nullptr);
    const timespec start = monotonic_now();
    const bool scanned = run_census_scan(scan, proc_root, request, result, said);
    result.scan_seconds = seconds_between(start, monotonic_now());
    return scanned;
}

std::string scan_note(const std::string& said) {
    return "fdcensus: scan: " + said;
}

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
    return census_of_words(arguments, proc_root, true);
}

CensusReport run_window_census(const std::vector<std::string>& arguments, const char* proc_root) {
    return census_of_words(arguments, proc_root, false);
}
