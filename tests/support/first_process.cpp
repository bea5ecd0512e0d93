/*
 * Runs a function in a grandchild that is process 1 of its own pid namespace, and brings its text
 * back through a pipe and its code through two exit statuses. Codes 100 to 106 mark the step that
 * failed, so a body should return smaller ones.
 */
#include "tests/support/first_process.h"

#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/run.h"

namespace {

// The child's exit code, or -1 when it did not exit on its own.
int exit_code(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the process that unshared: its first child is the namespace's 1.
[[noreturn]] void start_first_process(const std::function<int(std::string&)>& body, int out_fd) {
    // Unsharing moves only later children into the new namespace, hence the second fork.
    if (unshare(CLONE_NEWPID) != 0) _exit(102);
    const pid_t first = fork();
    if (first < 0) _exit(103);
    if (first == 0) {
        const unsigned out = static_cast<unsigned>(out_fd);
        // Closes everything from 3 up around the pipe: with out_fd 5, that is 3 to 4 and then 6
        // onwards.
        if (out > 3) close_range(3, out - 1, 0);
        close_range(out + 1, ~0U, 0);
        std::string text;
        const int code = body(text);
        if (write(out_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(104);
        _exit(code);
    }
    const int code = exit_code(first);
    _exit(code < 0 ? 105 : code);
}

} // namespace

int run_as_first_process(const std::function<int(std::string& out)>& body, std::string& text) {
    int out[2];
    if (pipe2(out, 0) != 0) return 100;
    const pid_t outer = fork();
    if (outer < 0) return 101;
    if (outer == 0) {
        close(out[0]);
        start_first_process(body, out[1]);
    }
    // While the parent held this end, the read below would never see the end of the text.
    close(out[1]);
    text = read_to_end(out[0]);
    close(out[0]);
    const int code = exit_code(outer);
    return code < 0 ? 106 : code;
}

bool become_nobody() {
    // The user id goes last, since giving it up also takes away the right to change groups.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}
