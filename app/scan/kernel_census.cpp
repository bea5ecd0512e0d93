// Cost: one kernel walk, then per process that holds a socket one read of
// <pid>/comm (and of <pid>/stat when start times are asked for), and
// <pid>/limits of the shown rows: what the /proc walk reads for the same
// rows, without its readlinkat per descriptor.
#include "app/scan/kernel_census.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/scan/process_files.h"
#include "app/scan/socket_kinds.h"

namespace {

static_assert(kernel_tcp_states == tcp_state_count, "the walk's states are the rows' states");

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

// Names and, when asked for, start times of the rows, as the walk reads
// them; false when one went unread for lack of descriptors.
bool read_row_files(int root_fd, const ScanRequest& request, std::vector<ProcessRow>& rows) {
    char stat_path[32];
    static_assert(sizeof stat_path >= sizeof("-2147483648/stat"));
    bool complete = true;
    for (ProcessRow& row : rows) {
        complete &= read_process_name(root_fd, row.pid, row.name) != ProcessFileRead::no_descriptor;
        if (!request.start_times) continue;
        (void)std::snprintf(stat_path, sizeof stat_path, "%d/stat", row.pid);
        complete &= read_process_start_time(root_fd, stat_path, row.start_time) !=
                    ProcessFileRead::no_descriptor;
    }
    return complete;
}

} // namespace

KernelScanStatus kernel_census(KernelScanner& scanner, const char* proc_root,
                               const ScanRequest& request, KernelScanResult& scratch,
                               CensusResult& result, std::string* reason) {
    start_census_result(result, request, true);
    int root_fd = open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        if (reason != nullptr)
            *reason = std::string("cannot open ") + proc_root + ": " + std::strerror(errno);
        return kernel_scan_failed;
    }
    const KernelScanStatus status = run_kernel_scan(scanner, scratch, request.kinds, reason);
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
    result.out_of_descriptors = !read_row_files(root_fd, request, result.rows);
    rank_rows(result.rows);
    if (request.limits &&
        read_fd_limits(root_fd, result.rows, request.shown) == ProcessFileRead::no_descriptor)
        result.out_of_descriptors = true;
    (void)close(root_fd);
    return kernel_scan_ok;
}
