// The Prometheus formatter. Each shown row's label set is written once and
// reused by every family, and the text is built in one string, so that the
// format costs what the table costs. The kind label takes the table's four
// kinds in lower case: a fixed set keeps the series per row bounded, where
// the kernel's protocol names would not be; the state label takes the
// eleven states ss names, for the same reason.
#include "app/report/prometheus.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/report/machine_text.h"
#include "app/report/string_printf.h"
#include "app/scan/census_groups.h"
#include "app/scan/proc_texts.h"

namespace {

// The label values of the kind label, by SocketKind.
constexpr const char* kind_labels[socket_kind_count] = {"tcp", "udp", "unix", "other"};

// Must come before the family's samples, since the format wants HELP and TYPE ahead of them. The
// help text is written as it stands, without escaping, so it must hold no newline or backslash.
void append_family(std::string& out, const char* name, const char* help,
                   const char* type = "gauge") {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Labels is either a whole set with its braces or an empty string, which leaves a bare "name
// value" line. std::to_string writes integer counts exactly; the ratio and the duration are
// fractions and are formatted at their own places instead.
template <typename Value>
void append_sample(std::string& out, const char* name, const std::string& labels, Value value) {
    out += name;
    out += labels;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

// {pid="1234",name="crawler"}
std::string process_labels(int pid, std::string_view name) {
    // The pid is digits and needs no escaping, the name does. The set must end in '}', because
    // owner_labels and add_label cut off that last character to append more labels.
    std::string text = "{pid=\"" + std::to_string(pid) + "\",name=\"";
    append_prometheus_label_value(text, name);
    text += "\"}";
    return text;
}

// strnlen stops at the array's end, so a name that fills the whole array without a NUL is not read
// past it.
std::string_view row_name(const ProcessRow& row) {
    return {row.name, strnlen(row.name, sizeof row.name)};
}

// The labels of every shown row.
std::vector<std::string> row_labels(const CensusResult& result, std::size_t shown) {
    // Label i belongs to rows[i], which the family writers rely on when they index both. shown
    // must not exceed the number of rows: shown_row_count and the std::min in refused_calls_family
    // see to that.
    std::vector<std::string> labels(shown);
    for (std::size_t i = 0; i < shown; ++i)
        labels[i] = process_labels(result.rows[i].pid, row_name(result.rows[i]));
    return labels;
}

// A row's labels with its user and unit added ("-" for one that is not
// known), for fdcensus_process_sockets with --owner.
std::string owner_labels(const CensusResult& result, const ProcessRow& row,
                         const std::string& labels) {
    // A missing owner and an owner with an empty user name both end as "-", so the user label is
    // present on every sample and never empty.
    const RowOwner* owner = row_owner(result, row);
    const std::string_view user =
        owner != nullptr && !owner->user.empty() ? std::string_view(owner->user) : "-";
    std::string text = labels;
    // Drops the closing brace: {pid="7",name="a"} is reopened and goes on as
    // {pid="7",name="a",user="root",unit=...}, closed again at the end.
    text.pop_back();
    text += ",user=\"";
    append_prometheus_label_value(text, user);
    text += "\",unit=\"";
    append_prometheus_label_value(text, cgroup_unit(owner != nullptr ? owner->cgroup : ""));
    text += "\"}";
    return text;
}

// The groups' families, in place of the processes': their sockets and
// processes, and with --limits their worst descriptors-to-limit ratio (no
// sample for a group none of whose processes has a limit).
void append_groups(std::string& out, const CensusResult& result, const ReportRequest& request) {
    // Label sets are built once here and shared by the families below, as row_labels does for
    // processes. The key goes through the escaper because a group can be named after a process,
    // whose name may hold any bytes.
    const std::size_t shown = shown_group_count(result, request.top);
    std::vector<std::string> labels(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        labels[i] = std::string("{group_by=\"") + group_key_word(result.group_by) + "\",group=\"";
        append_prometheus_label_value(labels[i], result.groups[i].key);
        labels[i] += "\"}";
    }
    append_family(out, "fdcensus_group_sockets",
                  "Sockets the processes of a group hold, for the groups with the most.");
    for (std::size_t i = 0; i < shown; ++i)
        append_sample(out, "fdcensus_group_sockets", labels[i], result.groups[i].total.sockets);
    append_family(out, "fdcensus_group_processes", "Processes of a shown group holding sockets.");
    for (std::size_t i = 0; i < shown; ++i)
        append_sample(out, "fdcensus_group_processes", labels[i], result.groups[i].processes);
    if (!request.limits) return;
    append_family(out, "fdcensus_group_worst_fd_ratio",
                  "Highest ratio of descriptors to their soft limit among a shown group's "
                  "processes; none when no process has a limit.");
    for (std::size_t i = 0; i < shown; ++i) {
        const double ratio = worst_fd_ratio(result.groups[i]);
        // A negative ratio stands for no limit at all. Writing it, or a 0 in its place, would look
        // like a measured share, so the sample is left out.
        if (ratio < 0) continue;
        out += "fdcensus_group_worst_fd_ratio";
        out += labels[i];
        // %.6g keeps six significant digits without trailing zeros: one half is written 0.5, two
        // thirds 0.666667.
        out += string_printf(" %.6g\n", ratio);
    }
}

// labels with one more label added before the closing brace, into into.
void add_label(std::string& into, const std::string& labels, const char* label, const char* value) {
    // Copies everything but the closing brace, so labels must be a complete set and not empty. The
    // value is appended without escaping, which holds for the fixed words passed here (kinds,
    // states, errno names) but would not for a process name.
    into.assign(labels, 0, labels.size() - 1);
    into += ',';
    into += label;
    into += "=\"";
    into += value;
    into += "\"}";
}

// A process's calls by errno, each errno with calls one sample.
void append_refused_samples(std::string& out, const std::string& labels,
                            const RefusedCalls& calls) {
    // One buffer serves every cause; add_label assigns it afresh each time, so nothing is left
    // over from the cause before.
    std::string with_errno;
    for (int cause = 0; cause < refusal_causes; ++cause) {
        // A process with no refused calls writes no sample at all, and a cause's series first
        // appears with its first call.
        if (calls.by_cause[cause] == 0) continue;
        add_label(with_errno, labels, "errno",
                  refusal_cause_name(static_cast<RefusalCause>(cause)));
        append_sample(out, "fdcensus_refused_calls_total", with_errno, calls.by_cause[cause]);
    }
}

// Writes all four kinds for each row, zeros included, unlike append_states: 15 rows give 60
// samples. A series therefore does not vanish when a process closes its last socket of one kind
// while it stays among the shown rows.
void append_kinds(std::string& out, const CensusResult& result,
                  const std::vector<std::string>& labels) {
    const char* name = "fdcensus_process_sockets_by_kind";
    append_family(out, name, "Sockets a shown process holds, by kind (tcp, udp, unix, other).");
    std::string kinded;
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (int kind = 0; kind < socket_kind_count; ++kind) {
            add_label(kinded, labels[i], "kind", kind_labels[kind]);
            append_sample(out, name, kinded, result.rows[i].kinds[kind]);
        }
}

// The number of labels is the number of shown rows. The two families run in separate loops because
// the samples of one family must stay together under its HELP and TYPE lines.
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
        // Plain ASCII arithmetic, independent of the locale: 'C' - 'A' + 'a' is 'c'. Other
        // characters, such as the digit in FIN-WAIT-1, stay as they are, giving fin_wait_1.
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
    // The names are converted once, ahead of the rows, rather than again for every row and state.
    // The array outlives the loops, so the c_str() pointers given to add_label stay valid.
    std::string state_labels[tcp_state_count];
    for (int state = 0; state < tcp_state_count; ++state)
        state_labels[state] = state_label(static_cast<TcpState>(state));
    std::string stated;
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (int state = 0; state < tcp_state_count; ++state) {
            // Most processes use few of the states, so the empty ones are skipped to keep the
            // series down; a missing state reads as no sockets.
            if (result.rows[i].tcp_states[state] == 0) continue;
            add_label(stated, labels[i], "state", state_labels[state].c_str());
            append_sample(out, name, stated, result.rows[i].tcp_states[state]);
        }
}

} // namespace

std::string census_prometheus(const CensusResult& result, const ReportRequest& request,
                              std::string_view extra_families) {
    const bool grouped = result.group_by != GroupKey::none;
    // With groups no process row is shown, so labels stays empty and the process families below
    // are skipped altogether, headers included.
    const std::size_t shown = grouped ? 0 : shown_row_count(result, request.top);
    const std::vector<std::string> labels = row_labels(result, shown);
    std::string out;
    // An estimate that saves regrowing the string, not a bound: 15 rows with kinds reserve 1024 +
    // 15 * 480 = 8224 bytes, and longer text still fits by growing.
    out.reserve(1024 + shown * (120 + (request.kinds ? 360 : 0) + (request.states ? 240 : 0)));
    const std::string none;
    append_family(out, "fdcensus_processes_with_sockets", "Processes holding at least one socket.");
    append_sample(out, "fdcensus_processes_with_sockets", none,
                  static_cast<long long>(result.rows.size()));
    append_family(out, "fdcensus_unreadable_processes",
                  "Processes whose descriptors could not be read.");
    append_sample(out, "fdcensus_unreadable_processes", none, result.unreadable);
    if (!grouped) {
        append_family(out, "fdcensus_process_sockets",
                      "Sockets a process holds, for the processes with the most.");
        // User and unit go on this family alone. The others keep pid and name, by which a query
        // can join them to it.
        for (std::size_t i = 0; i < shown; ++i)
            append_sample(out, "fdcensus_process_sockets",
                          request.owner ? owner_labels(result, result.rows[i], labels[i])
                                        : labels[i],
                          result.rows[i].sockets);
        if (request.kinds) append_kinds(out, result, labels);
        if (request.states) append_states(out, result, labels);
        if (request.limits) append_limits(out, result, labels);
    }
    append_family(out, "fdcensus_census_duration_seconds", "Wall time of the census's scan.");
    out += "fdcensus_census_duration_seconds ";
    // Fixed six decimals, down to the microsecond: 0.0123 is written 0.012300.
    out += string_printf("%.6f", result.scan_seconds);
    out += '\n';
    if (grouped) append_groups(out, result, request);
    // Appended unchanged, so the caller must bring the HELP and TYPE lines, the final newline and
    // family names not already used above.
    out += extra_families;
    return out;
}

std::string refused_calls_family(const CensusResult& result, const RoundRefusals& refusals) {
    std::string out;
    append_family(out, "fdcensus_refused_calls_total",
                  "System calls refused a descriptor, a file or a local port since the watch "
                  "began, for the shown and the also failing processes.",
                  "counter");
    // Entry i of refusals.shown describes rows[i], both in rank order. The smaller size guards
    // both lookups should one list be shorter than the other.
    const std::size_t shown = std::min(refusals.shown.size(), result.rows.size());
    const std::vector<std::string> labels = row_labels(result, shown);
    for (std::size_t i = 0; i < shown; ++i)
        append_refused_samples(out, labels[i], refusals.shown[i].since_start);
    // The total since the start is used, not the round's, since a counter must not fall from one
    // scrape to the next. The name is read up to its NUL here, without row_name's bound, so it
    // must be terminated.
    for (const FailingProcess& process : refusals.also_failing)
        append_refused_samples(out, process_labels(process.pid, process.name), process.since_start);
    return out;
}
