// Walking a /proc tree: one open / next / close iterator over a small state
// record. Every per-pid path is opened relative to the root directory, so the
// root may be the real /proc or any tree laid out like it. A process that
// vanishes or cannot be read mid-walk is skipped, never reported.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app_options.h"
#include "app/census.h"

namespace {

constexpr char socket_prefix[] = "socket:[";
constexpr std::size_t socket_prefix_size = sizeof socket_prefix - 1;

// Buffers are fixed and reused for every process and descriptor.
struct ProcScan {
    DIR* root = nullptr; // the directory holding one entry per process
    char path[80] = {};  // "<pid>/fd" or "<pid>/comm", relative to root
    char link[256] = {}; // link text of one descriptor, at most 255 bytes
};

bool proc_scan_open(ProcScan& scan, const char* proc_root) {
    scan.root = opendir(proc_root);
    return scan.root != nullptr;
}

void proc_scan_close(ProcScan& scan) {
    if (scan.root != nullptr) closedir(scan.root);
    scan.root = nullptr;
}

// Counts the socket links in <pid>/fd; false when that directory cannot be read.
bool read_fd_dir(ProcScan& scan, int pid, int& sockets) {
    std::snprintf(scan.path, sizeof scan.path, "%d/fd", pid);
    int fd = openat(dirfd(scan.root), scan.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    sockets = 0;
    while (const dirent* entry = readdir(dir)) {
        ssize_t got = readlinkat(dirfd(dir), entry->d_name, scan.link, sizeof scan.link - 1);
        if (got < 0) continue;
        scan.link[got] = '\0';
        if (static_cast<std::size_t>(got) >= socket_prefix_size &&
            std::memcmp(scan.link, socket_prefix, socket_prefix_size) == 0)
            ++sockets;
    }
    closedir(dir);
    return true;
}

// The first line of <pid>/comm, cut to the name field; "?" when there is none.
void read_comm(ProcScan& scan, int pid, char (&name)[process_name_size]) {
    std::snprintf(scan.path, sizeof scan.path, "%d/comm", pid);
    ssize_t got = -1;
    int fd = openat(dirfd(scan.root), scan.path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, name, sizeof name - 1);
        close(fd);
    }
    if (got <= 0) {
        std::strcpy(name, "?");
        return;
    }
    name[got] = '\0';
    if (char* newline = static_cast<char*>(std::memchr(name, '\n', static_cast<std::size_t>(got))))
        *newline = '\0';
}

// Advances to the next process that holds at least one socket.
bool proc_scan_next(ProcScan& scan, ProcessRow& row) {
    while (const dirent* entry = readdir(scan.root)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        int pid = to_int_saturating(entry->d_name);
        int sockets = 0;
        if (!read_fd_dir(scan, pid, sockets) || sockets == 0) continue;
        row.pid = pid;
        row.sockets = sockets;
        read_comm(scan, pid, row.name);
        return true;
    }
    return false;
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

void scan_processes(const char* proc_root, ProcessTable& table) {
    table.rows.clear();
    ProcScan scan;
    if (!proc_scan_open(scan, proc_root)) return;
    ProcessRow row;
    while (proc_scan_next(scan, row)) table.rows.push_back(row);
    proc_scan_close(scan);
    merge_equal_pids(table);
    rank_processes(table);
}
