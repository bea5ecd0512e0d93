/*
 * Forks children that open a number of UNIX sockets, report ready over a pipe and block until the
 * parent closes another. Starting one waits for that report, so the sockets are open once it
 * succeeds. A separate function opens three TCP sockets in the calling process itself.
 */
#include "tests/support/socket_child.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/held_child.h"

namespace {

// Only the sockets made here count: the child keeps nothing else it
// inherited but its two pipes (fork_with_pipes).
[[noreturn]] void hold_sockets(int count, int ready, int release) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(5);
    // Raises the soft limit to the hard one, so that a large count fits.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (!make_socket_pairs(count)) _exit(3);
    report_ready(ready);
    wait_for_release(release);
    _exit(0);
}

} // namespace

bool make_socket_pairs(int count) {
    // Each round makes two: a count of 3 runs for i = 0 and 2 and opens four.
    for (int i = 0; i < count; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    }
    return true;
}

bool SocketChild::start(int count) {
    ChildPipes child;
    if (!fork_with_pipes(child,
                         [count](int release, int ready) { hold_sockets(count, ready, release); }))
        return false;
    // Stored before the wait, so the destructor also reaps a child that never became ready.
    pid = child.pid;
    release_fd = child.to_child;
    holding = wait_for_ready_byte(child.from_child, 30000);
    close(child.from_child);
    return holding;
}

SocketChild::~SocketChild() {
    // Must come before waitpid, as the child exits only once released.
    if (release_fd >= 0) close(release_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

SocketChildren::SocketChildren(int count, int sockets_each) {
    for (int i = 0; i < count; ++i) {
        children.push_back(std::make_unique<SocketChild>());
        // The failed child stays in the list, where started() finds it not holding.
        if (!children.back()->start(sockets_each)) break;
    }
}

bool SocketChildren::started() const {
    for (const auto& child : children)
        if (!child->holding) return false;
    return !children.empty();
}

bool open_tcp_trio() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // The kernel completes the handshake from the backlog, so connect returns before accept is
    // called.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    return client >= 0 &&
           connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           accept(listener, nullptr, nullptr) >= 0;
}
