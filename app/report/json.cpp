// The JSON formatter. The document is built in one string with appends and
// no intermediate tree: a census of thousands of rows is formatted in the
// time the table takes, and nothing here can fail short of memory.
#include "app/report/json.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/report/machine_text.h"
#include "app/report/string_printf.h"
#include "app/scan/census_groups.h"
#include "app/scan/proc_texts.h"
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

// The sockets by the kernel's protocol names in byte order. Sockets of names
// beyond the slots a row keeps, and every socket of a row the scan read no
// names for, count under the unknown name: their protocol was not read.
void append_kinds(std::string& out, const ProtocolCounts* counts, int sockets) {
    std::vector<ProtocolCount> names;
    int unknown = counts == nullptr ? sockets : counts->unlisted;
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

// A string member, or null for an empty value.
void append_text_or_null(std::string& out, const char* name, std::string_view value) {
    out += ",\"";
    out += name;
    out += "\":";
    if (value.empty())
        out += "null";
    else
        append_json_string(out, value);
}

// uid, user, unit (whole, null where there is none) and cgroup, each null
// when it could not be read.
void append_owner(std::string& out, const CensusResult& result, const ProcessRow& row) {
    const RowOwner* owner = row_owner(result, row);
    out += ",\"uid\":";
    out += row.uid == no_uid ? "null" : std::to_string(row.uid);
    append_text_or_null(out, "user", owner != nullptr ? std::string_view(owner->user) : "");
    const std::string_view cgroup = owner != nullptr ? std::string_view(owner->cgroup) : "";
    const std::string_view unit = cgroup_unit(cgroup);
    append_text_or_null(out, "unit", unit == "-" ? "" : unit);
    append_text_or_null(out, "cgroup", cgroup);
}

// The arguments as an array of strings; empty when there are none or they
// could not be read.
void append_cmdline(std::string& out, const CensusResult& result, const ProcessRow& row) {
    std::vector<std::string_view> arguments;
    if (const std::string* command = row_command(result, row)) split_cmdline(*command, arguments);
    out += ",\"cmdline\":[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, arguments[i]);
    }
    out += ']';
}

// A change or growth: the number, or null for a new process.
void append_trend(std::string& out, const char* name, const RowTrend& trend, int value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += trend.seen_before ? std::to_string(value) : "null";
}

// A watch's members of a row or group: change, growth and growing.
void append_trend_members(std::string& out, const RowTrend* trend) {
    if (trend == nullptr) return;
    append_trend(out, "change", *trend, trend->change);
    append_trend(out, "growth", *trend, trend->growth);
    out += trend->growing ? ",\"growing\":true" : ",\"growing\":false";
}

void append_name(std::string& out, const char* name, std::size_t size) {
    out += ",\"name\":";
    append_json_string(out, std::string_view(name, strnlen(name, size)));
}

void append_row(std::string& out, const CensusResult& result, const ReportRequest& request,
                const ProcessRow& row, const RowTrend* trend, bool full_in) {
    out += "{\"pid\":";
    out += std::to_string(row.pid);
    append_name(out, row.name, sizeof row.name);
    if (request.owner) append_owner(out, result, row);
    if (request.cmdline) append_cmdline(out, result, row);
    out += ",\"sockets\":";
    out += std::to_string(row.sockets);
    append_trend_members(out, trend);
    out += ",\"warn\":";
    out += row.sockets >= request.warn ? "true" : "false";
    if (request.kinds) append_kinds(out, row_protocols(result, row), row.sockets);
    if (request.states) append_states(out, row);
    if (request.limits) append_limits(out, row);
    if (request.limits && full_in && trend != nullptr) {
        out += ",\"full_in_seconds\":";
        out +=
            trend->full_in_seconds == no_full_in ? "null" : std::to_string(trend->full_in_seconds);
    }
    if (request.fails && trend != nullptr) {
        out += ',';
        append_json_fails(out, trend->refused);
    }
    out += '}';
}

// A group: its key, processes and summed counts; with --limits the worst
// descriptors-to-limit ratio of its processes (null when none has a limit).
void append_group(std::string& out, const ReportRequest& request, const GroupRow& group,
                  const RowTrend* trend) {
    out += "{\"group\":";
    append_json_string(out, group.key);
    out += ",\"processes\":";
    out += std::to_string(group.processes);
    out += ",\"sockets\":";
    out += std::to_string(group.total.sockets);
    append_trend_members(out, trend);
    out += ",\"warn\":";
    out += group.total.sockets >= request.warn ? "true" : "false";
    if (request.kinds) append_kinds(out, &group.protocols, group.total.sockets);
    if (request.states) append_states(out, group.total);
    if (request.limits) {
        out += ",\"fds\":";
        out += std::to_string(group.total.fds);
        out += ",\"worst_fd_ratio\":";
        const double ratio = worst_fd_ratio(group);
        out += ratio < 0 ? "null" : string_printf("%.6g", ratio);
        out += ",\"near_limit\":";
        out += near_fd_limit(group.worst) ? "true" : "false";
    }
    out += '}';
}

