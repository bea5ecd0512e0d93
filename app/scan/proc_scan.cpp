// Walking a /proc tree. The root is listed first, one table row per process
// entry; then the per-process work (count the socket links in <pid>/fd, read
// <pid>/comm for a process that holds any) is shared out to a few short-lived
// worker threads, each filling only the rows it took, and all of them are
// joined before the scan returns. Rows keep directory order until the rank,
// so the table is the same whatever the number of workers.
//
// One process can hold most of the host's descriptors, so a worker that finds
// a big descriptor directory opens it to the workers that have run out of
// rows: each of them calls getdents64 on that same descriptor into its own
// buffer and reads the links of the batch it got. The kernel hands every
// call the next batch under the descriptor's position lock, so the batches
// are disjoint and together are the listing one reader would get; the counts
// are summed. No list of descriptors is kept.
//
// Cost: directories are read with getdents64 into one 32 KiB buffer per
// worker, every path is opened relative to an open directory (root, then the
// descriptor directory), and nothing is allocated per process or descriptor;
// the rows grow only past their largest earlier size. A process that
// vanishes mid-walk is skipped, never reported; one whose descriptors are
// refused for lack of permission is counted as unreadable.
//
// Descriptors: besides the root, a worker holds one at a time (a descriptor
// directory, a comm or stat file; the helpers of a shared directory read
// through its owner's), so the walk starts no more workers than there are
// descriptors left once the root is open. EMFILE or ENFILE is never taken
// for a process that vanished: it marks the result as short of descriptors.
//
// What a request adds: every descriptor is counted anyway (fds, one
// increment). With kinds, each socket's protocol is one getxattr of
// "system.sockprotoname" through its link, relative to the descriptor
// directory already open (getxattrat, Linux 6.13; before it the same link
// reached as /proc/self/fd/DIRFD/N), and nothing is read for the other
// descriptors. With states, the inode of each TCP socket is kept with its
// row in the worker's list (of every socket, with its descriptor, without
// kinds), this process's own network namespace is dumped by one more thread
// while the walk runs, each process holding a socket has the inode of its
// network namespace read (one fstatat of <pid>/ns/net), and once every
// worker is done the states come from one dump per namespace
// (app/scan/tcp_state_lookup.h). Owners and command lines are read after the ranking, for
// the rows that need them (app/scan/row_details.h), but for the keys of a
// group by user or unit, which every holder needs: its uid or its cgroup is
// read by the worker that counted it. With limits, every process that holds a descriptor has its
// soft limit read by the worker that counted it: one prlimit call when the
// tree is this pid namespace's and the kernel permits it, <pid>/limits
// otherwise; a soft limit can be lowered below any count, so none is
// skipped. One holding no socket is kept only at 90 % of its limit or more,
// with its name. A filter is asked before a process's descriptors are read:
// with --name its comm, with --user the owner of its directory (one
// fstatat), so that a process it leaves out costs no more; with --pid only
// the named processes' directories are looked at, and the root is not
// listed. A process whose descriptor directory lists nothing is looked at
// once more (one fstatat of <pid>/task): when its main thread has exited
// while other threads run, its descriptors are read through one of those
// threads' <pid>/task/<tid>/fd.
#include "app/scan/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/scan/proc_texts.h"
#include "app/scan/process_files.h"
#include "app/scan/row_details.h"
#include "app/scan/scan_workers.h"
#include "app/scan/tcp_state_lookup.h"
#include "shell/close_fd.h"
#include "shell/decimal.h"

