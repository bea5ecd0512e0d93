#include "tests/support/steered_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/support/held_child.h"

namespace {

// Single datagram sockets, so that any count, odd ones too, is exact. Only
// the sockets made here count: the child keeps nothing else it inherited but
// its two pipes (fork_with_pipes).
[[noreturn]] void follow_commands(int commands, int answers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> sockets;
    int wanted = 0;
    while (read(commands, &wanted, sizeof wanted) == static_cast<ssize_t>(sizeof wanted)) {
        while (static_cast<int>(sockets.size()) > wanted) {
            close(sockets.back());
            sockets.pop_back();
        }
        while (static_cast<int>(sockets.size()) < wanted) {
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            if (fd < 0) _exit(3);
            sockets.push_back(fd);
        }
        if (write(answers, &wanted, sizeof wanted) != static_cast<ssize_t>(sizeof wanted)) _exit(4);
    }
    _exit(0);
}

} // namespace

bool SteeredSocketChild::start(int count) {
    ChildPipes child;
    if (!fork_with_pipes(child, follow_commands)) return false;
    pid = child.pid;
    command_fd = child.to_child;
    answer_fd = child.from_child;
    return hold(count);
}

bool SteeredSocketChild::hold(int count) {
    if (write(command_fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return false;
    pollfd answer{answer_fd, POLLIN, 0};
    int held = -1;
    return poll(&answer, 1, 30000) == 1 &&
           read(answer_fd, &held, sizeof held) == static_cast<ssize_t>(sizeof held) &&
           held == count;
}

SteeredSocketChild::~SteeredSocketChild() {
    if (command_fd >= 0) close(command_fd);
    if (answer_fd >= 0) close(answer_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
}
