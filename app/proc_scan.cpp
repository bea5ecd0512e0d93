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
// the table itself grows only past its largest earlier size. A process that
// vanishes or cannot be read mid-walk is skipped, never reported.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/census.h"
#include "shell/decimal.h"

namespace {

constexpr char socket_prefix[] = "socket:[";
constexpr std::size_t socket_prefix_size = sizeof socket_prefix - 1;

constexpr std::size_t dirent_buffer_size = std::size_t{32} * 1024; // one getdents64 call's worth of entries
constexpr int max_scan_workers = 8;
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
    char path[80];                                      // "<pid>/fd" or "<pid>/comm"
    char link[256];                                     // one link text, at most 255 bytes
};
// Every pid path fits, so the snprintf calls that fill it never cut.
static_assert(sizeof(ScanBuffers::path) >= sizeof("-2147483648/comm"));

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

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

bool is_socket_link(const char* text, ssize_t length) {
    return static_cast<std::size_t>(length) >= socket_prefix_size &&
           std::memcmp(text, socket_prefix, socket_prefix_size) == 0;
}

// Counts the socket links among one getdents64 batch of the directory at fd.
int count_batch(int fd, const char* batch, ssize_t size, char (&link)[256], std::size_t& entries) {
    int sockets = 0;
    for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
        at += entry->d_reclen;
        ++entries;
        // Only a symbolic link has link text; reading any other kind fails,
        // so "." and ".." cost nothing.
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
        ssize_t got = readlinkat(fd, entry->d_name, link, sizeof link - 1);
        if (got >= 0 && is_socket_link(link, got)) ++sockets;
    }
    return sockets;
}

// A descriptor directory its owner has opened to the other workers.
struct SharedDirectory {
    int fd = -1;
    int sockets = 0;    // the helpers' counts, under ScanWork::mutex
    int helpers = 0;    // helpers reading it now, under ScanWork::mutex
    bool ended = false; // a reader has seen its end, under ScanWork::mutex
};

// The rows of one scan, one per listed process entry, handed out one at a
// time. A row whose process holds no socket keeps a count of 0.
struct ScanWork {
    int root_fd = -1;
    ProcessRow* rows = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::size_t share_above = SIZE_MAX; // entries; SIZE_MAX: every directory has one reader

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
// directory to newcomers, waits for the helpers inside, and returns their count.
int withdraw_directory(ScanWork& work, SharedDirectory& dir) {
    std::unique_lock<std::mutex> lock(work.mutex);
    dir.ended = true;
    if (work.shared == &dir) work.shared = nullptr;
    work.changed.wait(lock, [&] { return dir.helpers == 0; });
    return dir.sockets;
}

// Counts the socket links in <pid>/fd; false when that directory cannot be opened.
bool count_socket_links(ScanWork& work, int pid, ScanBuffers& buffers, int& sockets) {
    (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/fd", pid);
    int fd = openat(work.root_fd, buffers.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    sockets = 0;
    std::size_t entries = 0;
    SharedDirectory dir;
    dir.fd = fd;
    bool offered = false;
    for (;;) {
        ssize_t got =
            getdents64(fd, buffers.entries, offered ? shared_read_size : sizeof buffers.entries);
        if (got <= 0) break;
        sockets += count_batch(fd, buffers.entries, got, buffers.link, entries);
        if (!offered && entries > work.share_above) offered = offer_directory(work, dir);
    }
    if (offered) sockets += withdraw_directory(work, dir);
    close_fd(fd);
    return true;
}

// The first line of <pid>/comm, cut to the name field; "?" when there is none.
void read_comm(int root_fd, int pid, ScanBuffers& buffers, char (&name)[process_name_size]) {
    (void)std::snprintf(buffers.path, sizeof buffers.path, "%d/comm", pid);
    ssize_t got = -1;
    int fd = openat(root_fd, buffers.path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, name, sizeof name - 1);
        close_fd(fd);
    }
    if (got <= 0) {
        std::strcpy(name, "?");
        return;
    }
    name[got] = '\0';
    if (char* newline = static_cast<char*>(std::memchr(name, '\n', static_cast<std::size_t>(got))))
        *newline = '\0';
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
        int sockets = 0;
        std::size_t entries = 0;
        for (;;) {
            ssize_t got = getdents64(dir.fd, buffers.entries, shared_read_size);
            if (got <= 0) break;
            sockets += count_batch(dir.fd, buffers.entries, got, buffers.link, entries);
        }
        lock.lock();
        dir.sockets += sockets;
        dir.ended = true;
        --dir.helpers;
        work.changed.notify_all();
    }
}

void fill_rows(ScanWork& work) {
    ScanBuffers buffers;
    for (;;) {
        std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= work.count) break;
        ProcessRow& row = work.rows[i];
        if (!count_socket_links(work, row.pid, buffers, row.sockets)) row.sockets = 0;
        if (row.sockets > 0) read_comm(work.root_fd, row.pid, buffers, row.name);
    }
    help_with_directories(work, buffers);
}

