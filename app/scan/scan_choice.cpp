// The auto rule reads two small files of the /proc tree the census scans:
// sys/fs/file-nr (the open files of the whole host, one read) and the self
// link (does this /proc number processes as the kernel scan does, that is,
// is it this process's pid namespace). Neither exists in a tree that is
// not the kernel's, so such a tree is always walked under auto. The kernel
// scan's form reads file-nr too, and loadavg (the host's tasks).
#include "app/scan/scan_choice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/scan/kernel_census.h"
#include "app/scan/proc_scan.h"

namespace {

// The first field of <proc_root>/sys/fs/file-nr, or -1.
long open_files(const std::string& proc_root) {
    FILE* file = std::fopen((proc_root + "/sys/fs/file-nr").c_str(), "re");
    if (file == nullptr) return -1;
    long files = -1;
    if (std::fscanf(file, "%ld", &files) != 1) files = -1;
    (void)std::fclose(file); // read-only: nothing to lose
    return files;
}

// The kernel scan numbers processes as this process's pid namespace does;
// a /proc mounted for another namespace would give its rows other
// processes' names and limits.
bool proc_numbers_as_kernel_scan(const std::string& proc_root) {
    char link[32];
    const ssize_t got = readlink((proc_root + "/self").c_str(), link, sizeof link - 1);
    if (got <= 0) return false;
    link[got] = '\0';
    return std::strtol(link, nullptr, 10) == getpid();
}

// Loads the program unless a load was tried already, or loads it again
// when the walks by process need it and the one loaded is for the walk of
// every task alone; false with the reason in scan.unavailable when it is
// not there. Without --kinds the program that cannot count by protocol is
// loaded: it loads in a fifth of the time, and a run's words, so its
// request, stay the same from round to round.
bool load_scanner(CensusScan& scan, const ScanRequest& request, bool by_process) {
    const bool again =
        scan.scanner.program != nullptr && by_process && !scan.scanner.by_process_ready;
    if (!scan.load_tried || again) {
        scan.load_tried = true;
        if (open_kernel_scanner(scan.scanner, &scan.unavailable, request.kinds, by_process) !=
            kernel_scan_ok)
            return false;
        scan.unavailable.clear();
    }
    return scan.scanner.program != nullptr;
}

// The host's tasks, threads included: the second number of
// <proc_root>/loadavg's fourth field ("2/812"), or -1.
long host_tasks(const std::string& proc_root) {
    FILE* file = std::fopen((proc_root + "/loadavg").c_str(), "re");
    if (file == nullptr) return -1;
    long running = 0, tasks = -1;
    if (std::fscanf(file, "%*s %*s %*s %ld/%ld", &running, &tasks) != 2) tasks = -1;
    (void)std::fclose(file); // read-only: nothing to lose
    return tasks;
}

// The kernel census's plan for this host; note says which form and why.
KernelCensusPlan plan_kernel_census(const CensusScan& scan, const char* proc_root, long files,
                                    std::string& note) {
    KernelCensusPlan plan;
    plan.workers = automatic_scan_workers();
    plan.keep_links = scan.watch;
    std::string kernel;
    const long tasks = host_tasks(proc_root);
    if (plan.workers < 2) {
        note = "one walk: one processor";
    } else if (!kernel_walks_processes(&kernel)) {
        note = "one walk: " + kernel + ", by process from 6.12";
    } else if (files < 0 || tasks <= 0) {
        note = "one walk: no count of open files and tasks";
    } else {
        plan.by_process = kernel_walks_by_process(files, tasks, plan.workers);
        note = std::string(plan.by_process ? "by process: " : "one walk: ") +
               std::to_string(files / tasks) + " open files per task";
    }
    return plan;
}

// The kernel census as planned, or by the one walk when the walks by
// process fail; false with the reason in scan.unavailable when neither
// runs. note says which ran.
bool try_kernel_scan(CensusScan& scan, const char* proc_root, const ScanRequest& request,
                     long files, CensusResult& result, std::string& note) {
    if (!proc_numbers_as_kernel_scan(proc_root)) {
        scan.unavailable =
            std::string(proc_root) + " is not the proc file system of this pid namespace";
        return false;
    }
    KernelCensusPlan plan = plan_kernel_census(scan, proc_root, files, note);
    if (!load_scanner(scan, request, plan.by_process)) return false;
    std::string reason;
    if (kernel_census(scan.scanner, proc_root, request, plan, scan.records, result, &reason) ==
        kernel_scan_ok)
        return true;
    if (plan.by_process) {
        note = "one walk: by process failed: " + reason;
        plan.by_process = false;
        if (kernel_census(scan.scanner, proc_root, request, plan, scan.records, result, &reason) ==
            kernel_scan_ok)
            return true;
    }
    scan.unavailable = reason;
    return false;
}

// What --verbose says of a kernel census: its walk workers, why the kernel
// scan, and why its form.
std::string kernel_said(const KernelScanResult& records, const std::string& why,
                        const std::string& note) {
    const int workers = records.workers;
    return "kernel, " + std::to_string(workers) + (workers == 1 ? " worker (" : " workers (") +
           why + "; " + note + ")";
}

void say(std::string* said, std::string text) {
    if (said != nullptr) *said = std::move(text);
}

} // namespace

bool parse_scan_mode(const std::string& word, ScanMode& mode) {
    if (word == "auto") {
        mode = ScanMode::automatic;
    } else if (word == "proc") {
        mode = ScanMode::proc;
    } else if (word == "kernel") {
        mode = ScanMode::kernel;
    } else {
        return false;
    }
    return true;
}

bool kernel_walks_by_process(long open_files, long tasks, int workers) {
    return workers > 1 && tasks > 0 && open_files >= kernel_files_per_task_by_process * tasks;
}

bool kernel_scan_pays(long open_files, int workers, bool kinds, bool loaded) {
    if (loaded) return true;
    const long per_worker =
        kinds ? kernel_scan_files_per_worker_kinds : kernel_scan_files_per_worker;
    return open_files >= per_worker * static_cast<long>(workers > 0 ? workers : 1);
}

bool run_census_scan(CensusScan& scan, const char* proc_root, const ScanRequest& request,
                     CensusResult& result, std::string* said) {
    std::string note;
    if (scan.mode == ScanMode::kernel) {
        if (try_kernel_scan(scan, proc_root, request, open_files(proc_root), result, note)) {
            say(said, kernel_said(scan.records, "--scan kernel", note));
            return true;
        }
        result.rows.clear();
        result.protocols.clear();
        say(said, scan.unavailable);
        return false;
    }
    if (scan.mode == ScanMode::automatic) {
        const long files = open_files(proc_root);
        const int workers = automatic_scan_workers();
        const std::string rule =
            "auto: " +
            (files < 0 ? std::string("no file-nr") : std::to_string(files) + " open files") + ", " +
            std::to_string(workers) + " walk workers";
        if (!kernel_scan_pays(files, workers, request.kinds, scan.scanner.program != nullptr)) {
            say(said, "proc (" + rule + ")");
        } else if (try_kernel_scan(scan, proc_root, request, files, result, note)) {
            say(said, kernel_said(scan.records, rule, note));
            return true;
        } else {
            say(said, "proc (kernel scan unavailable: " + scan.unavailable + ")");
        }
    } else {
        say(said, "proc (--scan proc)");
    }
    scan_processes(proc_root, request, result);
    return true;
}
