// The Prometheus formatter. Each shown row's label set is written once and
// reused by every family, and the text is built in one string, so that the
// format costs what the table costs. The kind label takes the table's four
// kinds in lower case: a fixed set keeps the series per row bounded, where
// the kernel's protocol names would not be; the state label takes the
// eleven states ss names, for the same reason.
#include "app/report/prometheus.h"

#include <cstring>
#include <vector>

#include "app/report/machine_text.h"
#include "app/report/string_printf.h"

namespace {

// The label values of the kind label, by SocketKind.
constexpr const char* kind_labels[socket_kind_count] = {"tcp", "udp", "unix", "other"};

void append_family(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

void append_sample(std::string& out, const char* name, const std::string& labels, long long value) {
    out += name;
    out += labels;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

// {pid="1234",name="crawler"} for every shown row.
std::vector<std::string> row_labels(const CensusResult& result, std::size_t shown) {
    std::vector<std::string> labels(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const ProcessRow& row = result.rows[i];
        std::string& text = labels[i];
        text = "{pid=\"" + std::to_string(row.pid) + "\",name=\"";
        append_prometheus_label_value(
            text, std::string_view(row.name, strnlen(row.name, sizeof row.name)));
        text += "\"}";
    }
    return labels;
}

// The row's labels with one more, name="value", added before the closing brace.
std::string with_label(const std::string& labels, const char* name, const char* value) {
    std::string text = labels;
    text.pop_back();
    text += ',';
    text += name;
    text += "=\"";
    text += value;
    text += "\"}";
    return text;
}

void append_kinds(std::string& out, const CensusResult& result,
                  const std::vector<std::string>& labels) {
    const char* name = "fdcensus_process_sockets_by_kind";
    append_family(out, name, "Sockets a shown process holds, by kind (tcp, udp, unix, other).");
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (int kind = 0; kind < socket_kind_count; ++kind)
            append_sample(out, name, with_label(labels[i], "kind", kind_labels[kind]),
                          result.rows[i].kinds[kind]);
}

void append_limits(std::string& out, const CensusResult& result,
                   const std::vector<std::string>& labels) {
    append_family(out, "fdcensus_process_fds",
                  "Descriptors a shown process holds, sockets included.");
    for (std::size_t i = 0; i < labels.size(); ++i)
        append_sample(out, "fdcensus_process_fds", labels[i], result.rows[i].fds);
    append_family(out, "fdcensus_process_fd_limit",
                  "Soft limit on open descriptors of a shown process; none when unlimited.");
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (result.rows[i].fd_limit != no_fd_limit)
            append_sample(out, "fdcensus_process_fd_limit", labels[i], result.rows[i].fd_limit);
}

// "close_wait" for "CLOSE-WAIT": ss's name in lower case, '-' as '_'.
std::string state_label(TcpState state) {
    std::string label = tcp_state_name(state);
    for (char& c : label) {
        if (c == '-')
            c = '_';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return label;
}

void append_states(std::string& out, const CensusResult& result,
                   const std::vector<std::string>& labels) {
    const char* name = "fdcensus_process_tcp_sockets";
    append_family(out, name,
                  "TCP sockets a shown process holds, by state (ss's names: estab, listen, "
                  "close_wait, unconn, ...).");
    std::string state_labels[tcp_state_count];
    for (int state = 0; state < tcp_state_count; ++state)
        state_labels[state] = state_label(static_cast<TcpState>(state));
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (int state = 0; state < tcp_state_count; ++state)
            if (result.rows[i].tcp_states[state] > 0)
                append_sample(out, name,
                              with_label(labels[i], "state", state_labels[state].c_str()),
                              result.rows[i].tcp_states[state]);
}

} // namespace

std::string census_prometheus(const CensusResult& result, const ReportRequest& request,
                              std::string_view extra_families) {
    const std::size_t shown = shown_row_count(result, request.top);
    const std::vector<std::string> labels = row_labels(result, shown);
    std::string out;
    out.reserve(1024 + shown * (120 + (request.kinds ? 360 : 0) + (request.states ? 240 : 0)));
    const std::string none;
    append_family(out, "fdcensus_processes_with_sockets", "Processes holding at least one socket.");
    append_sample(out, "fdcensus_processes_with_sockets", none,
                  static_cast<long long>(result.rows.size()));
    append_family(out, "fdcensus_unreadable_processes",
                  "Processes whose descriptors could not be read.");
    append_sample(out, "fdcensus_unreadable_processes", none, result.unreadable);
    append_family(out, "fdcensus_process_sockets",
                  "Sockets a process holds, for the processes with the most.");
    for (std::size_t i = 0; i < shown; ++i)
        append_sample(out, "fdcensus_process_sockets", labels[i], result.rows[i].sockets);
    if (request.kinds) append_kinds(out, result, labels);
    if (request.states) append_states(out, result, labels);
    if (request.limits) append_limits(out, result, labels);
    append_family(out, "fdcensus_census_duration_seconds", "Wall time of the census's scan.");
    out += "fdcensus_census_duration_seconds ";
    out += string_printf("%.6f", result.scan_seconds);
    out += '\n';
    out += extra_families;
    return out;
}
