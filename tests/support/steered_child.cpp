#include "tests/support/steered_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Single datagram sockets, so that any count, odd ones too, is exact.
[[noreturn]] void follow_commands(int commands, int answers) {
    // Only the sockets made below may count: drop every inherited descriptor.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != commands && fd != answers) close(fd);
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
    // Close-on-exec: a program the test starts later must not keep the
    // command pipe open, or the child would never be let go.
    int commands[2], answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return false;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return false;
    }
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(commands[1]);
        close(answers[0]);
        follow_commands(commands[0], answers[1]);
    }
    close(commands[0]);
    close(answers[1]);
    command_fd = commands[1];
    answer_fd = answers[0];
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
