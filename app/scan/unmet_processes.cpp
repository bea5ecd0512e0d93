// Cost: one listing of the /proc root, two sorts of a few thousand ids, and
// for each listed process the scan never met one stat of its descriptor
// directory (before Linux 6.2 an open and a getdents64 of it), and when that
// holds nothing one stat of its task directory (a listing of it, and a look
// at a thread's table, when its leader has exited while other threads
// live). Where the descriptors are refused, one read of its stat; and where
// a table shows, one read of its stat for its start time. On a host
// those are its kernel threads and zombies, which have no table for the
// scan to meet: about 4 us each here, against 10 for reading a stat text;
// a few hundred small calls, next to the thousands of files a kernel scan
// pays off on.
#include "app/scan/unmet_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/scan/process_files.h"
#include "shell/close_fd.h"
#include "shell/decimal.h"

namespace {

constexpr unsigned long long kernel_thread_flag = 0x00200000; // PF_KTHREAD
constexpr std::size_t listing_size = std::size_t{16} * 1024;  // one getdents64 call's worth
constexpr std::size_t descriptor_peek_size = 512;             // ".", ".." and a few more

enum class Seen { nothing, uncounted, no_descriptor };

// Calls visit(name) for the entries of the directory open at fd until the
// end, a read error, or visit returns false.
template <std::size_t size, typename Visit>
void visit_entries(int fd, char (&buffer)[size], Visit&& visit) {
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, size);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!visit(entry->d_name)) return;
        }
    }
}

bool is_dot_entry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

enum class Table { some, empty, refused, gone, no_descriptor };

// What the descriptor directory at path shows of a table.
Table read_table(int root_fd, const char* path) {
    int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return Table::refused;
        return out_of_descriptors(errno) ? Table::no_descriptor : Table::gone;
    }
    alignas(dirent64) char buffer[descriptor_peek_size];
    bool any = false;
    visit_entries(fd, buffer, [&](const char* name) {
        any = !is_dot_entry(name);
        return !any;
    });
    close_fd(fd);
    return any ? Table::some : Table::empty;
}

// A thread's table, for a process known to be alive with more threads than
// its exited leader: refused, it still counts.
Seen thread_table(int root_fd, const char* path) {
    switch (read_table(root_fd, path)) {
    case Table::some:
    case Table::refused:
        return Seen::uncounted;
    case Table::no_descriptor:
        return Seen::no_descriptor;
    default:
        return Seen::nothing;
    }
}

// Once its leader has exited, a process's descriptor directory lists
// nothing while its other threads still hold the table: the table of the
// first of them that shows one.
Seen look_at_other_threads(int root_fd, int pid) {
    char path[64];
    static_assert(sizeof path >= sizeof("-2147483648/task/-2147483648/fd"));
    (void)std::snprintf(path, sizeof path, "%d/task", pid);
    int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out_of_descriptors(errno) ? Seen::no_descriptor : Seen::nothing;
    alignas(dirent64) char buffer[descriptor_peek_size];
    Seen seen = Seen::nothing;
    visit_entries(fd, buffer, [&](const char* name) {
        const int thread = to_int_saturating(name);
        if (is_dot_entry(name) || thread == pid) return true;
        (void)std::snprintf(path, sizeof path, "%d/task/%d/fd", pid, thread);
        seen = thread_table(root_fd, path);
        return seen == Seen::nothing;
    });
    close_fd(fd);
    return seen;
}

// A task directory has two links and one per thread, so more than three
// says that a thread beside the leader lives: one stat where reading the
// process's stat text costs several times more.
bool has_other_threads(int root_fd, int pid) {
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/task"));
    (void)std::snprintf(path, sizeof path, "%d/task", pid);
    struct stat info {};
    return fstatat(root_fd, path, &info, 0) == 0 && info.st_nlink > 3;
}

// A process whose descriptors are refused holds a table unless its stat
// shows a kernel thread, or a leader that has exited with no other thread
// left, or it no longer exists.
Seen refused_process(int root_fd, int pid) {
    char state = 0;
    unsigned long long flags = 0;
    const ProcessFileRead read = read_process_state(root_fd, pid, state, flags);
    if (read == ProcessFileRead::no_descriptor) return Seen::no_descriptor;
    if (read == ProcessFileRead::unreadable || (flags & kernel_thread_flag) != 0)
        return Seen::nothing;
    if (state == 'Z' || state == 'X') return look_at_other_threads(root_fd, pid);
    return Seen::uncounted;
}