namespace {

constexpr std::size_t dirent_buffer_size =
    std::size_t{32} * 1024; // one getdents64 call's worth of entries
// Smaller batches once a directory is shared, so the readers end together.
constexpr std::size_t shared_read_size = std::size_t{8} * 1024;
// Readers of one directory, its owner included. The link reads of one
// process contend in the kernel: past four readers a directory took longer.
constexpr int max_directory_readers = 4;
static_assert(shared_read_size <= dirent_buffer_size);
static_assert(max_directory_readers <= max_scan_workers);

// One worker's fixed buffers, reused for every process and descriptor it takes.
struct ScanBuffers {
    alignas(dirent64) char entries[dirent_buffer_size]; // getdents64 records
    char path[80];                     // "<pid>/fd", "<pid>/task/<tid>/fd", "<pid>/stat"
    char link[256];                    // one link text, at most 255 bytes
    char protocol[protocol_name_size]; // one socket's protocol name
    char link_path[96];                // "/proc/self/fd/<dir>/<entry>", without getxattrat
    ProtocolCounts shared_protocols;   // the helpers' names while a directory is shared
    std::vector<TcpSocketRef>* tcp_refs = nullptr; // with states: the worker's TCP sockets
};
// Every pid path fits, so the snprintf calls that fill it never cut.
static_assert(sizeof(ScanBuffers::path) >= sizeof("-2147483648/task/-2147483648/fd"));

// Threads of one process tried, in directory order, when its main thread has exited.
constexpr int max_threads_tried = 8;

// Calls visit(entry) for every entry of the directory open at fd, in the
// order the directory yields them. A read error ends the listing early, as
// the end of the directory would.
template <typename Visit>
void for_each_entry(int fd, char (&buffer)[dirent_buffer_size], Visit&& visit) {
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            visit(*entry);
        }
    }
}

// socket protocols

constexpr char protocol_attribute[] = "system.sockprotoname";

#ifndef SYS_getxattrat
#define SYS_getxattrat 464 // one number on every architecture since the tables were unified
#endif

// struct xattr_args of <linux/xattr.h>, which older headers lack.
struct XattrArgs {
    std::uint64_t value = 0; // the buffer
    std::uint32_t size = 0;  // its size
    std::uint32_t flags = 0;
};

std::atomic<bool> getxattrat_missing{false}; // the kernel predates getxattrat (or refuses it)

ssize_t protocol_by_path(int dir_fd, const char* entry, ScanBuffers& buffers) {
    const int length = std::snprintf(buffers.link_path, sizeof buffers.link_path,
                                     "/proc/self/fd/%d/%s", dir_fd, entry);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffers.link_path) return -1;
    return getxattr(buffers.link_path, protocol_attribute, buffers.protocol,
                    sizeof buffers.protocol);
}

// getxattr of entry in the directory open at dir_fd, following the link.
ssize_t protocol_at(int dir_fd, const char* entry, ScanBuffers& buffers) {
    if (!getxattrat_missing.load(std::memory_order_relaxed)) {
        XattrArgs args;
        args.value = reinterpret_cast<std::uintptr_t>(buffers.protocol);
        args.size = sizeof buffers.protocol;
        const long got =
            syscall(SYS_getxattrat, dir_fd, entry, 0, protocol_attribute, &args, sizeof args);
        if (got >= 0 || (errno != ENOSYS && errno != EPERM)) return got;
        // Missing, or refused by a filter that knows no newer calls: the
        // path through this process's own descriptor reaches the same link.
        const int error = errno;
        const ssize_t by_path = protocol_by_path(dir_fd, entry, buffers);
        if (error == ENOSYS || by_path >= 0)
            getxattrat_missing.store(true, std::memory_order_relaxed);
        return by_path;
    }
    return protocol_by_path(dir_fd, entry, buffers);
}

// The kernel's protocol name of the socket behind entry, or unknown_protocol
// when it cannot be read (the descriptor was closed in between).
const char* socket_protocol(int dir_fd, const char* entry, ScanBuffers& buffers) {
    const ssize_t got = protocol_at(dir_fd, entry, buffers);
    if (got <= 0) return unknown_protocol;
    buffers.protocol[std::min(static_cast<std::size_t>(got), sizeof buffers.protocol - 1)] = '\0';
    return buffers.protocol[0] != '\0' ? buffers.protocol : unknown_protocol;
}

// counting one directory

