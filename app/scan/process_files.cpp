// Reading a process's own files: one open relative to the /proc directory
// the scan holds, one or a few reads into a buffer on the stack, a close on
// every path; the parsing is app/scan/proc_texts.cpp's.
#include "app/scan/process_files.h"

#include <fcntl.h>
#include <sys/resource.h>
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

ProcessFileRead read_process_start_time(int dir_fd, const char* stat_path,
                                        unsigned long long& start_time) {
    int fd = openat(dir_fd, stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return open_outcome(fd);
    // A name is at most 16 bytes, so the fields up to the start time fit
    // well within this buffer whatever the numbers are.
    char text[1024];
    ssize_t length;
    do {
        length = read(fd, text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    close_fd(fd);
    if (length <= 0) return ProcessFileRead::unreadable;
    text[length] = '\0';
    return parse_stat_start_time(text, start_time) ? ProcessFileRead::read
                                                   : ProcessFileRead::unreadable;
}
