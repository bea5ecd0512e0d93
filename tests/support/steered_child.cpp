/*
 * Runs child processes that take one int at a time from a command pipe, act on it and write one
 * int back when done. One kind opens or closes sockets to match the number, the other passes it to
 * a function given by the test. The parent sends and then waits for the answer, so the two never
 * run ahead of each other, and closing the command pipe ends the child.
 */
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
    // End of file, once the parent closes its end, makes the read short and leads to the clean
    // exit.
    while (read(commands, &wanted, sizeof wanted) == static_cast<ssize_t>(sizeof wanted)) {
        // Holding 5 and asked for 2, it closes the newest three; asked for 4 next, it opens two.
        while (static_cast<int>(sockets.size()) > wanted) {
            close(sockets.back());
            sockets.pop_back();
        }
        while (static_cast<int>(sockets.size()) < wanted) {
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            if (fd < 0) _exit(3);
            sockets.push_back(fd);
        }
        // Sent only after the count is reached, so the parent may look as soon as it has the
        // answer.
        if (write(answers, &wanted, sizeof wanted) != static_cast<ssize_t>(sizeof wanted)) _exit(4);
    }
    _exit(0);
}

// The child's next answer; -1 when none came.
int read_answer(int answer_fd) {
    pollfd answer{answer_fd, POLLIN, 0};
    int answered = -1;
    // A child that exited also wakes poll; the read then gets no int and the result is -1.
    if (poll(&answer, 1, 30000) != 1 ||
        read(answer_fd, &answered, sizeof answered) != static_cast<ssize_t>(sizeof answered))
        return -1;
    return answered;
}

// Sends value and waits for the child's answer.
int ask_child(int command_fd, int answer_fd, int value) {
    if (write(command_fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1;
    return read_answer(answer_fd);
}

void let_child_go(pid_t pid, int command_fd, int answer_fd) {
    // Closing comes first: it ends the child's read loop, without which waitpid would not return.
    if (command_fd >= 0) close(command_fd);
    if (answer_fd >= 0) close(answer_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

} // namespace

bool SteeredSocketChild::start(int count) {
    ChildPipes child;
    if (!fork_with_pipes(child, follow_commands)) return false;
    pid = child.pid;
    command_fd = child.to_child;
    answer_fd = child.from_child;
    // The first command doubles as the check that the child works.
    return hold(count);
}

bool SteeredSocketChild::hold(int count) {
    // A negative count is refused up front, because -1 would match ask_child's failure value.
    return count >= 0 && ask_child(command_fd, answer_fd, count) == count;
}

SteeredSocketChild::~SteeredSocketChild() {
    let_child_go(pid, command_fd, answer_fd);
}

// The child answers 0 once set up, then each count with what calls made of it.
bool SteeredCallsChild::start(const std::function<bool()>& setup,
                              const std::function<int(int n)>& calls) {
    ChildPipes child;
    const auto follow = [&](int commands, int answers) {
        // The setup result goes out unasked as the first answer, and start reads it before any
        // command is sent.
        int answer = setup() ? 0 : -1;
        if (write(answers, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer) ||
            answer != 0)
            _exit(3);
        int n = 0;
        while (read(commands, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
            answer = calls(n);
            if (write(answers, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
                _exit(4);
        }
    };
    if (!fork_with_pipes(child, follow)) return false;
    pid = child.pid;
    command_fd = child.to_child;
    answer_fd = child.from_child;
    return read_answer(answer_fd) == 0;
}

int SteeredCallsChild::make_calls(int n) {
    // A -1 returned by calls itself looks the same as no answer.
    return ask_child(command_fd, answer_fd, n);
}

SteeredCallsChild::~SteeredCallsChild() {
    let_child_go(pid, command_fd, answer_fd);
}
