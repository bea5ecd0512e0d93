// What the kernel scan by process (run_kernel_scan_of_processes,
// app/kernel_scan.h) keeps in its scanner between scans. For the kernel
// scan's own files.
#pragma once

#include <vector>

#include "app/scan/kernel_scan.h"
#include "app/scan/scan_workers.h"

// One process of a scan by process.
struct KernelProcessWalk {
    int pid = 0;
    long size = 0; // descriptors, from stat of <pid>/fd when sizes are asked for
    int link = -1; // its link, made for this scan or kept from the last one
};

// The links a watch keeps (sorted by pid), and the scratch of the last scan,
// reused so that a scan allocates only when it outgrows the earlier ones.
struct KernelProcessScratch {
    std::vector<KernelProcessWalk> links;        // kept: pid and link only
    std::vector<KernelProcessWalk> order;        // the processes, in the order walked
    std::vector<char> buffers[max_scan_workers]; // each worker's reads
    KernelScanResult walks[max_scan_workers];    // each worker's walks
};

void close_kept_links(KernelProcessScratch& scratch);
