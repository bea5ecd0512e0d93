// One row per thread group from a kernel walk's records. The walk may write
// several records for one group (a leader that exited before or during the
// walk: app/scan/bpf/socket_count.bpf.c); which of them is the group's is decided
// here, apart from how the records were read, so that records gathered by
// more than one walk can go through the same rule.
#pragma once

#include <vector>

#include "app/scan/kernel_scan.h"

// Keeps one of result.processes per pid (above 0, as a walk writes them);
// the others leave with their protocol counts (each process's counts follow
// the previous process's):
//   - of records of the same table, the one with the most descriptors, the
//     others counted in repeated_tables: an exit during the walk cuts a
//     table's record short, and a later thread's record of it is whole;
//   - of records of other tables, the first met, as /proc/PID/task/TID/fd
//     of the first thread with descriptors shows them; the others are
//     counted in unshared_tables with their descriptors and sockets.
// The kept ones stay in their order. slots is scratch, kept for the next
// call so that it allocates only when it outgrows the earlier ones.
void keep_one_process_per_group(KernelScanResult& result, std::vector<int>& slots);
