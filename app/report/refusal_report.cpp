/*
 * Sums a process's refused calls over the causes and words them for the table, the line for a
 * failing process being built from both the sum and the names.
 */
#include "app/report/refusal_report.h"

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

std::uint64_t refused_total(const RefusedCalls& calls) {
    std::uint64_t total = 0;
    for (std::uint64_t count : calls.by_cause) total += count;
    return total;
}

std::string refused_cause_names(const RefusedCalls& calls) {
    std::string names;
    for (int cause = 0; cause < refusal_causes; ++cause) {
        if (calls.by_cause[cause] == 0) continue;
        if (!names.empty()) names += ", ";
        names += refusal_cause_name(static_cast<RefusalCause>(cause));
    }
    return names;
}

std::string also_failing_line(const FailingProcess& process) {
    // The name is filtered for the terminal before formatting. The counts below come from the
    // round, not from since_start, which Prometheus reports.
    const std::string name = terminal_safe_text(process.name) + (process.exited ? " (exited)" : "");
    return string_printf("also failing: %d %s, %llu calls refused (%s)", process.pid, name.c_str(),
                         static_cast<unsigned long long>(refused_total(process.round)),
                         refused_cause_names(process.round).c_str());
}