// What the readers of one descriptor directory found, or a part of it.
struct DescriptorCounts {
    int sockets = 0;
    int fds = 0;                // every link read, sockets included
    bool denied = false;        // a link was refused for lack of permission
    bool no_descriptor = false; // a directory went unread for lack of descriptors
    int kinds[socket_kind_count] = {};
    ProtocolCounts* protocols = nullptr;           // set: read each socket's protocol into it
    std::vector<TcpSocketRef>* tcp_refs = nullptr; // set: keep each TCP socket's inode in it
    std::uint32_t row = 0;                         // with tcp_refs: the row counted
};

void add_counts(DescriptorCounts& into, const DescriptorCounts& from) {
    into.sockets += from.sockets;
    into.fds += from.fds;
    into.denied = into.denied || from.denied;
    into.no_descriptor = into.no_descriptor || from.no_descriptor;
    for (int kind = 0; kind < socket_kind_count; ++kind) into.kinds[kind] += from.kinds[kind];
    if (into.protocols != nullptr && from.protocols != nullptr)
        add_protocols(*into.protocols, *from.protocols);
}

void count_socket(int fd, const char* entry, std::string_view link, ScanBuffers& buffers,
                  DescriptorCounts& counts) {
    ++counts.sockets;
    if (counts.protocols == nullptr) {
        // States alone: the dumps tell most sockets' protocols, so the
        // lookup reads only the others'.
        if (counts.tcp_refs != nullptr)
            counts.tcp_refs->push_back(
                {socket_link_inode(link), counts.row, to_int_saturating(entry)});
        return;
    }
    const char* protocol = socket_protocol(fd, entry, buffers);
    const SocketKind kind = socket_kind_of(protocol);
    if (counts.protocols != nullptr) {
        ++counts.kinds[kind];
        add_protocol(*counts.protocols, protocol);
    }
    if (counts.tcp_refs != nullptr && kind == kind_tcp)
        counts.tcp_refs->push_back({socket_link_inode(link), counts.row});
}

// Counts the links among one getdents64 batch of the directory at fd.
void count_batch(int fd, const char* batch, ssize_t size, ScanBuffers& buffers,
                 DescriptorCounts& counts, std::size_t& entries) {
    for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
        at += entry->d_reclen;
        ++entries;
        // Only a symbolic link has link text; reading any other kind fails,
        // so "." and ".." cost nothing.
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
        ssize_t got = readlinkat(fd, entry->d_name, buffers.link, sizeof buffers.link - 1);
        if (got < 0) {
            if (errno == EACCES || errno == EPERM) counts.denied = true;
            continue;
        }
        ++counts.fds;
        const std::string_view link{buffers.link, static_cast<std::size_t>(got)};
        if (is_socket_link(link)) count_socket(fd, entry->d_name, link, buffers, counts);
    }
}

// A descriptor directory its owner has opened to the other workers.
struct SharedDirectory {
    int fd = -1;
    bool tcp_refs = false; // the helpers keep the TCP sockets they meet, for row
    std::uint32_t row = 0;
    DescriptorCounts helped; // the helpers' counts, under ScanWork::mutex
    int helpers = 0;         // helpers reading it now, under ScanWork::mutex
    bool ended = false;      // a reader has seen its end, under ScanWork::mutex
};

// The rows of one scan, one per listed process entry, handed out one at a
// time. A row whose process holds no socket keeps a count of 0.
struct ScanWork {
    int root_fd = -1;
    ProcessRow* rows = nullptr;
    ProtocolCounts* protocols = nullptr;           // one per row with kinds, else null
    std::uint64_t* namespaces = nullptr;           // one per row with states, else null
    std::vector<TcpSocketRef>* tcp_refs = nullptr; // one per worker with states, else null
    bool start_times = false;
    const ProcessFilter* filter = nullptr; // set: only the processes that pass it count
    bool uids = false;                     // every holder's uid, for a group by user
    RowOwner* owners = nullptr; // one per row: every holder's cgroup, for a group by unit
    bool limits = false;        // read fd_limit of every row that holds a descriptor
    bool by_prlimit = false;    // the root numbers processes as this pid namespace does
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<int> unreadable{0};
    std::atomic<bool> no_descriptor{false}; // a file or directory went unread for lack of them
    std::size_t share_above = SIZE_MAX;     // entries; SIZE_MAX: every directory has one reader

