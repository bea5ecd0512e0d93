// Program entry: the common options first, then one of four ways to run.
// The common parser may finish the run itself (help, version, theme list,
// usage error); otherwise the words it left decide between a logic command,
// the console census and the window. Everything but the window prints a
// CensusReport and ends with its exit code, or 1 when stdout lost output.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/census.h"
#include "app/gui.h"
#include "shell/shell.h"

namespace {

int write_error(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int print_and_exit_code(const CensusReport& report) {
    std::string err;
    if (!print_report(report, &err)) return write_error(err);
    return report.exit_code;
}

// The common parser keeps --logging for the window's event log; a console
// census gets it back as its own word so the console log is written.
CensusReport census_with_logging(std::vector<std::string> words) {
    const std::string& path = common_options().logging_path;
    if (!path.empty()) words.insert(words.begin(), "--logging=" + path);
    return run_census(words);
}

int unknown_logic_command() {
    std::fputs("fdcensus: unknown logic command\n", stderr);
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

} // namespace

int main(int argc, char** argv) {
    XInitThreads();
    CommonOptions& options = common_options();
    int parsed = parse_common_options(argc, argv, app_description(), options);
    if (parsed == parse_usage_error) return 2;
    if (parsed == parse_done) {
        std::string err;
        return flush_standard_output(&err) ? 0 : write_error(err);
    }

    const std::vector<std::string>& args = options.app_args;
    if (!args.empty() && args[0] == "--logic") return run_logic(args);
    if (args.empty() && std::getenv("DISPLAY") != nullptr) return gui_main();
    return print_and_exit_code(census_with_logging(args));
}
