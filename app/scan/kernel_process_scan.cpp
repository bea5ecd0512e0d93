// The kernel scan by process. Each process is walked by an iterator of its
// own: a link of the loaded program with the task iterators' process
// filter, then an iterator of that link, read to its end record. The
// workers (app/scan_workers.h) take the processes one at a time from a
// shared counter, so they end together whatever the tables' sizes, as long
// as the big tables go first: asked for sizes, the workers first stat each
// process's <pid>/fd, whose size is its count of descriptors, and the
// processes are ordered biggest first before any walk starts. One table is
// one worker's however big it is; while that worker walks it, the others
// share the rest. Each worker reads its walks into a result of its own
// (the program loaded for walks by process keeps each walk's state apart
// by reading thread); the results are added into one, in worker order, and
// each group is kept once as after the walk of every task
// (app/kernel_groups.h).
//
// Cost, on top of the walk of the same descriptors: per process a link, an
// iterator and one read (a table's records fit one read), the two closes,
// and the stat when sizes are asked for; a few microseconds each, against a
// fraction of one per process in the walk of every task
// (bench/kernel_scan_bench.cpp costs measures them). A watch keeps each
// process's link for the next round, within half the descriptor limit.
#include "app/scan/kernel_process_scan.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/scan/kernel_records.h"

#ifdef FDC_KERNEL_SCAN_BUILT
#include "app/scan/bpf/scan_loader.h"
#include "app/scan/kernel_groups.h"
#endif

