// Cost: one listing of <proc_root> (unless the named processes, --pid, are
// walked alone), one kernel scan, then per process that holds a socket one
// read of <pid>/comm (and of <pid>/stat when start times are asked for, the
// owner of <pid> for a filter by user, its uid or cgroup for a group by
// user or unit), with limits every process's soft limit as the walk reads
// it (prlimit, or <pid>/limits), and the details of the rows that need them
// (app/scan/row_details.h): what the /proc walk reads for the same rows,
// without its readlinkat per descriptor; and a look at each listed process
// the scan never met (app/scan/unmet_processes.h), mostly kernel threads.
// Many rows have their files read by the plan's workers, a share each.
#include "app/scan/kernel_census.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/scan/process_files.h"
#include "app/scan/row_details.h"
#include "app/scan/scan_workers.h"
#include "app/scan/socket_kinds.h"
#include "app/scan/unmet_processes.h"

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

// Names and, when asked for, limits and start times of rows [first, last),
// as the walk reads them, and the keys of a group by user or unit (into
// owners, one per row); false when one went unread for lack of descriptors.
bool read_row_files(int root_fd, const ScanRequest& request, ProcessRow* rows, RowOwner* owners,
                    std::size_t first, std::size_t last) {
    char stat_path[32];
    static_assert(sizeof stat_path >= sizeof("-2147483648/stat"));
    bool complete = true;
    for (std::size_t i = first; i < last; ++i) {
        ProcessRow& row = rows[i];
        complete &= read_process_name(root_fd, row.pid, row.name) != ProcessFileRead::no_descriptor;
        if (request.group == GroupKey::user) (void)read_process_uid(root_fd, row.pid, row.uid);
        if (owners != nullptr) {
            row.owner = static_cast<int>(i);
            complete &= read_process_cgroup(root_fd, row.pid, owners[i].cgroup) !=
                        ProcessFileRead::no_descriptor;
        }
        if (request.limits)
            complete &= read_fd_limit(root_fd, row.pid, true, row.fd_limit) !=
                        ProcessFileRead::no_descriptor;
        if (!request.start_times) continue;
        (void)std::snprintf(stat_path, sizeof stat_path, "%d/stat", row.pid);
        complete &= read_process_start_time(root_fd, stat_path, row.start_time) !=
                    ProcessFileRead::no_descriptor;
    }
    return complete;
}

// Keeps the rows the filter passes, as the walk keeps them; their names are read.
void keep_passing_rows(int root_fd, const ProcessFilter& filter, std::vector<ProcessRow>& rows) {
    if (!filters_processes(filter)) return;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](ProcessRow& row) {
                                  bool name_read = true;
                                  return process_passes(root_fd, filter, row, name_read) !=
                                         FilterVerdict::passes;
                              }),
               rows.end());
}

bool process_exists(int root_fd, int pid) {
    char path[16];
    static_assert(sizeof path >= sizeof("-2147483648"));
    (void)std::snprintf(path, sizeof path, "%d", pid);
    struct stat info {};
    return fstatat(root_fd, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Of the processes the scan never met, those the filter may let through:
// one whose name or owner cannot be read might have passed, and counts,
// unless it is gone by now (and, like any unmet process gone, held nothing
// left to count).
int unmet_passing_filter(int root_fd, const ProcessFilter& filter, const UnmetProcesses& unmet) {
    if (!filters_processes(filter)) return unmet.uncounted;
    int passing = 0;
    for (const int pid : unmet.pids) {
        ProcessRow row;
        row.pid = pid;
        bool name_read = false;
        const FilterVerdict verdict = process_passes(root_fd, filter, row, name_read);
        if (verdict == FilterVerdict::passes ||
            (verdict == FilterVerdict::unknown && process_exists(root_fd, pid)))
            ++passing;
    }
    return passing;
}

// The processes the scan is to meet: the named ones (each once; a thread's
// id, which /proc answers to without listing it, names none) when --pid
// names them, else every process /proc lists. false when the listing ran
// out of descriptors.
bool list_census_processes(int root_fd, const ProcessFilter& filter, std::vector<int>& listed) {
    if (filter.pids.empty()) return list_process_ids(root_fd, listed);
    listed = filter.pids;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                [root_fd](int pid) { return !is_process_id(root_fd, pid); }),
                 listed.end());
    return true;
}

