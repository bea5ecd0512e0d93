// Which scan fills a census: the /proc walk (app/scan/proc_scan.h) or the kernel
// scan (app/scan/kernel_census.h). "proc" never loads the kernel's program,
// "kernel" fails when it cannot load, and "auto" takes the kernel scan when
// it loads and the host is big enough for it to pay, else the walk. The
// state of a run's scans lives in one record, so that a watch loads the
// program at most once and reuses it in every round.
#pragma once

#include <string>

#include "app/scan/census_result.h"
#include "app/scan/kernel_scan.h"

// the word

enum class ScanMode { automatic, proc, kernel };

// "auto", "proc" or "kernel"; false for anything else.
bool parse_scan_mode(const std::string& word, ScanMode& mode);

// the auto rule

// Loading the program that counts sockets costs about 1.5 ms, its walk in
// the kernel a fraction of a microsecond per open file; the /proc walk
// costs a few microseconds per descriptor, shared out to its workers.
// Measured with fdcensus --scan kernel|proc on generated loads
// (bench/census-bench.sh), the kernel scan, load included, is the faster one
// from a few hundred open files per walk worker on: on eight processors the
// walk wins on an idle host (1600 open files: 5.4 ms against 6.9 ms) and
// loses from 60 processes of 100 sockets on (8600: 8.7 ms against 7.6 ms).
constexpr long kernel_scan_files_per_worker = 600;
// With --kinds the program that also counts by protocol name is loaded, and
// checking it costs the kernel about 10 ms: it pays from about 2000 open
// files per walk worker on.
constexpr long kernel_scan_files_per_worker_kinds = 2000;

// True when the kernel scan should beat a walk with `workers` threads on a
// host with open_files (the first field of /proc/sys/fs/file-nr), with or
// without the count by kind, or when the program is loaded already and only
// its walk is left to pay.
bool kernel_scan_pays(long open_files, int workers, bool kinds, bool loaded);

// the kernel scan's form

// A walk by process costs more per process than the walk of every task: a
// link, an iterator, a read and a stat of <pid>/fd, about 10 microseconds
// against one, for the same fraction of a microsecond per descriptor. Shared
// out to the walk workers it ends sooner wherever tables are not tiny, but
// its CPU time stays within a fifth of the one walk's only where the
// average table is big: from about 250 open files per task (threads
// counted, as /proc/loadavg counts them) on, as with 50 processes of 2000
// sockets (bench/kernel_scan_bench.sh); 200 of 100 or 2000 of 5 keep the
// one walk.
constexpr long kernel_files_per_task_by_process = 250;

// True when the kernel scan should walk process by process on a host with
// open_files (file-nr's first field) and tasks (/proc/loadavg's fourth
// field's second number), given `workers` walk workers.
bool kernel_walks_by_process(long open_files, long tasks, int workers);

// the scans of one run

struct CensusScan {
    ScanMode mode = ScanMode::automatic;
    bool watch = false; // rounds follow: a walk by process keeps its links for the next
    KernelScanner scanner;
    KernelScanResult records; // the kernel walk's, reused across rounds
    bool load_tried = false;  // the program is loaded when scanner.program is set
    std::string unavailable;  // why the kernel scan cannot run, once it failed
};

// Fills result with the scan scan.mode chooses, and sets *said to the scan
// that ran and why ("kernel, 8 workers (auto: 52110 open files, 8 walk
// workers; by process: 312 open files per task)"). A kernel scan that
// cannot run falls back to the walk under auto; under kernel the result is
// left empty and false returned, with *said holding the reason.
bool run_census_scan(CensusScan& scan, const char* proc_root, const ScanRequest& request,
                     CensusResult& result, std::string* said);
