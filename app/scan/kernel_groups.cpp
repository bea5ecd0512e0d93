// Cost: one pass over the records with an open-addressing table of their
// indices by pid, twice as large as the records, and a second pass that
// closes the gaps only when a record left.
#include "app/scan/kernel_groups.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int empty_slot = -1;
constexpr int left_pid = 0; // a record that left, until the gaps close (records have pids > 0)

// The slot holding the index of pid's kept process, or the empty one where
// it would go; slots' size is a power of two, more than the processes.
int& slot_of(std::vector<int>& slots, const std::vector<KernelProcess>& processes, int pid) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = (static_cast<std::uint32_t>(pid) * std::size_t{2654435761U}) & mask;
    while (slots[at] != empty_slot && processes[static_cast<std::size_t>(slots[at])].pid != pid)
        at = (at + 1) & mask;
    return slots[at];
}

// Decides between the kept process and one met later for the same pid;
// true when the later one is kept instead.
bool later_is_kept(KernelScanResult& result, const KernelProcess& kept,
                   const KernelProcess& later) {
    if (later.table == kept.table) {
        ++result.repeated_tables;
        return later.descriptors > kept.descriptors;
    }
    ++result.unshared_tables;
    result.unshared_descriptors += later.descriptors;
    result.unshared_sockets += later.sockets;
    return false;
}

// Moves the kept processes and their protocol counts to the front, in order.
void close_gaps(KernelScanResult& result) {
    std::vector<KernelProcess>& processes = result.processes;
    std::vector<KernelProtocolCount>& counts = result.protocol_counts;
    std::size_t kept = 0;
    int kept_counts = 0;
    for (KernelProcess process : processes) {
        if (process.pid == left_pid) continue;
        if (process.first_protocol != kept_counts) {
            const auto first = counts.begin() + process.first_protocol;
            std::copy(first, first + process.protocol_count, counts.begin() + kept_counts);
        }
        process.first_protocol = kept_counts;
        kept_counts += process.protocol_count;
        processes[kept++] = process;
    }
    processes.resize(kept);
    counts.resize(static_cast<std::size_t>(kept_counts));
}

} // namespace

void keep_one_process_per_group(KernelScanResult& result, std::vector<int>& slots) {
    std::vector<KernelProcess>& processes = result.processes;
    std::size_t size = 16;
    while (size < 2 * processes.size()) size *= 2;
    slots.assign(size, empty_slot);
    bool left = false;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        int& slot = slot_of(slots, processes, processes[i].pid);
        if (slot == empty_slot) {
            slot = static_cast<int>(i);
            continue;
        }
        left = true;
        KernelProcess& kept = processes[static_cast<std::size_t>(slot)];
        if (later_is_kept(result, kept, processes[i])) {
            kept.pid = left_pid;
            slot = static_cast<int>(i);
        } else {
            processes[i].pid = left_pid;
        }
    }
    if (left) close_gaps(result);
}
