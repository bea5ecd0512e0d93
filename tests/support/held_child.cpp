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

bool HeldChild::start(const std::function<void(int, int)>& body, int timeout_ms) {
    // A program the test starts later (the binary) must not keep the
    // release pipe open.
    int ready[2], release[2];
    if (!make_two_pipes(ready, release)) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        close_inherited(ready[1], release[0]);
        body(ready[1], release[0]);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    pollfd wait_ready{ready[0], POLLIN, 0};
    char byte = 0;
    holding = poll(&wait_ready, 1, timeout_ms) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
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
    if (release_fd >= 0) close(release_fd);
    reap_child(pid);
}