void* fill_rows_thread(void* work) {
    fill_rows(*static_cast<ScanWork*>(work));
    return nullptr;
}

// One worker per core this process may run on, at most max_scan_workers.
int automatic_worker_count() {
    cpu_set_t cpus;
    long count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus)
                                                               : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::clamp(count, 1L, static_cast<long>(max_scan_workers)));
}

// The processors this process may run on other than the caller's current
// one, at most max_scan_workers of them.
int other_processors(int (&cpus)[max_scan_workers]) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int here = sched_getcpu();
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < max_scan_workers; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && cpu != here) cpus[count++] = cpu;
    return count;
}

// A new thread starts on its creator's processor, and the scheduler may take
// longer than a whole scan to move it, so two workers often share one core
// while another idles. Each started worker therefore gets a processor of its
// own, away from the caller's; a placement the system refuses is dropped.
bool start_worker(pthread_t& thread, ScanWork& work, const int* cpu) {
    if (cpu != nullptr) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*cpu, &one);
        bool started = pthread_attr_setaffinity_np(&attributes, sizeof one, &one) == 0 &&
                       pthread_create(&thread, &attributes, fill_rows_thread, &work) == 0;
        pthread_attr_destroy(&attributes);
        if (started) return true;
    }
    return pthread_create(&thread, nullptr, fill_rows_thread, &work) == 0;
}

// The calling thread works too, even without rows. A thread that cannot be
// started only leaves more rows to the others.
void run_workers(ScanWork& work, int workers) {
    workers = static_cast<int>(
        std::min(static_cast<std::size_t>(workers), std::max<std::size_t>(work.count, 1)));
    int cpus[max_scan_workers];
    int cpu_count = workers > 1 ? other_processors(cpus) : 0;
    pthread_t threads[max_scan_workers];
    int started = 0;
    work.taking_rows = workers;
    for (int i = 1; i < workers; ++i) {
        const int* cpu = cpu_count > 0 ? &cpus[(i - 1) % cpu_count] : nullptr;
        if (start_worker(threads[started], work, cpu)) {
            ++started;
        } else {
            std::lock_guard<std::mutex> lock(work.mutex);
            --work.taking_rows;
        }
    }
    fill_rows(work);
    for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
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
void list_processes(int root_fd, ProcessTable& table, bool* odd_names) {
    *odd_names = false;
    ScanBuffers buffers;
    for_each_entry(root_fd, buffers.entries, [&](const dirent64& entry) {
        if (entry.d_name[0] < '0' || entry.d_name[0] > '9') return;
        ProcessRow& row = table.rows.emplace_back();
        row.pid = to_int_saturating(entry.d_name);
        if (!is_canonical_pid_name(entry.d_name, row.pid)) *odd_names = true;
    });
}

// Keeps the rows that hold sockets, in order.
void drop_empty_rows(ProcessTable& table) {
    auto& rows = table.rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const ProcessRow& row) { return row.sockets == 0; }),
               rows.end());
}

// Directory names such as "12" and "012" name the same pid: one row remains,
// with the name of the first entry and the count of the last.
void merge_equal_pids(ProcessTable& table) {
    auto& rows = table.rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProcessRow& a, const ProcessRow& b) { return a.pid < b.pid; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (kept > 0 && rows[kept - 1].pid == rows[i].pid)
            rows[kept - 1].sockets = rows[i].sockets;
        else
            rows[kept++] = rows[i];
    }
    rows.resize(kept);
}

void rank_processes(ProcessTable& table) {
    std::sort(table.rows.begin(), table.rows.end(), [](const ProcessRow& a, const ProcessRow& b) {
        if (a.sockets != b.sockets) return a.sockets > b.sockets;
        return a.pid < b.pid;
    });
}

} // namespace

void scan_processes(const char* proc_root, ProcessTable& table, int workers,
                    std::size_t share_above) {
    table.rows.clear();
    int root_fd = open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return;
    bool odd_names = false;
    list_processes(root_fd, table, &odd_names);
    ScanWork work;
    work.root_fd = root_fd;
    work.rows = table.rows.data();
    work.count = table.rows.size();
    workers = workers > 0 ? std::min(workers, max_scan_workers) : automatic_worker_count();
    if (workers > 1) work.share_above = share_above;
    run_workers(work, workers);
    close_fd(root_fd);
    drop_empty_rows(table);
    if (odd_names) merge_equal_pids(table);
    rank_processes(table);
}
