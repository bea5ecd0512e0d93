// The census from the kernel scan: one walk of the kernel scan
// (app/scan/kernel_scan.h) turned into the CensusResult the /proc walk fills,
// row for row. The counts come from the kernel; names, descriptor limits
// and start times from the same /proc files the walk reads, through the
// walk's own readers, so that both scans give the same table.
#pragma once

#include <string>

#include "app/scan/census_result.h"
#include "app/scan/kernel_scan.h"

// Fills result (emptied first) from one walk of scanner, with the processes
// that hold a socket ranked as the walk ranks them, their sockets by
// protocol with request.kinds, their TCP sockets by state with
// request.states (scanner opened with states), and unreadable 0: the kernel hides no
// descriptor table from a loaded scanner. scratch holds the walk's records
// and is reused. On failure result is empty and *reason says why.
KernelScanStatus kernel_census(KernelScanner& scanner, const char* proc_root,
                               const ScanRequest& request, KernelScanResult& scratch,
                               CensusResult& result, std::string* reason = nullptr);
