// The census from the kernel scan: the kernel scan (app/scan/kernel_scan.h), in
// one walk of every task or process by process, turned into the
// CensusResult the /proc walk fills, row for row. The counts come from the
// kernel; names, descriptor limits and start times from the same /proc
// files the walk reads, through the walk's own readers, so that both scans
// give the same table.
#pragma once

#include <string>

#include "app/scan/census_result.h"
#include "app/scan/kernel_scan.h"

// How the kernel census walks.
struct KernelCensusPlan {
    bool by_process = false; // each process walked by an iterator of its own
    int workers = 1;         // threads of the walks by process and of the rows' names
    bool keep_links = false; // by process: the links stay for the next census (a watch)
};

// Fills result (emptied first) from one kernel scan as plan says, with the
// processes that hold a socket ranked as the walk ranks them, their sockets
// by protocol with request.kinds, their TCP sockets by state with
// request.states, and as unreadable the processes proc_root lists with
// descriptors that the scan never met (app/scan/unmet_processes.h).
// By process, the processes are those proc_root lists, the biggest tables
// first. scratch holds the scan's records and is reused. On failure result
// is empty and *reason says why.
KernelScanStatus kernel_census(KernelScanner& scanner, const char* proc_root,
                               const ScanRequest& request, const KernelCensusPlan& plan,
                               KernelScanResult& scratch, CensusResult& result,
                               std::string* reason = nullptr);
