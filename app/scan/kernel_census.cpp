// Cost: one kernel scan, then per process that holds a socket one read of
// <pid>/comm (and of <pid>/stat when start times are asked for), and
// <pid>/limits of the shown rows: what the /proc walk reads for the same
// rows, without its readlinkat per descriptor. By process, the scan also
// lists <proc_root> once. Many rows have their files read by the plan's
// workers, a share each.
#include "app/scan/kernel_census.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/scan/process_files.h"
#include "app/scan/scan_workers.h"
#include "app/scan/socket_kinds.h"
#include "shell/decimal.h"

namespace {

static_assert(kernel_tcp_states == tcp_state_count, "the walk's states are the rows' states");

// Rows whose files one worker reads at a time; fewer rows than two shares
// are read by the caller alone, since starting a thread costs about as
// much as reading a few dozen of them.
constexpr std::size_t rows_per_share = 128;

// The process's sockets by the kernel's protocol names, into the row's kinds
// and a new entry of protocols, as the walk counts them one socket at a time.
void add_kinds(const KernelScanResult& scan, const KernelProcess& process, ProcessRow& row,
               std::vector<ProtocolCounts>& protocols) {
    row.protocols = static_cast<int>(protocols.size());
    ProtocolCounts& counts = protocols.emplace_back();
    for (int i = 0; i < process.protocol_count; ++i) {
        const KernelProtocolCount& count =
            scan.protocol_counts[static_cast<std::size_t>(process.first_protocol) +
                                 static_cast<std::size_t>(i)];
        const char* name = scan.protocol_names[count.protocol];
        row.kinds[socket_kind_of(name)] += count.count;
        add_protocol(counts, name, count.count);
    }
}

// Names and, when asked for, start times of rows [first, last), as the walk
// reads them; false when one went unread for lack of descriptors.
bool read_row_files(int root_fd, const ScanRequest& request, ProcessRow* rows, std::size_t first,
                    std::size_t last) {
    char stat_path[32];
    static_assert(sizeof stat_path >= sizeof("-2147483648/stat"));
    bool complete = true;
    for (std::size_t i = first; i < last; ++i) {
        ProcessRow& row = rows[i];
        complete &= read_process_name(root_fd, row.pid, row.name) != ProcessFileRead::no_descriptor;
        if (!request.start_times) continue;
        (void)std::snprintf(stat_path, sizeof stat_path, "%d/stat", row.pid);
        complete &= read_process_start_time(root_fd, stat_path, row.start_time) !=
                    ProcessFileRead::no_descriptor;
    }
    return complete;
}

// The same for every row, shared out to the workers when there are many.
bool read_rows_files(int root_fd, const ScanRequest& request, std::vector<ProcessRow>& rows,
                     int workers) {
    const std::size_t shares = (rows.size() + rows_per_share - 1) / rows_per_share;
    if (workers > 1 && shares >= 2) workers = workers_within_descriptors(root_fd, workers);
    if (workers <= 1 || shares < 2)
        return read_row_files(root_fd, request, rows.data(), 0, rows.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> complete{true};
    run_scan_workers(
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), shares)),
        [&](int) {
            for (std::size_t share; (share = next.fetch_add(1)) < shares;)
                if (!read_row_files(root_fd, request, rows.data(), share * rows_per_share,
                                    std::min(rows.size(), (share + 1) * rows_per_share)))
                    complete = false;
        });
    return complete;
}

// The pids of the process entries of the directory at root_fd.
void list_pids(int root_fd, std::vector<int>& pids) {
    alignas(dirent64) char entries[std::size_t{32} * 1024];
    for (ssize_t got; (got = getdents64(root_fd, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                pids.push_back(to_int_saturating(entry->d_name));
        }
    }
}

KernelScanStatus run_scan(KernelScanner& scanner, int root_fd, const ScanRequest& request,
                          const KernelCensusPlan& plan, KernelScanResult& scratch,
                          std::string* reason) {
    count_kernel_tcp_states(scanner, request.states);
    if (!plan.by_process) return run_kernel_scan(scanner, scratch, request.kinds, reason);
    std::vector<int> pids;
    list_pids(root_fd, pids);
    KernelProcessWalks walks;
    // Each walker holds its process's link and iterator at once.
    walks.workers = workers_within_descriptors(root_fd, plan.workers, 2);
    walks.sizes_fd = root_fd;
    walks.keep_links = plan.keep_links;
    return run_kernel_scan_of_processes(scanner, pids, walks, scratch, request.kinds, reason);
}

} // namespace

KernelScanStatus kernel_census(KernelScanner& scanner, const char* proc_root,
                               const ScanRequest& request, const KernelCensusPlan& plan,
                               KernelScanResult& scratch, CensusResult& result,
                               std::string* reason) {
    start_census_result(result, request, true);
    int root_fd = open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        if (reason != nullptr)
            *reason = std::string("cannot open ") + proc_root + ": " + std::strerror(errno);
        return kernel_scan_failed;
    }
    const KernelScanStatus status = run_scan(scanner, root_fd, request, plan, scratch, reason);
    if (status != kernel_scan_ok) {
        (void)close(root_fd); // read-only: nothing to lose
        return status;
    }
    for (const KernelProcess& process : scratch.processes) {
        if (process.sockets == 0) continue;
        ProcessRow& row = result.rows.emplace_back();
        row.pid = process.pid;
        row.sockets = process.sockets;
        row.fds = process.descriptors;
        if (request.kinds) add_kinds(scratch, process, row, result.protocols);
        if (request.states)
            std::copy(std::begin(process.tcp_states), std::end(process.tcp_states),
                      std::begin(row.tcp_states));
    }
    result.out_of_descriptors = !read_rows_files(root_fd, request, result.rows, plan.workers);
    rank_rows(result.rows);
    if (request.limits &&
        read_fd_limits(root_fd, result.rows, request.shown) == ProcessFileRead::no_descriptor)
        result.out_of_descriptors = true;
    (void)close(root_fd);
    return kernel_scan_ok;
}
