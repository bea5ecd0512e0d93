// Cost: one listing of the /proc root, two sorts of a few thousand ids, and
// for each listed process the scan never met one read of its stat, then for
// all but kernel threads one open and one getdents64 of its descriptor
// directory (of its task directory first when its leader has exited). On a
// host those are its kernel threads and zombies, which have no table for
// the scan to meet: a few hundred small reads, next to the thousands of
// files a kernel scan pays off on.
#include "app/scan/unmet_processes.h"

#include <dirent.h>
#include <fcntl.h>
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

// What the descriptor directory at path shows of a table. A refused one is
// counted, since the caller knows its process is alive and has a table.
Seen look_at_table(int root_fd, const char* path) {
    int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return Seen::uncounted;
        return out_of_descriptors(errno) ? Seen::no_descriptor : Seen::nothing;
    }
    alignas(dirent64) char buffer[descriptor_peek_size];
    bool any = false;
    visit_entries(fd, buffer, [&](const char* name) {
        any = !is_dot_entry(name);
        return !any;
    });
    close_fd(fd);
    return any ? Seen::uncounted : Seen::nothing;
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
        seen = look_at_table(root_fd, path);
        return seen == Seen::nothing;
    });
    close_fd(fd);
    return seen;
}

// What /proc shows of the descriptors of a process the scan never met. A
// kernel thread has no table; a process whose leader has exited may still
// have one in its other threads, and one that has exited altogether has
// none.
Seen look_at(int root_fd, int pid) {
    char state = 0;
    unsigned long long flags = 0;
    const ProcessFileRead read = read_process_state(root_fd, pid, state, flags);
    if (read == ProcessFileRead::no_descriptor) return Seen::no_descriptor;
    if (read == ProcessFileRead::unreadable || (flags & kernel_thread_flag) != 0)
        return Seen::nothing;
    if (state == 'Z' || state == 'X') return look_at_other_threads(root_fd, pid);
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/fd"));
    (void)std::snprintf(path, sizeof path, "%d/fd", pid);
    return look_at_table(root_fd, path);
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

UnmetProcesses count_unmet_processes(int root_fd, std::vector<int>& listed, std::vector<int>& met) {
    std::sort(listed.begin(), listed.end());
    std::sort(met.begin(), met.end());
    UnmetProcesses unmet;
    auto next_met = met.begin();
    for (const int pid : listed) {
        next_met = std::lower_bound(next_met, met.end(), pid);
        if (next_met != met.end() && *next_met == pid) continue;
        const Seen seen = look_at(root_fd, pid);
        if (seen == Seen::uncounted) ++unmet.uncounted;
        if (seen == Seen::no_descriptor) unmet.no_descriptor = true;
    }
    return unmet;
}
