// Reading a process's own files: one open relative to the /proc directory
// the scan holds, one or a few reads into a buffer on the stack, a close on
// every path; the parsing is app/scan/proc_texts.cpp's.
#include "app/scan/process_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/scan/proc_texts.h"
#include "shell/close_fd.h"

namespace {

// How an open of a per-process file that gave fd went.
ProcessFileRead open_outcome(int fd) {
    if (fd >= 0) return ProcessFileRead::read;
    return out_of_descriptors(errno) ? ProcessFileRead::no_descriptor : ProcessFileRead::unreadable;
}

// Reads the file at path (relative to root_fd) whole into text, replacing it.
ProcessFileRead read_whole_file(int root_fd, const char* path, std::string& text) {
    text.clear();
    int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return open_outcome(fd);
    char chunk[4096];
    bool failed = false;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close_fd(fd);
    return failed ? ProcessFileRead::unreadable : ProcessFileRead::read;
}

// "<pid>/<file>" into path.
template <std::size_t size>
void process_path(char (&path)[size], int pid, const char* file) {
    static_assert(size >= sizeof("-2147483648/cmdline"));
    (void)std::snprintf(path, size, "%d/%s", pid, file); // every name used here fits
}

} // namespace

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// A name is whatever its owner set, newlines included: only the one the
// kernel puts after it ends it.
ProcessFileRead read_process_name(int root_fd, int pid, char (&name)[process_name_size]) {
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/comm"));
    (void)std::snprintf(path, sizeof path, "%d/comm", pid);
    std::size_t size = 0;
    int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
    const ProcessFileRead opened = open_outcome(fd);
    while (fd >= 0 && size < sizeof name - 1) {
        const ssize_t got = read(fd, name + size, sizeof name - 1 - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    close_fd(fd);
    if (size > 0 && name[size - 1] == '\n') --size;
    if (size == 0) {
        std::strcpy(name, "?");
        return opened == ProcessFileRead::read ? ProcessFileRead::unreadable : opened;
    }
    name[size] = '\0';
    return ProcessFileRead::read;
}

bool numbers_as_own_namespace(int root_fd) {
    char link[32];
    const ssize_t got = readlinkat(root_fd, "self", link, sizeof link - 1);
    if (got <= 0) return false;
    link[got] = '\0';
    return std::strtol(link, nullptr, 10) == getpid();
}

namespace {

// prlimit of another process is permitted to its own user (real, effective
// and saved ids alike) and to CAP_SYS_RESOURCE; a refusal, and a kernel or
// filter that knows no prlimit, leave the file.
enum class LimitCall { read, gone, refused };

LimitCall prlimit_soft_limit(int pid, long long& limit) {
    rlimit now{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0)
        return errno == ESRCH ? LimitCall::gone : LimitCall::refused;
    limit = now.rlim_cur == RLIM_INFINITY || now.rlim_cur > static_cast<rlim_t>(LLONG_MAX)
                ? no_fd_limit
                : static_cast<long long>(now.rlim_cur);
    return LimitCall::read;
}

} // namespace

ProcessFileRead read_fd_limit(int root_fd, int pid, bool by_prlimit, long long& limit) {
    limit = no_fd_limit;
    if (by_prlimit) {
        const LimitCall call = prlimit_soft_limit(pid, limit);
        if (call == LimitCall::read) return ProcessFileRead::read;
        if (call == LimitCall::gone) return ProcessFileRead::unreadable;
    }
    char path[32];
    char text[4096]; // the whole file is about 1.4 KiB
    static_assert(sizeof path >= sizeof("-2147483648/limits"));
    (void)std::snprintf(path, sizeof path, "%d/limits", pid);
    int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
    const ProcessFileRead opened = open_outcome(fd);
    if (fd < 0) return opened;
    std::size_t size = 0;
    while (size < sizeof text) {
        const ssize_t got = read(fd, text + size, sizeof text - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    close_fd(fd);
    long long parsed = no_fd_limit;
    if (!parse_limits_open_files(std::string_view(text, size), parsed))
        return ProcessFileRead::unreadable;
    limit = parsed;
    return ProcessFileRead::read;
}

namespace {

// A name is at most 16 bytes, so the fields up to the start time fit well
// within this buffer whatever the numbers are.
using StatText = char[1024];

// Reads the stat file at stat_path (relative to dir_fd) into text, NUL-terminated.
ProcessFileRead read_stat_text(int dir_fd, const char* stat_path, StatText& text) {
    int fd = openat(dir_fd, stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return open_outcome(fd);
    ssize_t length;
    do {
        length = read(fd, text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    close_fd(fd);
    if (length <= 0) return ProcessFileRead::unreadable;
    text[length] = '\0';
    return ProcessFileRead::read;
}

} // namespace

ProcessFileRead read_process_start_time(int dir_fd, const char* stat_path,
                                        unsigned long long& start_time) {
    StatText text;
    const ProcessFileRead read = read_stat_text(dir_fd, stat_path, text);
    if (read != ProcessFileRead::read) return read;
    return parse_stat_start_time(text, start_time) ? ProcessFileRead::read
                                                   : ProcessFileRead::unreadable;
}

ProcessFileRead read_process_uid(int root_fd, int pid, long long& uid) {
    char path[16];
    static_assert(sizeof path >= sizeof("-2147483648"));
    (void)std::snprintf(path, sizeof path, "%d", pid);
    struct stat directory {};
    if (fstatat(root_fd, path, &directory, 0) != 0) return ProcessFileRead::unreadable;
    uid = static_cast<long long>(directory.st_uid);
    return ProcessFileRead::read;
}

ProcessFileRead read_process_cgroup(int root_fd, int pid, std::string& path) {
    char file[32];
    process_path(file, pid, "cgroup");
    std::string text;
    const ProcessFileRead read = read_whole_file(root_fd, file, text);
    path = parse_cgroup_path(text);
    return read;
}

ProcessFileRead read_process_cmdline(int root_fd, int pid, std::string& text) {
    char file[32];
    process_path(file, pid, "cmdline");
    return read_whole_file(root_fd, file, text);
}

bool is_process_id(int root_fd, int pid) {
    char file[32];
    process_path(file, pid, "status");
    std::string text;
    int tgid = 0;
    return read_whole_file(root_fd, file, text) == ProcessFileRead::read &&
           parse_status_tgid(text, tgid) && tgid == pid;
}

ProcessFileRead read_process_state(int root_fd, int pid, char& state, unsigned long long& flags) {
    char path[32];
    static_assert(sizeof path >= sizeof("-2147483648/stat"));
    (void)std::snprintf(path, sizeof path, "%d/stat", pid);
    StatText text;
    const ProcessFileRead read = read_stat_text(root_fd, path, text);
    if (read != ProcessFileRead::read) return read;
    return parse_stat_state_and_flags(text, state, flags) ? ProcessFileRead::read
                                                          : ProcessFileRead::unreadable;
}
