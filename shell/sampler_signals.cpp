// Stop requests. SIGTERM and SIGINT are caught only while a log may be open
// (the window's sampler, a console run with a log); the handler may do no
// more than store which signal came and write one byte, so the sampler
// sleeps in poll on the pipe's read end and notices both at once instead of
// at the end of its interval, and a console run ends through its normal exit
// so that the log gets its shutdown row.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "shell/sampler_schedule.h"
#include "shell/stop_requests.h"

namespace {

// The signal that asked for the stop, 0 before one came. Written by a signal
// handler on whichever thread takes the signal and read by the sampler: a
// lock-free atomic is both signal-safe and race-free.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Set once, possibly while the handlers are installed already, and never
// changed afterwards; the handler reads the write end.
int wake_pipe_read = -1;
std::atomic<int> wake_pipe_write{-1};

void handle_stop_signal(int signal_number) {
    const int saved_errno = errno;
    stop_flag.store(signal_number);
    const int wake = wake_pipe_write.load();
    if (wake >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; the result does not matter.
        [[maybe_unused]] const ssize_t written = write(wake, &byte, 1);
    }
    errno = saved_errno;
}

// Without SA_RESTART: a console run blocked writing its report to a reader
// that stopped reading gets EINTR and can end; the sampler's poll is
// interrupted either way and looks at the flag.
void catch_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = handle_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void create_wake_pipe() {
    if (wake_pipe_read >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // A blocking write end would hang the handler once the pipe is full.
    const int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    wake_pipe_read = fds[0];
    wake_pipe_write.store(fds[1]);
}

int wake_pipe_read_end() {
    return wake_pipe_read;
}

void install_stop_handlers() {
    catch_signal(SIGTERM);
    catch_signal(SIGINT);
}

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void hold_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void restore_default_stop_actions() {
    const int signal_number = stop_flag.load();
    // Neither can fail for these two signals.
    (void)signal(SIGTERM, SIG_DFL);
    (void)signal(SIGINT, SIG_DFL);
    if (signal_number != 0) (void)raise(signal_number);
}

bool stop_requested() {
    return stop_flag.load() != 0;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void sleep_unless_stopped(double wait) {
    const timespec deadline = sleep_deadline(monotonic_now(), wait);
    while (!stop_requested()) {
        const double remaining = seconds_until(deadline, monotonic_now());
        if (remaining <= 0) return;
        pollfd wake{wake_pipe_read_end(), POLLIN, 0};
        const int ready = poll(&wake, 1, poll_timeout_ms(remaining));
        // Without a pipe a signal still interrupts poll on this thread.
        if (ready < 0 && errno == EINTR && !stop_requested()) continue;
        return;
    }
}