    std::mutex mutex;
    std::condition_variable changed;
    SharedDirectory* shared = nullptr; // open to helpers, under mutex
    int taking_rows = 0;               // workers not yet out of rows, under mutex
};

bool joinable(const SharedDirectory* dir) {
    return dir != nullptr && !dir->ended && dir->helpers + 1 < max_directory_readers;
}

// False when another directory is open to helpers already.
bool offer_directory(ScanWork& work, SharedDirectory& dir) {
    {
        std::lock_guard<std::mutex> lock(work.mutex);
        if (work.shared != nullptr) return false;
        work.shared = &dir;
    }
    work.changed.notify_all();
    return true;
}

// Called by the owner once its own reads reached the end: closes the
// directory to newcomers, waits for the helpers inside, and returns their counts.
const DescriptorCounts& withdraw_directory(ScanWork& work, SharedDirectory& dir) {
    std::unique_lock<std::mutex> lock(work.mutex);
    dir.ended = true;
    if (work.shared == &dir) work.shared = nullptr;
    work.changed.wait(lock, [&] { return dir.helpers == 0; });
    return dir.helped;
}

enum class DirectoryRead { counted, refused, missing };

// Counts the links of the descriptor directory at buffers.path (relative to the root).
DirectoryRead count_directory(ScanWork& work, ScanBuffers& buffers, DescriptorCounts& counts) {
    int fd = openat(work.root_fd, buffers.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return DirectoryRead::refused;
        if (out_of_descriptors(errno)) counts.no_descriptor = true;
        return DirectoryRead::missing;
    }
    std::size_t entries = 0;
    SharedDirectory dir;
    dir.fd = fd;
    dir.tcp_refs = counts.tcp_refs != nullptr;
    dir.row = counts.row;
    bool offered = false;
    // Shared from the start (share_above 0), the first batch is a helper's size too.
    const bool share_at_once = work.share_above == 0;
    for (;;) {
        ssize_t got =
            getdents64(fd, buffers.entries,
                       offered || share_at_once ? shared_read_size : sizeof buffers.entries);
        if (got <= 0) break;
        count_batch(fd, buffers.entries, got, buffers, counts, entries);
        if (!offered && entries > work.share_above) {
            if (counts.protocols != nullptr) {
                buffers.shared_protocols = ProtocolCounts{};
                dir.helped.protocols = &buffers.shared_protocols;
            }
            offered = offer_directory(work, dir);
        }
    }
    if (offered) add_counts(counts, withdraw_directory(work, dir));
    close_fd(fd);
    return DirectoryRead::counted;
}