// "rows":[...] with the first `shown` rows (or groups), each with its trend in a watch.
void append_rows(std::string& out, const CensusResult& result, const ReportRequest& request,
                 std::size_t shown, const WatchView* watch) {
    append_member(out, "rows");
    out += '[';
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ',';
        const RowTrend* trend =
            watch != nullptr && i < watch->trends.size() ? &watch->trends[i] : nullptr;
        if (result.group_by != GroupKey::none)
            append_group(out, request, result.groups[i], trend);
        else
            append_row(out, result, request, result.rows[i], trend,
                       watch != nullptr && watch->full_in);
    }
    out += ']';
}

void append_string_array(std::string& out, const char* name,
                         const std::vector<std::string>& values) {
    append_member(out, name);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, values[i]);
    }
    out += ']';
}

// "filters":{"user":[...],"name":[...],"pid":[...]}, the words as given.
void append_filters(std::string& out, const ProcessFilter& filter) {
    append_member(out, "filters");
    out += '{';
    append_string_array(out, "user", filter.users);
    out += ',';
    append_string_array(out, "name", filter.names);
    out += ",\"pid\":[";
    for (std::size_t i = 0; i < filter.pids.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(filter.pids[i]);
    }
    out += "]},";
}

// ,"also_growing":[{pid,name,sockets,growth}], every one of them.
void append_also_growing(std::string& out, const WatchView& watch) {
    out += ",\"also_growing\":[";
    for (std::size_t i = 0; i < watch.also_growing.size(); ++i) {
        const GrowingProcess& process = watch.also_growing[i];
        out += i > 0 ? ",{\"pid\":" : "{\"pid\":";
        out += std::to_string(process.pid);
        append_name(out, process.name, sizeof process.name);
        out += ",\"sockets\":" + std::to_string(process.sockets);
        out += ",\"growth\":" + std::to_string(process.growth) + "}";
    }
    out += ']';
}

// ,"also_near_limit":[{pid,name,fds,fd_limit}].
void append_near_limit(std::string& out, const CensusResult& result, std::size_t shown) {
    out += ",\"also_near_limit\":[";
    const std::vector<const ProcessRow*> near = near_limit_unshown(result, shown);
    for (std::size_t i = 0; i < near.size(); ++i) {
        out += i > 0 ? ",{\"pid\":" : "{\"pid\":";
        out += std::to_string(near[i]->pid);
        append_name(out, near[i]->name, sizeof near[i]->name);
        out += ",\"fds\":" + std::to_string(near[i]->fds);
        out += ",\"fd_limit\":" + std::to_string(near[i]->fd_limit) + "}";
    }
    out += ']';
}

// ,"host_files":{open,max} or null.
void append_host_files(std::string& out, const CensusResult& result) {
    out += ",\"host_files\":";
    const HostFiles& files = result.host_files;
    if (files.open < 0 || files.max < 0) {
        out += "null";
        return;
    }
    out +=
        "{\"open\":" + std::to_string(files.open) + ",\"max\":" + std::to_string(files.max) + "}";
}

} // namespace

std::string census_json(const CensusResult& result, const ReportRequest& request,
                        const JsonExtras& extras) {
    const bool grouped = result.group_by != GroupKey::none;
    const std::size_t shown =
        grouped ? shown_group_count(result, request.top) : shown_row_count(result, request.top);
    long long shown_sockets = 0;
    for (std::size_t i = 0; i < shown; ++i)
        shown_sockets += grouped ? result.groups[i].total.sockets : result.rows[i].sockets;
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
    if (filters_processes(request.filter)) append_filters(out, request.filter);
    append_number(out, "processes", static_cast<long long>(result.rows.size()));
    append_number(out, "unreadable", result.unreadable);
    append_member(out, "scan");
    out += result.by_kernel ? "\"kernel\"," : "\"proc\",";
    if (grouped) {
        append_member(out, "group_by");
        out += '"';
        out += group_key_word(result.group_by);
        out += "\",";
    }
    append_number(out, "shown", static_cast<long long>(shown));
    append_number(out, "shown_sockets", shown_sockets);
    append_rows(out, result, request, shown, extras.watch);
    if (request.selftest) out += ",\"selftest\":\"OK\"";
    if (!extras.members.empty()) {
        out += ',';
        out += extras.members;
    }
    if (extras.watch != nullptr && !grouped) append_also_growing(out, *extras.watch);
    // A group's WORST already says how near its processes are to their limits;
    // the host's open files are a line of the processes' census.
    if (request.limits && !grouped) {
        append_near_limit(out, result, shown);
        append_host_files(out, result);
    }
    if (request.fails && extras.watch != nullptr && extras.watch->also_failing != nullptr) {
        out += ',';
        append_json_also_failing(out, *extras.watch->also_failing);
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
