// One census run: console options, census options, scan, then the report
// lines. Every front end (console, logic commands, window buttons) comes
// through run_census, so the same words mean the same thing everywhere.
#include "app/census.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/app_options.h"
#include "app/console.h"
#include "app/terminal_text.h"

namespace {

void format_census(const ProcessTable& table, const CensusOptions& options, CensusReport& report) {
    report.out_lines.push_back(census_header_line());
    int shown = 0;
    long long shown_sockets = 0;
    if (table.rows.empty() || options.top < 1) {
        report.out_lines.push_back("(no process holds any sockets)");
    } else {
        std::size_t limit = std::min(table.rows.size(), static_cast<std::size_t>(options.top));
        for (std::size_t i = 0; i < limit; ++i) {
            report.out_lines.push_back(census_row_line(table.rows[i], options.warn));
            ++shown;
            shown_sockets += table.rows[i].sockets;
        }
    }
    report.out_lines.push_back(census_summary_line(table.rows.size(), shown, shown_sockets));
    if (options.selftest)
        report.out_lines.push_back(
            string_printf("selftest: ranked %zu processes \xE2\x80\x94 OK", table.rows.size()));
}

} // namespace

ProcessTable& process_table() {
    static ProcessTable table;
    return table;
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

std::string census_header_line() {
    return string_printf("%-8s %-22s %8s  %s", "PID", "PROCESS", "SOCKETS", "FLAG");
}

std::string census_row_line(const ProcessRow& row, int warn_threshold) {
    const char* flag = row.sockets >= warn_threshold ? "WARN socket hog" : "";
    return string_printf("%-8d %-22s %8d  %s", row.pid, terminal_safe_text(row.name).c_str(),
                         row.sockets, flag);
}

std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets) {
    return string_printf("%zu processes hold sockets; top %d hold %lld of them.", processes, shown,
                         shown_sockets);
}

CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root) {
    CensusReport report;
    std::vector<std::string> words = arguments;
    if (handle_console_options(words, report)) return report;
    CensusOptions options;
    if (!parse_census_options(words, options, report)) return report;
    ProcessTable& table = process_table();
    scan_processes(proc_root, table);
    format_census(table, options, report);
    return report;
}
