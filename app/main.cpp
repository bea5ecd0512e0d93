// Program entry: the common options first, then one of four ways to run.
// The common parser may finish the run itself (help, version, theme list,
// usage error); otherwise the words it left decide between a logic command,
// the console census and the window. Everything but the window prints a
// CensusReport and ends with its exit code, or 1 when stdout lost output or
// a log lost a row.
//
// SIGTERM, SIGINT and SIGHUP are held from the first instruction until the
// run knows what it is. A census, and a window with a log or a screenshot to
// come, then catch them, so that a run with a log ends through its normal
// exit: the log gets its shutdown row and the status is 0. SIGHUP counts as
// a stop request only once a log is about to open, and with a log open
// SIGPIPE is ignored (a reader that went away shows as a failed write).
// Everything else (and a census that opened no log) ends by the signal, as
// it always did.
//
// The soft descriptor limit is raised to the hard limit before anything
// opens, so that a census under a low soft limit still reads every process.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/census_run.h"
#include "app/census_words.h"
#include "app/example_report.h"
#include "app/report/census_report.h"
#include "app/scan/descriptor_limit.h"
#include "app/window/gui.h"
#include "shell/console_log.h"
#include "shell/diagnostics.h"
#include "shell/event_log.h"
#include "shell/options.h"
#include "shell/png.h"
#include "shell/stop_requests.h"

namespace {

int write_error(const std::string& message) {
    print_diagnostic(message);
    return 1;
}

// The console log's shutdown row, written here rather than at exit so that
// a row the disk did not take can still change the status.
int finish_console_run(int status) {
    if (std::optional<std::string> lost = finish_console_log()) write_error(*lost);
    return status == 0 && console_log_rows_lost() ? 1 : status;
}

int print_and_exit_code(const CensusReport& report) {
    // A watch printed its rounds as they came, and a stop request ended it
    // the normal way.
    if (report.printed) return finish_console_run(report.exit_code);
    // Without a log there is nothing to finish: the signals get their default
    // actions back, and one that came during the census ends the run now.
    // With a log, a stopped run is not printed; it ends with the shutdown row.
    if (!console_log_open() && !console_log_rows_lost())
        restore_default_stop_actions();
    else if (stop_requested())
        return finish_console_run(0);
    std::string err;
    const bool printed = print_report(report, &err);
    // A stop request that came while the report was written interrupted the
    // write; the run was asked to end and does.
    if (stop_requested()) return finish_console_run(0);
    if (!printed) return finish_console_run(write_error(err));
    return finish_console_run(report.exit_code);
}

// The common parser keeps --logging for the window's event log; a console
// census gets it back as its own word so the console log is written.
CensusReport census_with_logging(std::vector<std::string> words) {
    const std::string& path = common_options().logging_path;
    if (!path.empty()) words.insert(words.begin(), "--logging=" + path);
    return run_census(words);
}

int unknown_logic_command() {
    print_diagnostic("fdcensus: unknown logic command");
    return 2;
}

int run_mock() {
    CensusReport report = mock_report();
    CensusReport last;
    last.out_lines.push_back(report.out_lines.back());
    report.out_lines.pop_back();
    std::string err;
    if (!print_report(report, &err) || !print_report(last, &err)) return write_error(err);
    return report.exit_code;
}

int run_logic(const std::vector<std::string>& args) {
    if (args.size() < 2) return unknown_logic_command();
    const std::string& command = args[1];
    if (command == "mock") return run_mock();
    if (command == "selftest") return print_and_exit_code(census_with_logging({"--selftest"}));
    if (command == "run")
        return print_and_exit_code(census_with_logging({args.begin() + 2, args.end()}));
    return unknown_logic_command();
}

// The window's rows and the console log's (words typed into the window's
// fields may open one) are finished before the status is final.
int finish_window_run(int status) {
    close_event_log();
    if (status == 0 && event_log_rows_lost()) status = 1;
    return finish_console_run(status);
}

// Runs that may open a log: every census, and the window with a log or a
// screenshot (whose sampler ends the run).
bool catches_stop_requests(const CommonOptions& options, bool window) {
    const std::vector<std::string>& args = options.app_args;
    if (window) return !options.logging_path.empty() || !options.screenshot_path.empty();
    if (args.empty() || args[0] != "--logic") return true;
    return args.size() >= 2 && (args[1] == "run" || args[1] == "selftest");
}

int dispatch(const CommonOptions& options) {
    const std::vector<std::string>& args = options.app_args;
    const bool window = args.empty() && std::getenv("DISPLAY") != nullptr;
    if (!window && !options.screenshot_path.empty()) {
        print_diagnostic(
            "fdcensus: --screenshot needs the window (DISPLAY set and no census words)");
        return 2;
    }
    // A FIFO, a device or a file another user planted: refused before the
    // window opens and before a log row is written, with the failed capture's
    // message and status.
    std::string refused;
    if (window && !options.screenshot_path.empty() &&
        !png_path_acceptable(options.screenshot_path, &refused))
        return write_error("error: " + refused);
    if (catches_stop_requests(options, window)) install_stop_handlers();
    release_stop_signals();
    if (window) return finish_window_run(gui_main());
    if (!args.empty() && args[0] == "--logic") return run_logic(args);
    return print_and_exit_code(census_with_logging(args));
}

} // namespace

int main(int argc, char** argv) {
    hold_stop_signals();
    // Where the system refuses, a census sizes its walk to the lower limit.
    (void)raise_descriptor_limit();
    enable_window_threads();
    CommonOptions& options = common_options();
    int parsed = parse_common_options(argc, argv, app_description(), options);
    if (parsed != parse_continue) {
        release_stop_signals();
        if (parsed == parse_usage_error) return 2;
        std::string err;
        return flush_standard_output(&err) ? 0 : write_error(err);
    }
    return dispatch(options);
}
