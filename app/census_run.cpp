// One census run: console options, census options, scan, then the report
// lines. Every front end (console, logic commands, window buttons) comes
// through run_census, so the same words mean the same thing everywhere.
#include "app/census_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/census_words.h"
#include "app/console.h"
#include "app/report/report_text.h"
#include "app/report/table.h"
#include "app/scan/scan_choice.h"
#include "app/watch/watch.h"
#include "shell/options.h"
#include "shell/stop_requests.h"

namespace {

double seconds_between(const timespec& start, const timespec& end) {
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// --output over the file a log appends to would wipe the log's rows with
// every report; refused before the log gets a row.
bool output_over_log(const CensusOptions& options, const ConsoleChoices& console,
                     const std::string& window_log, CensusReport& report) {
    if (!options.output || (!output_is_log(*options.output, console.logging_path) &&
                            !output_is_log(*options.output, window_log)))
        return false;
    report.err_lines.push_back("fdcensus: --output and --logging name the same file");
    report.exit_code = 2;
    return true;
}

// One scan and its report, added to report.
void census_once(const CensusOptions& options, const char* proc_root, bool verbose,
                 CensusReport& report) {
    CensusResult& result = census_result();
    CensusScan scan;
    scan.mode = options.scan;
    std::string said;
    const bool scanned = take_census(proc_root, census_scan_request(options), scan, result, &said);
    if (!scanned) {
        report.err_lines.push_back("fdcensus: kernel scan unavailable: " + said);
        report.exit_code = 1;
        return;
    }
    if (verbose) report.err_lines.push_back(scan_note(said));
    append_census_report(result, options, report);
    append_census_notes(result, report.err_lines);
    if (result.out_of_descriptors) report.exit_code = 1;
}

// The console options, the census words, then the console log, which gets
// its row even when the census words are refused; then either a watch or
// one census. may_watch false refuses the words of a watch instead;
// window_log is the window's own event log, if any.
CensusReport census_of_words(const std::vector<std::string>& arguments, const char* proc_root,
                             bool may_watch, const std::string& window_log) {
    CensusReport report;
    std::vector<std::string> words = arguments;
    ConsoleChoices console;
    if (take_console_options(words, report, console)) return report;
    CensusOptions options;
    CensusReport refused;
    const bool parsed = parse_census_options(words, options, refused);
    if (parsed && output_over_log(options, console, window_log, report)) return report;
    if (apply_console_options(console, report)) return report;
    if (!parsed) {
        report.err_lines.insert(report.err_lines.end(), refused.err_lines.begin(),
                                refused.err_lines.end());
        report.exit_code = refused.exit_code;
        return report;
    }
    // A --verbose among the common options says which scan ran too, without
    // the console options' own line.
    const int verbosity =
        console.verbosity == 0 && common_options().verbosity > 0 ? 1 : console.verbosity;
    if (watches(options)) {
        if (may_watch) return run_watch(options, proc_root, verbosity > 0, std::move(report));
        report.err_lines.push_back(
            string_printf("fdcensus: error: %s runs only on the command line",
                          options.watch_seconds > 0 ? "--watch" : "--rounds"));
        report.exit_code = 2;
        return report;
    }
    census_once(options, proc_root, verbosity > 0, report);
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
    return census_of_words(arguments, proc_root, true, "");
}

CensusReport run_window_census(const std::vector<std::string>& arguments, const char* proc_root) {
    return census_of_words(arguments, proc_root, false, common_options().logging_path);
}
