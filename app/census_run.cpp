// One census run: console options, census words, scan, then the report
// lines, or the rounds of a watch, which is handed the records it needs.
#include "app/census_run.h"

#include <utility>

#include "app/census_words.h"
#include "app/console.h"
#include "app/report/census_notes.h"
#include "app/report/output_file.h"
#include "app/report/report_text.h"
#include "app/report/string_printf.h"
#include "app/scan/row_order.h"
#include "app/scan/take_census.h"
#include "app/watch/watch.h"
#include "shell/options.h"

namespace {

// --output over the file a log appends to would wipe the log's rows with
// every report; refused before the log gets a row.
bool output_over_log(const CensusOptions& options, const ConsoleChoices& console,
                     const std::string& window_log, CensusReport& report) {
    const std::optional<std::string>& output = options.report.output;
    if (!output ||
        (!output_is_log(*output, console.logging_path) && !output_is_log(*output, window_log)))
        return false;
    refuse_run(report, "fdcensus: --output and --logging name the same file");
    return true;
}

// One Prometheus exposition after another on one stream is no exposition a
// collector can read (the second names every metric again): a watch writes
// them only to a file, which each round replaces.
bool prometheus_rounds_on_a_stream(const CensusOptions& options, CensusReport& report) {
    if (options.report.format != ReportFormat::prometheus || options.report.output) return false;
    refuse_run(report, "fdcensus: --prometheus in a watch needs --output FILE");
    return true;
}

WatchRequest watch_request(const CensusOptions& options) {
    WatchRequest request;
    request.report = options.report;
    request.scan = census_scan_request(options);
    request.scan_mode = options.scan;
    if (options.watch_seconds > 0) request.interval_seconds = options.watch_seconds;
    request.rounds = options.rounds;
    request.sort = options.sort;
    return request;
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
        report.err_lines.push_back(kernel_scan_unavailable_note(said));
        report.exit_code = 1;
        return;
    }
    if (verbose) report.err_lines.push_back(scan_note(said));
    rank_rows_by(result.rows, options.sort);
    rank_groups_by(result.groups, options.sort);
    append_census_report(result, options.report, report);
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
        if (may_watch && prometheus_rounds_on_a_stream(options, report)) return report;
        if (may_watch)
            return run_watch(watch_request(options), proc_root, verbosity > 0, std::move(report));
        refuse_run(report, string_printf("fdcensus: error: %s runs only on the command line",
                                         options.watch_seconds > 0 ? "--watch" : "--rounds"));
        return report;
    }
    census_once(options, proc_root, verbosity > 0, report);
    return report;
}

} // namespace

CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root) {
    return census_of_words(arguments, proc_root, true, "");
}

CensusReport run_window_census(const std::vector<std::string>& arguments, const char* proc_root) {
    return census_of_words(arguments, proc_root, false, common_options().logging_path);
}
