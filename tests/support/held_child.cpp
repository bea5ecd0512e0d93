/*
 * Forks test children that are steered over two pipes: one byte reports ready, and end-of-file
 * means go. HeldChild::start forks through fork_with_pipes and then blocks until the ready byte, a
 * hangup or the time-out. The child runs until the parent's release end closes, so no other
 * process may keep a copy of that end.
 */
#include "tests/support/held_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool make_two_pipes(int (&first)[2], int (&second)[2]) {
    if (pipe2(first, O_CLOEXEC) != 0) return false;
    if (pipe2(second, O_CLOEXEC) == 0) return true;
    close(first[0]);
    close(first[1]);
    return false;
}

void close_inherited(int keep_a, int keep_b) {
    const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
    const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
    // Keeping 5 and 8 closes 3 to 4, 6 to 7, then 9 upward; the guards skip ranges that would be
    // empty.
    if (low > 3) close_range(3, low - 1, 0);
    if (high > low + 1) close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0u, 0);
}

void report_ready(int ready_fd) {
    const char byte = 'r';
    if (write(ready_fd, &byte, 1) != 1) _exit(4);
}

void wait_for_release(int release_fd) {
    char byte = 0;
    for (;;) {
        // Bytes that arrive are discarded; just end-of-file or an error other than EINTR releases
        // the child.
        const ssize_t got = read(release_fd, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

int open_descriptor_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

bool fork_with_pipes(ChildPipes& child,
                     const std::function<void(int from_parent, int to_parent)>& body) {
    int down[2], up[2];
    if (!make_two_pipes(down, up)) return false;
    child.pid = fork();
    if (child.pid < 0) {
        for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
        return false;
    }
    if (child.pid == 0) {
        close(down[1]);
        close(up[0]);
        // A copied write end of another child's pipe would hide end-of-file from that child.
        close_inherited(down[0], up[1]);
        body(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    child.to_child = down[1];
    child.from_child = up[0];
    return true;
}

bool wait_for_ready_byte(int fd, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    // A child that dies early hangs up the pipe, so poll wakes and read returns 0, giving false
    // before the time-out.
    return poll(&ready, 1, timeout_ms) == 1 && read(fd, &byte, 1) == 1;
}

bool HeldChild::start(const std::function<void(int, int)>& body, int timeout_ms) {
    ChildPipes child;
    // fork_with_pipes passes the read end first, while body takes the ready end first, hence the
    // swap.
    if (!fork_with_pipes(child, [&body](int release, int ready) { body(ready, release); }))
        return false;
    // Stored before the wait, so the destructor can release and reap a child that never reported
    // ready.
    pid = child.pid;
    release_fd = child.to_child;
    holding = wait_for_ready_byte(child.from_child, timeout_ms);
    close(child.from_child);
    return holding;
}

bool HeldChild::start_holding(const std::function<bool()>& setup) {
    return start([&setup](int ready_fd, int release_fd) {
        if (!setup()) _exit(3);
        report_ready(ready_fd);
        wait_for_release(release_fd);
    });
}

void reap_child(pid_t pid) {
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

HeldChild::~HeldChild() {
    // Must come before the reaping, or waitpid would block on a child still waiting for release.
    if (release_fd >= 0) close(release_fd);
    reap_child(pid);
}
