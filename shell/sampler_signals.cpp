// Stop requests. SIGTERM, SIGINT and SIGHUP are caught only while a log may
// be open (the window's sampler, a console run with a log); the handler may
// do no more than store which signal came and write one byte, so the
// sampler sleeps in poll on the pipe's read end and notices both at once
// instead of at the end of its interval, and a console run ends through its
// normal exit so that the log gets its shutdown row. A SIGHUP before a log
// is open ends the process as it would have uncaught.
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
// Set once a log is about to open: SIGHUP then stops the run.
std::atomic<bool> hangup_stops{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void handle_stop_signal(int signal_number) {
    if (signal_number == SIGHUP && !hangup_stops.load()) {
        // The default action, taken as soon as this handler returns and
        // unblocks the signal.
        (void)signal(SIGHUP, SIG_DFL);
        (void)raise(SIGHUP);
        return;
    }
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
    catch_signal(SIGHUP);
}

void stop_on_hangup() {
    hangup_stops.store(true);
}

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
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
    // None can fail for these signals.
    (void)signal(SIGTERM, SIG_DFL);
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGHUP, SIG_DFL);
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

bool sleep_unless_stopped(double wait, int watched_fd) {
    const timespec deadline = sleep_deadline(monotonic_now(), wait);
    while (!stop_requested()) {
        const double remaining = seconds_until(deadline, monotonic_now());
        if (remaining <= 0) return true;
        // The write end of a pipe whose reader has gone reports POLLERR
        // whatever it was asked for.
        pollfd fds[2] = {{wake_pipe_read_end(), POLLIN, 0}, {watched_fd, 0, 0}};
        const int ready = poll(fds, 2, poll_timeout_ms(remaining));
        if (ready > 0 && (fds[1].revents & POLLERR) != 0 && !stop_requested()) return false;
        // Without a pipe a signal still interrupts poll on this thread.
        if (ready < 0 && errno == EINTR && !stop_requested()) continue;
        return true;
    }
    return true;
}
