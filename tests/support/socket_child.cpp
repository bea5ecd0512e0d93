#include "tests/support/socket_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

[[noreturn]] void hold_sockets(int count, int ready, int release) {
    // Only the sockets made below may count: drop every inherited descriptor.
    unsigned low = static_cast<unsigned>(std::min(ready, release));
    unsigned high = static_cast<unsigned>(std::max(ready, release));
    if (low > 3) close_range(3, low - 1, 0);
    if (high > low + 1) close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0u, 0);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(5);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < count; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    char byte = 'r';
    if (write(ready, &byte, 1) != 1) _exit(4);
    while (read(release, &byte, 1) > 0) {
    }
    _exit(0);
}

} // namespace

bool SocketChild::start(int count) {
    // Close-on-exec: a program the test starts later (Xvfb, the binary) must
    // not keep the release pipe open, or the child would never be let go.
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        hold_sockets(count, ready[1], release[0]);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    pollfd wait_ready{ready[0], POLLIN, 0};
    char byte = 0;
    holding = poll(&wait_ready, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return holding;
}

SocketChild::~SocketChild() {
    if (release_fd >= 0) close(release_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

SocketChildren::SocketChildren(int count, int sockets_each) {
    for (int i = 0; i < count; ++i) {
        children.push_back(std::make_unique<SocketChild>());
        if (!children.back()->start(sockets_each)) break;
    }
}

bool SocketChildren::started() const {
    for (const auto& child : children)
        if (!child->holding) return false;
    return !children.empty();
}
