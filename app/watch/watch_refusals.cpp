// A refusal round is a merge of two cumulative reads sorted by (pid,
// start): an entry of this round found in the last one counts the
// difference, one not found counts whole. The shown rows find their entries
// by a binary search on pid; only the few processes listed as also failing
// cost a file each (their <pid>/stat), read to tell whether they are gone.
// The scratch vectors are kept in the memory, so after the first rounds a
// watch allocates only while the catcher's entries grow.
#include "app/watch/watch_refusals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/scan/process_files.h"

namespace {

bool before(const RefusedProcess& a, const RefusedProcess& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.start_ns < b.start_ns;
}

bool same_process(const RefusedProcess& a, const RefusedProcess& b) {
    return a.pid == b.pid && a.start_ns == b.start_ns;
}

// memory.round: each entry of now less its count in last.
void count_round(RefusalMemory& memory) {
    const std::vector<RefusedProcess>& now = memory.now.processes;
    const std::vector<RefusedProcess>& last = memory.last.processes;
    memory.round.assign(now.size(), RefusedCalls{});
    std::size_t old = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        while (old < last.size() && before(last[old], now[i])) ++old;
        const bool seen = old < last.size() && same_process(last[old], now[i]);
        for (int cause = 0; cause < refusal_causes; ++cause) {
            const std::uint64_t was = seen ? last[old].refused[cause] : 0;
            // Counts only grow; a smaller one would be a twin merged late.
            memory.round[i].by_cause[cause] =
                now[i].refused[cause] - std::min(was, now[i].refused[cause]);
        }
    }
}

// The index of row's entry in now, or now's size when there is none.
std::size_t entry_of(const std::vector<RefusedProcess>& now, const ProcessRow& row) {
    auto at =
        std::lower_bound(now.begin(), now.end(), row.pid,
                         [](const RefusedProcess& process, int pid) { return process.pid < pid; });
    for (; at != now.end() && at->pid == row.pid; ++at)
        if (start_ticks_of(at->start_ns) == row.start_time)
            return static_cast<std::size_t>(at - now.begin());
    return now.size();
}

void copy_calls(const std::uint64_t (&counts)[refusal_causes], RefusedCalls& calls) {
    std::copy(std::begin(counts), std::end(counts), std::begin(calls.by_cause));
}

void answer_shown_rows(RefusalMemory& memory, const CensusResult& result, std::size_t shown,
                       RoundRefusals& refusals) {
    const std::vector<RefusedProcess>& now = memory.now.processes;
    memory.shown.assign(now.size(), 0);
    refusals.shown.assign(shown, ShownRefusals{});
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t entry = entry_of(now, result.rows[i]);
        if (entry == now.size()) continue;
        memory.shown[entry] = 1;
        refusals.shown[i].round = memory.round[entry];
        copy_calls(now[entry].refused, refusals.shown[i].since_start);
    }
}

// True when proc_fd holds the process's pid, started when it did.
bool still_running(int proc_fd, const RefusedProcess& process) {
    char stat_path[32];
    (void)std::snprintf(stat_path, sizeof stat_path, "%d/stat", process.pid);
    unsigned long long start = 0;
    return read_process_start_time(proc_fd, stat_path, start) == ProcessFileRead::read &&
           start == start_ticks_of(process.start_ns);
}

// The also failing: the entries refused this round that are no shown row's,
// the most calls first, at most also_failing_shown of them.
void list_also_failing(RefusalMemory& memory, const char* proc_root, RoundRefusals& refusals) {
    const std::vector<RefusedProcess>& now = memory.now.processes;
    memory.failing.clear();
    for (std::size_t i = 0; i < now.size(); ++i)
        if (memory.shown[i] == 0 && refused_total(memory.round[i]) > 0) memory.failing.push_back(i);
    auto more = [&](std::size_t a, std::size_t b) {
        const std::uint64_t calls_a = refused_total(memory.round[a]);
        const std::uint64_t calls_b = refused_total(memory.round[b]);
        return calls_a != calls_b ? calls_a > calls_b : before(now[a], now[b]);
    };
    const std::size_t listed = std::min(memory.failing.size(), also_failing_shown);
    std::partial_sort(memory.failing.begin(), memory.failing.begin() + static_cast<long>(listed),
                      memory.failing.end(), more);
    refusals.also_failing.resize(listed);
    const int proc_fd = listed == 0 ? -1 : open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < listed; ++i) {
        const RefusedProcess& process = now[memory.failing[i]];
        FailingProcess& failing = refusals.also_failing[i];
        failing.pid = process.pid;
        std::memcpy(failing.name, process.name, sizeof failing.name);
        // Without /proc to look in a process is not called gone.
        failing.exited = proc_fd >= 0 && !still_running(proc_fd, process);
        failing.round = memory.round[memory.failing[i]];
        copy_calls(process.refused, failing.since_start);
    }
    if (proc_fd >= 0) close(proc_fd);
}

} // namespace

void take_refusal_round(RefusalMemory& memory, const CensusResult& result, std::size_t shown,
                        const char* proc_root, RoundRefusals& refusals) {
    count_round(memory);
    answer_shown_rows(memory, result, std::min(shown, result.rows.size()), refusals);
    list_also_failing(memory, proc_root, refusals);
    memory.last.processes.swap(memory.now.processes);
}

unsigned long long start_ticks_of(std::uint64_t start_ns) {
    static const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const std::uint64_t ns_per_tick =
        ticks_per_second > 0 ? 1000000000ULL / static_cast<std::uint64_t>(ticks_per_second)
                             : 10000000ULL;
    return start_ns / ns_per_tick;
}
