/*
 * Runs a program as a child and collects its output on a reader thread while the test goes on. The
 * thread appends to two texts, records the exit and signals each change; the waiting methods sleep
 * on that signal and test the shared state under the same mutex. The child is reaped only by the
 * reader, which the destructor joins.
 */
#include "tests/support/gui_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "tests/support/held_child.h"

namespace {

// Reads both pipes until they close, then reaps the child.
void read_until_exit(GuiProcess& process, int out_fd, int err_fd) {
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        // Waits without a time limit; data, a closed pipe or an error on either descriptor wakes
        // it.
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            // A reference to the parameter itself, so that setting it to -1 below takes the pipe
            // out of the next round.
            int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
            char buffer[65536];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(process.mutex);
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                std::string& into = &fd == &out_fd ? process.out_text : process.err_text;
                into.append(buffer, static_cast<size_t>(got));
                // Closing the read end early makes the child's later writes fail as they would
                // with a reader that has gone. Text that arrived in the same read as the first
                // newline is still kept.
                if (&fd == &out_fd && process.close_out_after_first_line &&
                    into.find('\n') != std::string::npos) {
                    close(fd);
                    fd = -1;
                }
            }
            process.changed.notify_all();
        }
    }
    for (int fd : {out_fd, err_fd})
        if (fd >= 0) close(fd);
    int status = 0;
    // Reaping happens without the mutex, so other threads can still read the texts while the child
    // lingers.
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(process.mutex);
    // Set only after both pipes are finished, so whoever sees the exit also sees all the output
    // collected.
    process.exited = true;
    // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    if (WIFEXITED(status))
        process.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        process.exit_code = 128 + WTERMSIG(status);
    process.changed.notify_all();
}

} // namespace

bool start_gui_process(GuiProcess& process, const std::vector<std::string>& argv,
                       const RunOptions& options, bool close_out_after_first_line) {
    int out_pipe[2], err_pipe[2];
    if (!make_two_pipes(out_pipe, err_pipe)) return false;
    // The child may outlive a reader that closed its end; writes must not
    // kill this test process either.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        signal(SIGPIPE, SIG_DFL); // the child starts with the default disposition
        exec_child(argv, options);
    }
    // The parent's copies of the write ends must go, or the reader would never see the pipes
    // close.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Both fields are set before the thread starts, because the reader uses them without taking
    // the mutex.
    process.pid = pid;
    process.close_out_after_first_line = close_out_after_first_line;
    // The thread works on the caller's object by reference, so that object must stay in place
    // until the thread is joined.
    process.reader = std::thread(read_until_exit, std::ref(process), out_pipe[0], err_pipe[0]);
    return true;
}

GuiProcess::~GuiProcess() {
    // Killing the child closes its pipe ends, which lets the reader finish and the join return. A
    // child already marked as exited is left alone, since its pid may have been reused.
    if (pid > 0 && running()) kill(pid, SIGKILL);
    if (reader.joinable()) reader.join();
}

std::string GuiProcess::out() const {
    std::lock_guard<std::mutex> lock(mutex);
    return out_text;
}

std::string GuiProcess::err() const {
    std::lock_guard<std::mutex> lock(mutex);
    return err_text;
}

bool GuiProcess::wait_for(const std::function<bool(const std::string&, const std::string&)>& done,
                          int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition runs with the mutex held, so it must use the texts passed to it; calling
    // out(), err() or running() from it would deadlock. It is tested once before any waiting, so
    // text already there counts.
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return done(out_text, err_text); });
}

bool GuiProcess::wait_for_out(const std::string& text, std::size_t from, int timeout_ms) const {
    return wait_for(
        [&](const std::string& out, const std::string&) {
            // from is a byte position in all the output so far, which lets a caller skip matches
            // from before a certain moment.
            return out.size() >= from && out.find(text, from) != std::string::npos;
        },
        timeout_ms);
}

bool GuiProcess::wait_for_err(const std::string& text, std::size_t from, int timeout_ms) const {
    return wait_for(
        [&](const std::string&, const std::string& err) {
            return err.size() >= from && err.find(text, from) != std::string::npos;
        },
        timeout_ms);
}

int GuiProcess::wait_exit(int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex);
    // A time-out leaves the child running, so a later call can wait again.
    if (!changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return exited; }))
        return -1;
    return exit_code;
}

bool GuiProcess::running() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !exited;
}
