// The Prometheus formatter. Each shown row's label set is written once and
// reused by every family, and the text is built in one string, so that the
// format costs what the table costs. The kind label takes the table's four
// kinds in lower case: a fixed set keeps the series per row bounded, where
// the kernel's protocol names would not be.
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

void append_kinds(std::string& out, const CensusResult& result,
                  const std::vector<std::string>& labels) {
    const char* name = "fdcensus_process_sockets_by_kind";
    append_family(out, name, "Sockets a shown process holds, by kind (tcp, udp, unix, other).");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The row's labels with the kind added before the closing brace.
        std::string kinded = labels[i];
        kinded.pop_back();
        const std::size_t stem = kinded.size();
        for (int kind = 0; kind < socket_kind_count; ++kind) {
            kinded.resize(stem);
            kinded += ",kind=\"";
            kinded += kind_labels[kind];
            kinded += "\"}";
            append_sample(out, name, kinded, result.rows[i].kinds[kind]);
        }
    }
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

} // namespace

std::string census_prometheus(const CensusResult& result, const ReportRequest& request,
                              std::string_view extra_families) {
    const std::size_t shown = shown_row_count(result, request.top);
    const std::vector<std::string> labels = row_labels(result, shown);
    std::string out;
    out.reserve(1024 + shown * (request.kinds ? 480 : 120));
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
    if (request.limits) append_limits(out, result, labels);
    append_family(out, "fdcensus_census_duration_seconds", "Wall time of the census's scan.");
    out += "fdcensus_census_duration_seconds ";
    out += string_printf("%.6f", result.scan_seconds);
    out += '\n';
    out += extra_families;
    return out;
}