// Up to max_threads_tried task ids of pid other than pid itself, in directory order.
int other_threads(int root_fd, int pid, ScanBuffers& buffers, int (&tids)[max_threads_tried],
                  DescriptorCounts& counts) {
    (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/task", pid);
    int fd = openat(root_fd, buffers.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (out_of_descriptors(errno)) counts.no_descriptor = true;
        return 0;
    }
    int found = 0;
    for_each_entry(fd, buffers.entries, [&](const dirent64& entry) {
        if (found == max_threads_tried || entry.d_name[0] < '0' || entry.d_name[0] > '9') return;
        const int tid = to_int_saturating(entry.d_name);
        if (tid != pid) tids[found++] = tid;
    });
    close_fd(fd);
    return found;
}

// A process whose main thread has exited lists no descriptors in <pid>/fd,
// though its other threads still hold them. The kernel gives <pid>/task two
// links plus one per task, so one fstatat tells whether there are others;
// then the first of them whose descriptor directory lists anything counts.
void count_through_a_thread(ScanWork& work, int pid, ScanBuffers& buffers,
                            DescriptorCounts& counts) {
    (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/task", pid);
    struct stat task_dir {};
    if (fstatat(work.root_fd, buffers.path, &task_dir, 0) != 0 || task_dir.st_nlink <= 3) return;
    int tids[max_threads_tried];
    const int found = other_threads(work.root_fd, pid, buffers, tids, counts);
    for (int i = 0; i < found; ++i) {
        DescriptorCounts thread;
        thread.protocols = counts.protocols;
        thread.tcp_refs = counts.tcp_refs;
        thread.row = counts.row;
        (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/task/%d/fd", pid, tids[i]);
        const DirectoryRead read = count_directory(work, buffers, thread);
        counts.denied = counts.denied || thread.denied || read == DirectoryRead::refused;
        counts.no_descriptor = counts.no_descriptor || thread.no_descriptor;
        if (read == DirectoryRead::counted && thread.fds > 0) {
            counts = thread;
            return;
        }
    }
}

// A worker out of rows reads batches of whatever directory is open to
// helpers, until no worker is left that could still open one.
void help_with_directories(ScanWork& work, ScanBuffers& buffers) {
    std::unique_lock<std::mutex> lock(work.mutex);
    if (--work.taking_rows == 0) work.changed.notify_all();
    for (;;) {
        work.changed.wait(lock, [&] { return joinable(work.shared) || work.taking_rows == 0; });
        if (!joinable(work.shared)) return;
        SharedDirectory& dir = *work.shared;
        ++dir.helpers;
        lock.unlock();
        ProtocolCounts protocols;
        DescriptorCounts counts;
        if (dir.helped.protocols != nullptr) counts.protocols = &protocols;
        if (dir.tcp_refs) counts.tcp_refs = buffers.tcp_refs;
        counts.row = dir.row;
        std::size_t entries = 0;
        for (;;) {
            ssize_t got = getdents64(dir.fd, buffers.entries, shared_read_size);
            if (got <= 0) break;
            count_batch(dir.fd, buffers.entries, got, buffers, counts, entries);
        }
        lock.lock();
        add_counts(dir.helped, counts);
        dir.ended = true;
        --dir.helpers;
        work.changed.notify_all();
    }
}

// Counts row i's descriptors, and reads its name when it holds a socket. A
// process the filter leaves out is not counted; one the filter cannot tell
// about (its name or owner went unread) holds no row, but counts as
// unreadable when its descriptors are refused: it may be one asked for.
void count_process(ScanWork& work, std::size_t i, ScanBuffers& buffers) {
    ProcessRow& row = work.rows[i];
    bool name_read = false;
    bool no_descriptor = false;
    FilterVerdict verdict = FilterVerdict::passes;
    if (work.filter != nullptr) {
        verdict = process_passes(work.root_fd, *work.filter, row, name_read, &no_descriptor);
        if (verdict == FilterVerdict::fails) return;
    }
    DescriptorCounts counts;
    if (work.protocols != nullptr) {
        counts.protocols = &work.protocols[i];
        row.protocols = static_cast<int>(i);
    }
    counts.tcp_refs = buffers.tcp_refs;
    counts.row = static_cast<std::uint32_t>(i);
    (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/fd", row.pid);
    const DirectoryRead read = count_directory(work, buffers, counts);
    if (read == DirectoryRead::counted && counts.fds == 0 && !counts.denied)
        count_through_a_thread(work, row.pid, buffers, counts);
    if (read == DirectoryRead::refused || counts.denied)
        work.unreadable.fetch_add(1, std::memory_order_relaxed);
    row.sockets = verdict == FilterVerdict::passes ? counts.sockets : 0;
    row.fds = counts.fds;
    std::copy(std::begin(counts.kinds), std::end(counts.kinds), std::begin(row.kinds));
    no_descriptor |= counts.no_descriptor;
    const bool passes = verdict == FilterVerdict::passes;
    if (work.limits && passes && row.fds > 0)
        no_descriptor |= read_fd_limit(work.root_fd, row.pid, work.by_prlimit, row.fd_limit) ==
                         ProcessFileRead::no_descriptor;
    if (row.sockets == 0 && passes && !name_read && near_fd_limit(row))
        no_descriptor |=
            read_process_name(work.root_fd, row.pid, row.name) == ProcessFileRead::no_descriptor;
    if (row.sockets > 0) {
        if (!name_read)
            no_descriptor |= read_process_name(work.root_fd, row.pid, row.name) ==
                             ProcessFileRead::no_descriptor;
        if (work.start_times) {
            (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/stat", row.pid);
            no_descriptor |= read_process_start_time(work.root_fd, buffers.path, row.start_time) ==
                             ProcessFileRead::no_descriptor;
        }
        if (work.uids && row.uid == no_uid) (void)read_process_uid(work.root_fd, row.pid, row.uid);
        if (work.owners != nullptr) {
            row.owner = static_cast<int>(i);
            no_descriptor |= read_process_cgroup(work.root_fd, row.pid, work.owners[i].cgroup) ==
                             ProcessFileRead::no_descriptor;
        }
        if (work.namespaces != nullptr) {
            // Follows the link to the namespace itself, whose inode names it.
            (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/ns/net", row.pid);
            struct stat ns {};
            work.namespaces[i] = fstatat(work.root_fd, buffers.path, &ns, 0) == 0 ? ns.st_ino : 0;
        }
    }
    if (no_descriptor) work.no_descriptor.store(true, std::memory_order_relaxed);
}

void fill_rows(ScanWork& work, int worker) {
    ScanBuffers buffers;
    if (work.tcp_refs != nullptr) buffers.tcp_refs = &work.tcp_refs[worker];
    for (;;) {
        std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= work.count) break;
        count_process(work, i, buffers);
    }
    help_with_directories(work, buffers);
}

// The calling thread works too, even without rows. A thread that cannot be
// started only leaves more rows to the others.
void run_workers(ScanWork& work, int workers) {
    // Fewer rows than readers of one big directory (a census of named
    // processes) still start that many, as its helpers.
    const std::size_t useful =
        std::max<std::size_t>(work.count, work.share_above == SIZE_MAX ? 1 : max_directory_readers);
    workers = static_cast<int>(std::min(static_cast<std::size_t>(workers), useful));
    work.taking_rows = workers;
    run_scan_workers(
        workers, [&](int worker) { fill_rows(work, worker); },
        [&](int) {
            std::lock_guard<std::mutex> lock(work.mutex);
            --work.taking_rows;
        });
}

// A name that atoi reads back to a different text ("012", "+7", "12x").
bool is_canonical_pid_name(const char* name, int pid) {
    char canonical[sizeof("-2147483648")];
    (void)std::snprintf(canonical, sizeof canonical, "%d", pid); // fits any int
    return std::strcmp(name, canonical) == 0;
}

// One row per entry whose name starts with a digit, pid only. Sets
// *odd_names when some name is not the canonical text of its pid, since
// then two entries may name one process.
void list_processes(int root_fd, std::vector<ProcessRow>& rows, bool* odd_names) {
    *odd_names = false;
    ScanBuffers buffers;
    for_each_entry(root_fd, buffers.entries, [&](const dirent64& entry) {
        if (entry.d_name[0] < '0' || entry.d_name[0] > '9') return;
        ProcessRow& row = rows.emplace_back();
        row.pid = to_int_saturating(entry.d_name);
        if (!is_canonical_pid_name(entry.d_name, row.pid)) *odd_names = true;
    });
}

// One row per process of pids, in pid order, each once: only the processes
// asked for are looked at. An id that names no process, or a thread other
// than its process's main one, gets none.
void list_named_processes(int root_fd, const std::vector<int>& pids,
                          std::vector<ProcessRow>& rows) {
    std::vector<int> sorted = pids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int pid : sorted)
        if (is_process_id(root_fd, pid)) rows.emplace_back().pid = pid;
}

// Keeps the rows that hold sockets, in order; with near_limit, the others
// at 90 % of their limit go there, in order.
void keep_socket_holders(std::vector<ProcessRow>& rows, std::vector<ProcessRow>* near_limit) {
    std::size_t kept = 0;
    for (ProcessRow& row : rows) {
        if (row.sockets > 0)
            rows[kept++] = row;
        else if (near_limit != nullptr && near_fd_limit(row))
            near_limit->push_back(row);
    }
    rows.resize(kept);
}

// Directory names such as "12" and "012" name the same pid: one row remains,
// with the name of the first entry and the counts of the last.
void merge_equal_pids(std::vector<ProcessRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProcessRow& a, const ProcessRow& b) { return a.pid < b.pid; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (kept > 0 && rows[kept - 1].pid == rows[i].pid) {
            ProcessRow& row = rows[kept - 1];
            char name[process_name_size];
            std::memcpy(name, row.name, sizeof name);
            row = rows[i];
            std::memcpy(row.name, name, sizeof name);
        } else {
            rows[kept++] = rows[i];
        }
    }
    rows.resize(kept);
}

} // namespace

void scan_processes(const char* proc_root, const ScanRequest& request, CensusResult& result,
                    int workers, std::size_t share_above) {
    start_census_result(result, request, false);
    int root_fd = open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        result.out_of_descriptors = out_of_descriptors(errno);
        return;
    }
    bool odd_names = false;
    if (request.filter.pids.empty())
        list_processes(root_fd, result.rows, &odd_names);
    else
        list_named_processes(root_fd, request.filter.pids, result.rows);
    if (request.kinds) result.protocols.assign(result.rows.size(), ProtocolCounts{});
    if (request.group == GroupKey::unit) result.owners.assign(result.rows.size(), RowOwner{});
    ScanWork work;
    work.root_fd = root_fd;
    work.rows = result.rows.data();
    work.protocols = request.kinds ? result.protocols.data() : nullptr;
    work.start_times = request.start_times;
    if (filters_processes(request.filter)) work.filter = &request.filter;
    // The keys of a group by user or unit are read by the workers, each for its own rows.
    work.uids = request.group == GroupKey::user;
    if (request.group == GroupKey::unit) work.owners = result.owners.data();
    work.limits = request.limits;
    work.by_prlimit = request.limits && numbers_as_own_namespace(root_fd);
    work.count = result.rows.size();
    std::vector<std::uint64_t> namespaces;
    std::vector<TcpSocketRef> tcp_refs[max_scan_workers];
    if (request.states) {
        namespaces.assign(result.rows.size(), 0);
        work.namespaces = namespaces.data();
        work.tcp_refs = tcp_refs;
    }
    workers = workers > 0 ? std::min(workers, max_scan_workers) : automatic_scan_workers();
    // Under a low descriptor limit fewer workers still read everything; with
    // none to spare the one that runs finds out, and says so.
    workers = workers_within_descriptors(root_fd, workers);
    // The named processes are all the work there is: each of their
    // directories is open to helpers from its first batch.
    if (workers > 1) work.share_above = request.filter.pids.empty() ? share_above : 0;
    NamespaceDump own_dump;
    std::thread own_dumper;
    // A thread that cannot start leaves the namespace to the lookup after the walk.
    try {
        if (request.states)
            own_dumper = std::thread(dump_own_namespace, std::ref(own_dump), !request.kinds);
    } catch (const std::system_error&) {
    }
    run_workers(work, workers);
    if (own_dumper.joinable()) own_dumper.join();
    result.unreadable = work.unreadable.load(std::memory_order_relaxed);
    result.out_of_descriptors = work.no_descriptor.load(std::memory_order_relaxed);
    if (request.states) {
        TcpStateScratch scratch;
        for (const std::vector<TcpSocketRef>& refs : tcp_refs)
            scratch.refs.insert(scratch.refs.end(), refs.begin(), refs.end());
        look_up_tcp_states(root_fd, namespaces.data(), result.rows.data(), scratch, result,
                           &own_dump);
    }
    keep_socket_holders(result.rows, request.limits ? &result.near_limit_others : nullptr);
    if (odd_names) {
        merge_equal_pids(result.rows);
        merge_equal_pids(result.near_limit_others);
    }
    rank_rows(result.rows);
    if (read_row_details(root_fd, request, result) == ProcessFileRead::no_descriptor)
        result.out_of_descriptors = true;
    close_fd(root_fd);
}

int automatic_scan_workers() {
    cpu_set_t cpus;
    long count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus)
                                                               : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::clamp(count, 1L, static_cast<long>(max_scan_workers)));
}
