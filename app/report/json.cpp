// The JSON formatter. The document is built in one string with appends and
// no intermediate tree: a census of thousands of rows is formatted in the
// time the table takes, and nothing here can fail short of memory.
#include "app/report/json.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/report/machine_text.h"
#include "shell/timestamp.h"

namespace {

// {"NAME":COUNT,...}: the nonzero counts in index order, each by name(index).
template <typename Count, typename Name>
void append_named_counts(std::string& out, const Count* counts, int size, Name name) {
    out += '{';
    bool first = true;
    for (int i = 0; i < size; ++i) {
        if (counts[i] == 0) continue;
        if (!first) out += ',';
        first = false;
        append_json_string(out, name(i));
        out += ':';
        out += std::to_string(counts[i]);
    }
    out += '}';
}

void append_member(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

void append_number(std::string& out, const char* name, long long value) {
    append_member(out, name);
    out += std::to_string(value);
    out += ',';
}

// The row's sockets by the kernel's protocol names in byte order. Sockets of
// names beyond the slots a row keeps, and every socket of a row the scan read
// no names for, count under the unknown name: their protocol was not read.
void append_kinds(std::string& out, const CensusResult& result, const ProcessRow& row) {
    const ProtocolCounts* counts = row_protocols(result, row);
    std::vector<ProtocolCount> names;
    int unknown = counts == nullptr ? row.sockets : counts->unlisted;
    if (counts != nullptr)
        for (int i = 0; i < counts->used; ++i) {
            const ProtocolCount& slot = counts->slots[i];
            if (std::strcmp(slot.name, unknown_protocol) == 0)
                unknown += slot.count;
            else
                names.push_back(slot);
        }
    if (unknown > 0) {
        names.emplace_back();
        std::memcpy(names.back().name, unknown_protocol, sizeof unknown_protocol);
        names.back().count = unknown;
    }
    std::sort(names.begin(), names.end(), [](const ProtocolCount& a, const ProtocolCount& b) {
        return std::strcmp(a.name, b.name) < 0; // strcmp compares unsigned bytes
    });
    out += ",\"kinds\":{";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, names[i].name);
        out += ':';
        out += std::to_string(names[i].count);
    }
    out += '}';
}

// The row's TCP sockets by the states they are in, by ss's names in the
// kernel's order, the states without a socket left out.
void append_states(std::string& out, const ProcessRow& row) {
    out += ",\"states\":";
    append_named_counts(out, row.tcp_states, tcp_state_count,
                        [](int state) { return tcp_state_name(static_cast<TcpState>(state)); });
    out += ",\"close_wait_warn\":";
    out += close_wait_warned(row) ? "true" : "false";
}

void append_limits(std::string& out, const ProcessRow& row) {
    out += ",\"fds\":";
    out += std::to_string(row.fds);
    out += ",\"fd_limit\":";
    out += row.fd_limit == no_fd_limit ? "null" : std::to_string(row.fd_limit);
    out += ",\"near_limit\":";
    out += near_fd_limit(row) ? "true" : "false";
}

// This host's name as gethostname gives it; "" when it cannot be read.
std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name; // the last byte stays 0 even when the name was cut
}

void append_row(std::string& out, const CensusResult& result, const ReportRequest& request,
                const ProcessRow& row, const std::string* extra) {
    out += "{\"pid\":";
    out += std::to_string(row.pid);
    out += ",\"name\":";
    append_json_string(out, std::string_view(row.name, strnlen(row.name, sizeof row.name)));
    out += ",\"sockets\":";
    out += std::to_string(row.sockets);
    out += ",\"warn\":";
    out += row.sockets >= request.warn ? "true" : "false";
    if (request.kinds) append_kinds(out, result, row);
    if (request.states) append_states(out, row);
    if (request.limits) append_limits(out, row);
    if (extra != nullptr && !extra->empty()) {
        out += ',';
        out += *extra;
    }
    out += '}';
}

// "rows":[...] with the first `shown` rows, each with its extra members.
void append_rows(std::string& out, const CensusResult& result, const ReportRequest& request,
                 std::size_t shown, const std::vector<std::string>* row_members) {
    append_member(out, "rows");
    out += '[';
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ',';
        const std::string* extra =
            row_members != nullptr && i < row_members->size() ? &(*row_members)[i] : nullptr;
        append_row(out, result, request, result.rows[i], extra);
    }
    out += ']';
}

} // namespace

std::string census_json(const CensusResult& result, const ReportRequest& request,
                        const JsonExtras& extras) {
    const std::size_t shown = shown_row_count(result, request.top);
    long long shown_sockets = 0;
    for (std::size_t i = 0; i < shown; ++i) shown_sockets += result.rows[i].sockets;
    std::string out;
    out.reserve(256 + shown * 96);
    out += '{';
    append_number(out, "version", census_json_version);
    append_member(out, "time");
    append_json_string(out, utc_timestamp_of(result.time));
    out += ',';
    append_member(out, "host");
    append_json_string(out, host_name());
    out += ',';
    append_number(out, "top", request.top);
    append_number(out, "warn", request.warn);
    append_number(out, "processes", static_cast<long long>(result.rows.size()));
    append_number(out, "unreadable", result.unreadable);
    append_member(out, "scan");
    out += result.by_kernel ? "\"kernel\"," : "\"proc\",";
    append_number(out, "shown", static_cast<long long>(shown));
    append_number(out, "shown_sockets", shown_sockets);
    append_rows(out, result, request, shown, extras.row_members);
    if (request.selftest) out += ",\"selftest\":\"OK\"";
    if (!extras.members.empty()) {
        out += ',';
        out += extras.members;
    }
    out += "}\n";
    return out;
}

void append_json_fails(std::string& out, const RefusedCalls& round) {
    out += "\"fails\":";
    append_named_counts(out, round.by_cause, refusal_causes, [](int cause) {
        return refusal_cause_name(static_cast<RefusalCause>(cause));
    });
}

void append_json_also_failing(std::string& out, const std::vector<FailingProcess>& processes) {
    out += "\"also_failing\":[";
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const FailingProcess& process = processes[i];
        out += i > 0 ? ",{\"pid\":" : "{\"pid\":";
        out += std::to_string(process.pid);
        out += ",\"name\":";
        append_json_string(out, process.name);
        out += process.exited ? ",\"exited\":true," : ",\"exited\":false,";
        append_json_fails(out, process.round);
        out += '}';
    }
    out += ']';
}
