// The census scan over a /proc tree: every process's descriptor links are
// read relative to one open directory, the socket links counted, and the
// processes that hold any ranked into a CensusResult. The result says
// nothing of /proc; the per-process files it reads for the rows it keeps
// are app/scan/process_files.h's, shared with the kernel scan.
#pragma once

#include <cstddef>

#include "app/scan/census_result.h"

// the scan

// A descriptor directory found to hold more entries than this is read by
// several workers at once.
constexpr std::size_t shared_directory_entries = 1000;

// Scans proc_root into result (emptied first) and ranks it: most sockets
// first, equal counts by pid. An unreadable root leaves the result empty.
// The processes are shared out to `workers` threads (at most 8), or with 0
// to one per core this process may run on, but never to more than there
// are descriptors left to open, and a directory with more than share_above
// entries is read by several of them; the result is the same either way.
// A file or directory that could not be opened for lack of descriptors
// sets result.out_of_descriptors. Fills neither time nor scan_seconds.
void scan_processes(const char* proc_root, const ScanRequest& request, CensusResult& result,
                    int workers = 0, std::size_t share_above = shared_directory_entries);
// The workers scan_processes starts when given 0: one per processor this
// process may run on, at most 8.
int automatic_scan_workers();
