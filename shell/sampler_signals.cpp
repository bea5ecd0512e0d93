// Stop requests for the sampler. SIGTERM and SIGINT are caught only while the
// sampler runs; the handler may do no more than store a flag and write one
// byte, so the sampler sleeps in poll on the pipe's read end and notices both
// at once instead of at the end of its interval.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "shell/shell.h"

namespace {

// Written by a signal handler on whichever thread takes the signal and read
// by the sampler: a lock-free atomic is both signal-safe and race-free.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Set once before the handlers are installed and never changed afterwards.
int wake_pipe[2] = {-1, -1};

void handle_stop_signal(int) {
    const int saved_errno = errno;
    stop_flag.store(1);
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; the result does not matter.
        [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

} // namespace

void create_wake_pipe() {
    if (wake_pipe[0] >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // A blocking write end would hang the handler once the pipe is full.
    const int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    wake_pipe[0] = fds[0];
    wake_pipe[1] = fds[1];
}

int wake_pipe_read_end() {
    return wake_pipe[0];
}

void install_stop_handlers() {
    signal(SIGTERM, handle_stop_signal);
    signal(SIGINT, handle_stop_signal);
}

bool stop_requested() {
    return stop_flag.load() != 0;
}
