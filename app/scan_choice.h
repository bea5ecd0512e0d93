// Which scan fills a census: the /proc walk (app/proc_scan.h) or the kernel
// scan (app/kernel_census.h). "proc" never loads the kernel's program,
// "kernel" fails when it cannot load, and "auto" takes the kernel scan when
// it loads and the host is big enough for it to pay, else the walk. The
// state of a run's scans lives in one record, so that a watch loads the
// program at most once and reuses it in every round.
#pragma once

#include <string>

#include "app/census_result.h"
#include "app/kernel_scan.h"

// the word

enum class ScanMode { automatic, proc, kernel };

// "auto", "proc" or "kernel"; false for anything else.
bool parse_scan_mode(const std::string& word, ScanMode& mode);

// the auto rule

// Loading the program costs about 10 ms, its walk in the kernel a fraction
// of a microsecond per open file; the /proc walk costs a few microseconds
// per descriptor, shared out to its workers. Measured with fdcensus
// --scan kernel|proc on generated loads (bench/census-bench.sh), the kernel
// scan, load included, is the faster one from about 2000 open files per
// walk worker on: 2000 on one processor, 4000 on two, 16000 on eight. Below
// that the walk runs without a second look.
constexpr long kernel_scan_files_per_worker = 2000;

// Above it, where the count of open files cannot tell a host's shapes
// apart, the descriptors of each process decide (the size the kernel gives
// a /proc/PID/fd directory, Linux 6.2 and later; one fstatat a process).
// Spread over many processes the walk's workers share them well: 200
// processes of 100 sockets cost the walk 21 ms on eight processors and the
// kernel scan 30 ms. The kernel scan pays from 6000 descriptors per walk
// worker on, or when one process holds more than twice a worker's share,
// since one directory is read by at most a few workers (one process of 19k
// sockets: the walk 34 ms, the kernel scan 18 ms).
constexpr long kernel_scan_descriptors_per_worker = 6000;

// The descriptors of a host's processes as the fd directories' sizes give them.
struct DescriptorSpread {
    long total = 0;     // every process's descriptors
    long largest = 0;   // of the process that holds the most
    bool sized = false; // the kernel sizes fd directories; false leaves the rest 0
};

// True when the kernel scan should beat a walk with `workers` threads on a
// host with open_files (the first field of /proc/sys/fs/file-nr): always
// from kernel_scan_files_per_worker per worker on, when spread is not sized.
bool kernel_scan_pays(long open_files, int workers, const DescriptorSpread& spread);
// True where the open files alone cannot decide, so that the spread is worth its
// fstatat per process: from kernel_scan_files_per_worker per worker to
// kernel_scan_descriptors_per_worker (past that the kernel scan pays anyway).
bool spread_decides(long open_files, int workers);
// The spread of proc_root's processes; not sized on kernels before 6.2.
DescriptorSpread descriptor_spread(const char* proc_root);

// the scans of one run

struct CensusScan {
    ScanMode mode = ScanMode::automatic;
    KernelScanner scanner;
    KernelScanResult records; // the kernel walk's, reused across rounds
    bool load_tried = false;  // the program is loaded when scanner.program is set
    std::string unavailable;  // why the kernel scan cannot run, once it failed
};

// Fills result with the scan scan.mode chooses, and sets *said to the scan
// that ran and why ("kernel (auto: 52110 open files, 8 walk workers)"). A
// kernel scan that cannot run falls back to the walk under auto; under
// kernel the result is left empty and false returned, with *said holding
// the reason.
bool run_census_scan(CensusScan& scan, const char* proc_root, const ScanRequest& request,
                     CensusResult& result, std::string* said);
