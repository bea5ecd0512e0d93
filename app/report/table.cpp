// The table formatter. Without --kinds, --states and --limits every line is
// the original table's, byte for byte: the optional columns are pieces
// appended between SOCKETS and FLAG, and the default line is just the pieces
// without them. The flag's words come from one ordered list.
#include "app/report/table.h"

#include <initializer_list>

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

namespace {

// One warn word of the flag, in the flag's fixed order.
struct FlagWord {
    bool raised;
    const char* word;
};

// "WARN " and the raised words joined by ", ", then ", growing" (or
// "growing" alone).
std::string flag_text(std::initializer_list<FlagWord> words, bool growing) {
    std::string flag;
    for (const FlagWord& word : words) {
        if (!word.raised) continue;
        flag += flag.empty() ? "WARN " : ", ";
        flag += word.word;
    }
    if (growing) flag += flag.empty() ? "growing" : ", growing";
    return flag;
}

} // namespace

std::string census_header_line(TableColumns columns) {
    std::string line = string_printf("%-8s %-22s %8s", "PID", "PROCESS", "SOCKETS");
    if (columns.trend) line += string_printf(" %8s %8s", "CHANGE", "GROWTH");
    if (columns.kinds) line += string_printf(" %7s %7s %7s %7s", "TCP", "UDP", "UNIX", "OTHER");
    if (columns.states)
        line += string_printf(" %7s %7s %10s %9s", "LISTEN", "ESTAB", "CLOSE-WAIT", "OTHER-TCP");
    if (columns.limits) line += string_printf(" %8s %8s", "FDS", "LIMIT");
    return line + string_printf("  %s", "FLAG");
}

std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns,
                            const RowTrend* trend) {
    std::string line =
        string_printf("%-8d %-22s %8d", row.pid, terminal_safe_text(row.name).c_str(), row.sockets);
    const bool trended = columns.trend && trend != nullptr;
    if (trended) line += string_printf(" %8s %8s", trend->change.c_str(), trend->growth.c_str());
    if (columns.kinds)
        line += string_printf(" %7d %7d %7d %7d", row.kinds[kind_tcp], row.kinds[kind_udp],
                              row.kinds[kind_unix], row.kinds[kind_other]);
    const TcpColumns tcp = tcp_columns(row.tcp_states);
    if (columns.states)
        line += string_printf(" %7d %7d %10d %9d", tcp.listen, tcp.established, tcp.close_wait,
                              tcp.other);
    if (columns.limits) {
        const std::string limit =
            row.fd_limit == no_fd_limit ? "-" : string_printf("%lld", row.fd_limit);
        line += string_printf(" %8d %8s", row.fds, limit.c_str());
    }
    const std::string flag = flag_text({{row.sockets >= warn_threshold, "socket hog"},
                                        {columns.limits && near_fd_limit(row), "fd limit"},
                                        {columns.states && close_wait_warned(row), "close-wait"}},
                                       trended && trend->growing);
    return line + string_printf("  %s", flag.c_str());
}

std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets) {
    return string_printf("%zu processes hold sockets; top %d hold %lld of them.", processes, shown,
                         shown_sockets);
}

void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const std::vector<RowTrend>* trends) {
    const TableColumns columns{request.kinds, request.limits, trends != nullptr, request.states};
    lines.push_back(census_header_line(columns));
    const std::size_t shown = shown_row_count(result, request.top);
    long long shown_sockets = 0;
    if (shown == 0) lines.push_back("(no process holds any sockets)");
    for (std::size_t i = 0; i < shown; ++i) {
        const RowTrend* trend = trends != nullptr && i < trends->size() ? &(*trends)[i] : nullptr;
        lines.push_back(census_row_line(result.rows[i], request.warn, columns, trend));
        shown_sockets += result.rows[i].sockets;
    }
    lines.push_back(
        census_summary_line(result.rows.size(), static_cast<int>(shown), shown_sockets));
    if (request.selftest)
        lines.push_back(
            string_printf("selftest: ranked %zu processes \xE2\x80\x94 OK", result.rows.size()));
}