// A process without sockets is kept, with its name, when its descriptors
// reach 90 % of its limit and the filter passes it. The kernel scan runs only on this pid
// namespace's /proc, so prlimit names the same process. False when a file
// went unread for lack of descriptors.
bool keep_if_near_limit(int root_fd, const ProcessFilter& filter, const KernelProcess& process,
                        std::vector<ProcessRow>& near_limit) {
    if (process.descriptors == 0) return true; // a kernel thread, or one exiting
    ProcessRow row;
    row.pid = process.pid;
    row.fds = process.descriptors;
    if (read_fd_limit(root_fd, row.pid, true, row.fd_limit) == ProcessFileRead::no_descriptor)
        return false;
    if (!near_fd_limit(row)) return true;
    bool no_descriptor = false;
    bool name_read = false;
    if (filters_processes(filter) &&
        process_passes(root_fd, filter, row, name_read, &no_descriptor) != FilterVerdict::passes)
        return !no_descriptor;
    if (!name_read &&
        read_process_name(root_fd, row.pid, row.name) == ProcessFileRead::no_descriptor)
        return false;
    near_limit.push_back(row);
    return true;
}

// The same for every row, shared out to the workers when there are many.
bool read_rows_files(int root_fd, const ScanRequest& request, std::vector<ProcessRow>& rows,
                     std::vector<RowOwner>& owners, int workers) {
    if (request.group == GroupKey::unit) owners.assign(rows.size(), RowOwner{});
    RowOwner* const owned = request.group == GroupKey::unit ? owners.data() : nullptr;
    const std::size_t shares = (rows.size() + rows_per_share - 1) / rows_per_share;
    if (workers > 1 && shares >= 2) workers = workers_within_descriptors(root_fd, workers);
    if (workers <= 1 || shares < 2)
        return read_row_files(root_fd, request, rows.data(), owned, 0, rows.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> complete{true};
    run_scan_workers(
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), shares)),
        [&](int) {
            for (std::size_t share; (share = next.fetch_add(1)) < shares;)
                if (!read_row_files(root_fd, request, rows.data(), owned, share * rows_per_share,
                                    std::min(rows.size(), (share + 1) * rows_per_share)))
                    complete = false;
        });
    return complete;
}

// The scan of every task, or by process of the listed ones.
KernelScanStatus run_scan(KernelScanner& scanner, int root_fd, const std::vector<int>& listed,
                          const KernelCensusPlan& plan, const ScanRequest& request,
                          KernelScanResult& scratch, std::string* reason) {
    count_kernel_tcp_states(scanner, request.states);
    if (!plan.by_process) return run_kernel_scan(scanner, scratch, request.kinds, reason);
    KernelProcessWalks walks;
    // Each walker holds its process's link and iterator at once.
    walks.workers = workers_within_descriptors(root_fd, plan.workers, 2);
    walks.sizes_fd = root_fd;
    walks.keep_links = plan.keep_links;
    return run_kernel_scan_of_processes(scanner, listed, walks, scratch, request.kinds, reason);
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
    // Listed before the scan, so that the processes started during it are
    // neither walked by process nor looked for among those it met; a pid
    // taken over during it is told by its new process's start time.
    std::vector<int> listed, met;
    const unsigned long long listed_at = boot_clock_ticks();
    const bool listed_all = list_census_processes(root_fd, request.filter, listed);
    const KernelScanStatus status =
        run_scan(scanner, root_fd, listed, plan, request, scratch, reason);
    if (status != kernel_scan_ok) {
        (void)close(root_fd); // read-only: nothing to lose
        return status;
    }
    bool complete = true;
    for (const KernelProcess& process : scratch.processes) {
        met.push_back(process.pid);
        if (process.sockets == 0) {
            if (request.limits)
                complete &=
                    keep_if_near_limit(root_fd, request.filter, process, result.near_limit_others);
            continue;
        }
        ProcessRow& row = result.rows.emplace_back();
        row.pid = process.pid;
        row.sockets = process.sockets;
        row.fds = process.descriptors;
        if (request.kinds) add_kinds(scratch, process, row, result.protocols);
        if (request.states)
            std::copy(std::begin(process.tcp_states), std::end(process.tcp_states),
                      std::begin(row.tcp_states));
    }
    const UnmetProcesses unmet = count_unmet_processes(root_fd, listed, listed_at, met);
    result.unreadable = unmet_passing_filter(root_fd, request.filter, unmet);
    complete &= read_rows_files(root_fd, request, result.rows, result.owners, plan.workers);
    result.out_of_descriptors = !complete || !listed_all || unmet.no_descriptor;
    keep_passing_rows(root_fd, request.filter, result.rows);
    rank_rows(result.rows);
    if (read_row_details(root_fd, request, result) == ProcessFileRead::no_descriptor)
        result.out_of_descriptors = true;
    (void)close(root_fd);
    return kernel_scan_ok;
}