// Since Linux 6.2 the size /proc gives a descriptor directory is its count
// of descriptors, so that one stat tells what an open and a read would: so
// where the caller's own directory, which holds root_fd at least, has a size.
bool sizes_count_descriptors(int root_fd) {
    struct statfs filesystem {};
    struct stat own {};
    return fstatfs(root_fd, &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC &&
           fstatat(root_fd, "self/fd", &own, 0) == 0 && own.st_size > 0;
}

// The table at path, from its size where sizes count descriptors.
Table table_at(int root_fd, const char* path, bool sizes) {
    if (!sizes) return read_table(root_fd, path);
    struct stat info {};
    if (fstatat(root_fd, path, &info, 0) == 0) return info.st_size > 0 ? Table::some : Table::empty;
    if (errno == EACCES || errno == EPERM) return Table::refused;
    return Table::gone;
}

// What /proc shows of the descriptors of a process the scan never met. An
// empty table is a kernel thread's, an exited process's, that of one that
// closed every descriptor, or the exited leader's of a process whose other
// threads hold the table.
Seen look_at(int root_fd, int pid, bool sizes) {
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/fd"));
    (void)std::snprintf(path, sizeof path, "%d/fd", pid);
    switch (table_at(root_fd, path, sizes)) {
    case Table::some:
        return Seen::uncounted;
    case Table::empty:
        return has_other_threads(root_fd, pid) ? look_at_other_threads(root_fd, pid)
                                               : Seen::nothing;
    case Table::refused:
        return refused_process(root_fd, pid);
    case Table::no_descriptor:
        return Seen::no_descriptor;
    case Table::gone:
        break;
    }
    return Seen::nothing;
}

// A listed process the scan should have met, unless its pid was taken since
// by a process started after the listing, which the scan need not meet.
Seen listed_before(int root_fd, int pid, unsigned long long listed_at) {
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/stat"));
    (void)std::snprintf(path, sizeof path, "%d/stat", pid);
    unsigned long long start_time = 0;
    switch (read_process_start_time(root_fd, path, start_time)) {
    case ProcessFileRead::read:
        return start_time > listed_at ? Seen::nothing : Seen::uncounted;
    case ProcessFileRead::no_descriptor:
        return Seen::no_descriptor;
    default:
        return Seen::nothing;
    }
}

} // namespace

bool list_process_ids(int root_fd, std::vector<int>& pids) {
    pids.clear();
    int fd = openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return !out_of_descriptors(errno);
    alignas(dirent64) char buffer[listing_size];
    visit_entries(fd, buffer, [&](const char* name) {
        if (name[0] >= '1' && name[0] <= '9') pids.push_back(to_int_saturating(name));
        return true;
    });
    close_fd(fd);
    return true;
}

unsigned long long boot_clock_ticks() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const long per_second = sysconf(_SC_CLK_TCK);
    const auto ticks = static_cast<unsigned long long>(per_second > 0 ? per_second : 100);
    return static_cast<unsigned long long>(now.tv_sec) * ticks +
           static_cast<unsigned long long>(now.tv_nsec) * ticks / 1000000000ULL;
}

UnmetProcesses count_unmet_processes(int root_fd, std::vector<int>& listed,
                                     unsigned long long listed_at, std::vector<int>& met) {
    std::sort(listed.begin(), listed.end());
    std::sort(met.begin(), met.end());
    UnmetProcesses unmet;
    const bool sizes = sizes_count_descriptors(root_fd);
    auto next_met = met.begin();
    for (const int pid : listed) {
        next_met = std::lower_bound(next_met, met.end(), pid);
        if (next_met != met.end() && *next_met == pid) continue;
        Seen seen = look_at(root_fd, pid, sizes);
        if (seen == Seen::uncounted) seen = listed_before(root_fd, pid, listed_at);
        if (seen == Seen::uncounted) {
            ++unmet.uncounted;
            unmet.pids.push_back(pid);
        }
        if (seen == Seen::no_descriptor) unmet.no_descriptor = true;
    }
    return unmet;
}
