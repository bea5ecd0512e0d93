// The table formatter. Without --kinds, --states and --limits every line is
// the original table's, byte for byte: the optional columns are pieces
// appended between SOCKETS and FLAG, and the default line is just the pieces
// without them.
#include "app/report/table.h"

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

namespace {

// What a shown row is flagged for.
struct RowFlags {
    bool socket_hog = false;   // sockets at or above --warn
    bool fd_limit = false;     // --limits: near its descriptor limit
    bool close_wait = false;   // --states: many sockets in CLOSE-WAIT
    bool hit_fd_limit = false; // --catch: refused EMFILE this round
    bool hit_file_max = false; // --catch: refused ENFILE this round
    bool out_of_ports = false; // --catch: refused a local port or address this round
    bool growing = false;      // a watch: rose in each of the last rounds
};

// "WARN " and the warn words in their fixed order, joined by ", ", then
// "growing".
std::string flag_text(const RowFlags& flags) {
    const struct {
        const char* word;
        bool on;
    } warn_words[] = {
        {"socket hog", flags.socket_hog},     {"fd limit", flags.fd_limit},
        {"close-wait", flags.close_wait},     {"hit fd limit", flags.hit_fd_limit},
        {"hit file-max", flags.hit_file_max}, {"out of ports", flags.out_of_ports},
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

} // namespace

std::string census_header_line(TableColumns columns) {
    std::string line = string_printf("%-8s %-22s %8s", "PID", "PROCESS", "SOCKETS");
    if (columns.trend) line += string_printf(" %8s %8s", "CHANGE", "GROWTH");
    if (columns.fails) line += string_printf(" %6s", "FAILS");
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
    const RefusedCalls refused = trended ? trend->refused : RefusedCalls{};
    if (columns.fails)
        line += string_printf(" %6s", std::to_string(refused_total(refused)).c_str());
    if (columns.kinds)
        line += string_printf(" %7d %7d %7d %7d", row.kinds[kind_tcp], row.kinds[kind_udp],
                              row.kinds[kind_unix], row.kinds[kind_other]);
    if (columns.states) {
        const TcpColumns tcp = tcp_columns(row.tcp_states);
        line += string_printf(" %7d %7d %10d %9d", tcp.listen, tcp.established, tcp.close_wait,
                              tcp.other);
    }
    if (columns.limits) {
        const std::string limit =
            row.fd_limit == no_fd_limit ? "-" : string_printf("%lld", row.fd_limit);
        line += string_printf(" %8d %8s", row.fds, limit.c_str());
    }
    RowFlags flags;
    flags.socket_hog = row.sockets >= warn_threshold;
    flags.fd_limit = columns.limits && near_fd_limit(row);
    flags.close_wait = columns.states && close_wait_warned(row);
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

void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const std::vector<RowTrend>* trends,
                  const std::vector<FailingProcess>* also_failing) {
    const TableColumns columns{request.kinds, request.limits, trends != nullptr,
                               request.fails && trends != nullptr, request.states};
    lines.push_back(census_header_line(columns));
    const std::size_t shown = shown_row_count(result, request.top);
    long long shown_sockets = 0;
    if (shown == 0) lines.push_back("(no process holds any sockets)");
    for (std::size_t i = 0; i < shown; ++i) {
        const RowTrend* trend = trends != nullptr && i < trends->size() ? &(*trends)[i] : nullptr;
        lines.push_back(census_row_line(result.rows[i], request.warn, columns, trend));
        shown_sockets += result.rows[i].sockets;
    }
    if (columns.fails && also_failing != nullptr)
        for (const FailingProcess& process : *also_failing)
            lines.push_back(also_failing_line(process));
    lines.push_back(
        census_summary_line(result.rows.size(), static_cast<int>(shown), shown_sockets));
    if (request.selftest)
        lines.push_back(
            string_printf("selftest: ranked %zu processes \xE2\x80\x94 OK", result.rows.size()));
}