namespace {

void close_link(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

#ifdef FDC_KERNEL_SCAN_BUILT

KernelScanStatus fail(const std::string& why, std::string* reason) {
    if (reason != nullptr) *reason = why;
    return kernel_scan_failed;
}

constexpr std::size_t sizes_per_take = 16; // processes one worker stats at a time

// The processes to walk, each with the link kept for it if any; the kept
// links of processes no longer asked for are closed.
void plan_walks(KernelProcessScratch& scratch, const std::vector<int>& pids) {
    scratch.order.clear();
    for (const int pid : pids) {
        KernelProcessWalk& process = scratch.order.emplace_back();
        process.pid = pid;
        const auto kept = std::lower_bound(
            scratch.links.begin(), scratch.links.end(), pid,
            [](const KernelProcessWalk& link, int wanted) { return link.pid < wanted; });
        if (kept != scratch.links.end() && kept->pid == pid) std::swap(process.link, kept->link);
    }
    close_kept_links(scratch);
}

// Links kept when every process of this scan may keep one within half the
// descriptor limit.
bool may_keep_links(std::size_t processes) {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && processes < limit.rlim_cur / 2;
}

void keep_links(KernelProcessScratch& scratch) {
    for (KernelProcessWalk& process : scratch.order) {
        if (process.link < 0) continue;
        scratch.links.push_back({process.pid, 0, process.link});
        process.link = -1;
    }
    std::sort(scratch.links.begin(), scratch.links.end(),
              [](const KernelProcessWalk& a, const KernelProcessWalk& b) { return a.pid < b.pid; });
}

void close_order_links(KernelProcessScratch& scratch) {
    for (KernelProcessWalk& process : scratch.order) close_link(process.link);
}

// One scan by process, shared by its workers.
struct ProcessScan {
    fdc_scan_program* program;
    KernelProcessScratch& scratch;
    const KernelProcessWalks& walks;
    bool keep_links;
    std::atomic<std::size_t> next_size{0};
    std::atomic<std::size_t> next_walk{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string reason; // the first failure's, under mutex

    ProcessScan(fdc_scan_program* loaded, KernelProcessScratch& kept,
                const KernelProcessWalks& shared, bool keep)
        : program(loaded), scratch(kept), walks(shared), keep_links(keep) {}
};

void find_sizes(ProcessScan& scan) {
    std::vector<KernelProcessWalk>& order = scan.scratch.order;
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/fd"));
    for (;;) {
        const std::size_t first = scan.next_size.fetch_add(sizes_per_take);
        if (first >= order.size()) return;
        for (std::size_t i = first; i < std::min(first + sizes_per_take, order.size()); ++i) {
            (void)std::snprintf(path, sizeof path, "%d/fd", order[i].pid);
            struct stat table {};
            order[i].size = fstatat(scan.walks.sizes_fd, path, &table, 0) == 0 ? table.st_size : 0;
        }
    }
}

void biggest_first(std::vector<KernelProcessWalk>& order) {
    std::stable_sort(
        order.begin(), order.end(),
        [](const KernelProcessWalk& a, const KernelProcessWalk& b) { return a.size > b.size; });
}

// Walks one process into walks; false with why when its link or its walk
// could not start or the walk broke off.
bool walk_process(ProcessScan& scan, KernelProcessWalk& process, std::vector<char>& buffer,
                  KernelScanResult& walks, std::string& why) {
    if (process.link < 0) process.link = fdc_scan_program_link_process(scan.program, process.pid);
    const int fd = process.link < 0 ? process.link : fdc_scan_program_walk_link(process.link);
    bool whole = false;
    if (fd < 0) {
        why = std::string(process.link < 0 ? "link: " : "walk: ") + std::strerror(-fd);
    } else {
        whole = read_kernel_walk(fd, buffer, walks, &why);
        close(fd);
        ++walks.walks;
    }
    if (!scan.keep_links || !whole) close_link(process.link);
    if (!whole) why = "process " + std::to_string(process.pid) + ": " + why;
    return whole;
}

void walk_processes(ProcessScan& scan, int worker) {
    std::vector<KernelProcessWalk>& order = scan.scratch.order;
    KernelScanResult& walks = scan.scratch.walks[worker];
    std::string why;
    while (!scan.failed.load(std::memory_order_relaxed)) {
        const std::size_t i = scan.next_walk.fetch_add(1, std::memory_order_relaxed);
        if (i >= order.size()) return;
        if (walk_process(scan, order[i], scan.scratch.buffers[worker], walks, why)) continue;
        std::lock_guard<std::mutex> lock(scan.mutex);
        if (!scan.failed.exchange(true)) scan.reason = why;
        return;
    }
}

// Runs the workers: sizes first when asked for, then the walks.
int run_walkers(ProcessScan& scan, int workers) {
    auto order_them = [&scan]() noexcept { biggest_first(scan.scratch.order); };
    std::barrier sized(workers, order_them);
    const bool sizes = scan.walks.sizes_fd >= 0;
    int missing = 0;
    run_scan_workers(
        workers,
        [&](int worker) {
            if (sizes) {
                find_sizes(scan);
                sized.arrive_and_wait();
            }
            walk_processes(scan, worker);
        },
        [&](int) {
            ++missing;
            if (sizes) (void)sized.arrive_and_drop();
        });
    return workers - missing;
}

#endif // FDC_KERNEL_SCAN_BUILT

} // namespace

void close_kept_links(KernelProcessScratch& scratch) {
    for (KernelProcessWalk& link : scratch.links) close_link(link.link);
    scratch.links.clear();
}

#ifdef FDC_KERNEL_SCAN_BUILT

KernelScanStatus run_kernel_scan_of_processes(KernelScanner& scanner, const std::vector<int>& pids,
                                              const KernelProcessWalks& walks,
                                              KernelScanResult& result, bool protocols,
                                              std::string* reason) {
    clear_kernel_result(result);
    if (scanner.program == nullptr) return fail("not loaded", reason);
    if (!scanner.by_process_ready) return fail("not loaded for walks by process", reason);
    std::string why;
    if (!kernel_walks_processes(&why))
        return fail("no walks by process before Linux 6.12 (this is " + why + ")", reason);
    const int err = fdc_scan_program_want_protocols(scanner.program, protocols ? 1 : 0);
    if (err < 0) return fail(std::string("walk: ") + std::strerror(-err), reason);
    KernelProcessScratch& scratch = *scanner.by_process;
    plan_walks(scratch, pids);
    const int workers = std::clamp(
        walks.workers, 1, std::max(1, std::min(max_scan_workers, static_cast<int>(pids.size()))));
    for (int i = 0; i < workers; ++i) clear_kernel_result(scratch.walks[i]);
    ProcessScan scan(scanner.program, scratch, walks,
                     walks.keep_links && may_keep_links(pids.size()));
    const int ran = run_walkers(scan, workers);
    if (scan.failed) {
        close_order_links(scratch);
        return fail(scan.reason, reason);
    }
    for (int i = 0; i < workers; ++i) {
        add_kernel_result(result, scratch.walks[i]);
        result.walks += scratch.walks[i].walks;
    }
    if (scan.keep_links) keep_links(scratch);
    keep_one_process_per_group(result, scanner.group_slots);
    settle_protocol_names(result);
    result.workers = ran;
    return kernel_scan_ok;
}

#else // the kernel scan was configured out

KernelScanStatus run_kernel_scan_of_processes(KernelScanner& scanner, const std::vector<int>& pids,
                                              const KernelProcessWalks& walks,
                                              KernelScanResult& result, bool protocols,
                                              std::string* reason) {
    (void)scanner;
    (void)pids;
    (void)walks;
    (void)protocols;
    clear_kernel_result(result);
    if (reason != nullptr) *reason = "not built in (configured with FDC_KERNEL_SCAN=OFF)";
    return kernel_scan_not_built;
}

#endif
