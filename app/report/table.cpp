// The table formatter. Without --kinds and --limits every line is the
// original table's, byte for byte: the optional columns are pieces appended between
// SOCKETS and FLAG, and the default line is just the pieces without them.
#include "app/report/table.h"

#include <cstring>

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

namespace {

// What a shown row is flagged for.
struct RowFlags {
    bool socket_hog = false;    // sockets at or above --warn
    bool fd_limit = false;      // --limits: near its descriptor limit
    bool fd_limit_soon = false; // a watch with --limits: FULL-IN under ten minutes, never
                                // with fd_limit, which says more
    bool hit_fd_limit = false;  // --catch: refused EMFILE this round
    bool hit_file_max = false;  // --catch: refused ENFILE this round
    bool out_of_ports = false;  // --catch: refused a local port or address this round
    bool growing = false;       // a watch: rose in each of the last rounds
};

// "WARN " and the warn words in their fixed order, joined by ", ", then
// "growing".
std::string flag_text(const RowFlags& flags) {
    const struct {
        const char* word;
        bool on;
    } warn_words[] = {
        {"socket hog", flags.socket_hog},       {"fd limit", flags.fd_limit},
        {"fd limit soon", flags.fd_limit_soon}, {"hit fd limit", flags.hit_fd_limit},
        {"hit file-max", flags.hit_file_max},   {"out of ports", flags.out_of_ports},
    };
    std::string flag;
    for (const auto& warn : warn_words) {
        if (!warn.on) continue;
        flag += flag.empty() ? "WARN " : ", ";
        flag += warn.word;
    }
    if (flags.growing) flag += flag.empty() ? "growing" : ", growing";
    return flag;
}

std::string name_text(const char* name, std::size_t size) {
    return terminal_safe_text(std::string_view(name, strnlen(name, size)));
}

// The growing processes the rows leave out: the first few, then how many more.
void append_also_growing(const WatchView& watch, std::vector<std::string>& lines) {
    const std::vector<GrowingProcess>& growing = watch.also_growing;
    for (std::size_t i = 0; i < growing.size() && i < also_lines_shown; ++i)
        lines.push_back(also_growing_line(growing[i]));
    if (growing.size() > also_lines_shown)
        lines.push_back(string_printf("also growing: %zu more", growing.size() - also_lines_shown));
}

} // namespace

std::string census_header_line(TableColumns columns) {
    std::string line = string_printf("%-8s %-22s %8s", "PID", "PROCESS", "SOCKETS");
    if (columns.trend) line += string_printf(" %8s %8s", "CHANGE", "GROWTH");
    if (columns.fails) line += string_printf(" %6s", "FAILS");
    if (columns.kinds) line += string_printf(" %7s %7s %7s %7s", "TCP", "UDP", "UNIX", "OTHER");
    if (columns.limits) line += string_printf(" %8s %8s", "FDS", "LIMIT");
    if (columns.limits && columns.full_in) line += string_printf(" %7s", "FULL-IN");
    return line + string_printf("  %s", "FLAG");
}

std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns,
                            const RowTrend* trend) {
    std::string line = string_printf("%-8d %-22s %8d", row.pid,
                                     name_text(row.name, sizeof row.name).c_str(), row.sockets);
    const bool trended = columns.trend && trend != nullptr;
    if (trended)
        line += string_printf(" %8s %8s", trend_text(trend->seen_before, trend->change).c_str(),
                              trend_text(trend->seen_before, trend->growth).c_str());
    const RefusedCalls refused = trended ? trend->refused : RefusedCalls{};
    if (columns.fails)
        line += string_printf(" %6s", std::to_string(refused_total(refused)).c_str());
    if (columns.kinds)
        line += string_printf(" %7d %7d %7d %7d", row.kinds[kind_tcp], row.kinds[kind_udp],
                              row.kinds[kind_unix], row.kinds[kind_other]);
    RowFlags flags;
    flags.socket_hog = row.sockets >= warn_threshold;
    if (columns.limits) {
        const std::string limit =
            row.fd_limit == no_fd_limit ? "-" : string_printf("%lld", row.fd_limit);
        line += string_printf(" %8d %8s", row.fds, limit.c_str());
        flags.fd_limit = near_fd_limit(row);
    }
    if (columns.limits && columns.full_in && trended) {
        line += string_printf(" %7s", full_in_text(row, trend->full_in_seconds).c_str());
        flags.fd_limit_soon = !flags.fd_limit && trend->full_in_seconds >= 0 &&
                              trend->full_in_seconds < fd_limit_soon_seconds;
    }
    flags.hit_fd_limit = columns.fails && refused.by_cause[refusal_emfile] > 0;
    flags.hit_file_max = columns.fails && refused.by_cause[refusal_enfile] > 0;
    flags.out_of_ports = columns.fails && (refused.by_cause[refusal_eaddrnotavail] > 0 ||
                                           refused.by_cause[refusal_eaddrinuse] > 0);
    flags.growing = trended && trend->growing;
    return line + string_printf("  %s", flag_text(flags).c_str());
}

std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets) {
    return string_printf("%zu processes hold sockets; top %d hold %lld of them.", processes, shown,
                         shown_sockets);
}

std::string near_limit_line(const ProcessRow& row) {
    return string_printf("also near the fd limit: %d %s, %d of %s", row.pid,
                         name_text(row.name, sizeof row.name).c_str(), row.fds,
                         counted(row.fd_limit, "descriptor", "descriptors").c_str());
}

std::string host_files_line(const HostFiles& files) {
    if (files.open < 0 || files.max <= 0) return {};
    const __int128 open = files.open;
    const long long percent = static_cast<long long>(open * 100 / files.max);
    return string_printf("host: %lld of %lld open files (%lld%%)%s", files.open, files.max, percent,
                         open * 10 > static_cast<__int128>(files.max) * 9 ? " WARN" : "");
}

void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const WatchView* watch) {
    const bool watching = watch != nullptr;
    const TableColumns columns{request.kinds, request.limits, watching, request.fails && watching,
                               watching && watch->full_in};
    lines.push_back(census_header_line(columns));
    const std::size_t shown = shown_row_count(result, request.top);
    long long shown_sockets = 0;
    if (shown == 0) lines.push_back("(no process holds any sockets)");
    for (std::size_t i = 0; i < shown; ++i) {
        const RowTrend* trend =
            watch != nullptr && i < watch->trends.size() ? &watch->trends[i] : nullptr;
        lines.push_back(census_row_line(result.rows[i], request.warn, columns, trend));
        shown_sockets += result.rows[i].sockets;
    }
    if (watch != nullptr) append_also_growing(*watch, lines);
    if (request.limits) {
        const std::vector<const ProcessRow*> near = near_limit_unshown(result, shown);
        for (std::size_t i = 0; i < near.size() && i < also_lines_shown; ++i)
            lines.push_back(near_limit_line(*near[i]));
    }
    if (columns.fails && watch->also_failing != nullptr)
        for (const FailingProcess& process : *watch->also_failing)
            lines.push_back(also_failing_line(process));
    lines.push_back(
        census_summary_line(result.rows.size(), static_cast<int>(shown), shown_sockets));
    if (request.limits) {
        std::string host = host_files_line(result.host_files);
        if (!host.empty()) lines.push_back(std::move(host));
    }
    if (request.selftest)
        lines.push_back(
            string_printf("selftest: ranked %zu processes \xE2\x80\x94 OK", result.rows.size()));
}
