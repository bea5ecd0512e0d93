/*
 * Runs test code in a separate network namespace by means of forked children. The keeper unshares
 * a namespace and holds it; later children join through the keeper's /proc entry, so
 * create_test_netns() must succeed first. Holding children report one status byte through a pipe
 * of their own, then block on the shared release pipe until its last write end closes. The test
 * process owns that write end and its children drop their inherited copies, so closing one
 * descriptor lets them go. Children of run_in_netns() do not wait: they send their output and
 * exit.
 */
#include "tests/support/test_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "shell/close_fd.h"

namespace {

constexpr int child_timeout_ms = 120000; // setups of thousands of sockets on a slow machine

// Never negative, because poll() takes a negative time-out as no limit at all.
int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

// Reads everything until end of file or the time-out; false on the time-out.
bool read_to_end(int fd, std::string& into, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, milliseconds_left(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the loop like end of file, so callers judge the result by what was
        // received.
        if (got <= 0) return true;
        into.append(buffer, std::size_t(got));
    }
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// In a new child: dies with the test process, and keeps none of its release
// pipe's write end, so that closing the test's copy ends the child.
void become_child_of(pid_t parent, int release_write_end) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the call above; a changed parent pid
    // shows that it died before.
    if (getppid() != parent) _exit(1);
    if (release_write_end >= 0) close(release_write_end);
}

bool enter_netns(const std::string& net_path) {
    const int fd = open(net_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

// Reports one status byte ('+' ready) and then keeps everything until the
// release pipe closes.
[[noreturn]] void report_and_hold(int ready_fd, bool ready, int release_read_end) {
    const char status = ready ? '+' : '-';
    // After a failed setup the exit closes whatever it had opened; nothing is held.
    if (write(ready_fd, &status, 1) != 1 || !ready) _exit(1);
    close(ready_fd);
    for (;;) {
        char byte;
        const ssize_t got = read(release_read_end, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0);
    }
}

// Forks a child that runs prepare() and holds; true once it reported ready.
bool start_holding_child(const TestNetns& netns, const std::function<bool()>& prepare, pid_t& pid,
                         std::string* error) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        become_child_of(parent, netns.release_fd);
        close(ready[0]);
        report_and_hold(ready[1], prepare(), netns.hold_fd);
    }
    // With this copy open the read below would never see end of file, not even when the child
    // dies.
    close(ready[1]);
    std::string status;
    const bool answered = read_to_end(ready[0], status, child_timeout_ms);
    close(ready[0]);
    // A child that died before reporting leaves the status empty, which counts as a failed setup.
    if (answered && status == "+") return true;
    *error = answered ? "the child's setup failed" : "the child's setup did not end in time";
    return false;
}

} // namespace

TestNetns::~TestNetns() {
    // Closing the write end must come before the reaping: the children block in read() until then,
    // and waitpid() would wait for them.
    close_fd(release_fd);
    close_fd(hold_fd);
    for (pid_t pid : holders) reap(pid);
    if (keeper > 0) reap(keeper);
}

bool create_test_netns(TestNetns& netns, std::string* error) {
    int release[2];
    if (pipe2(release, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    netns.hold_fd = release[0];
    netns.release_fd = release[1];
    // Runs in the child, so the test process stays in its own namespace.
    const auto create = [] { return unshare(CLONE_NEWNET) == 0 && bring_loopback_up(); };
    if (!start_holding_child(netns, create, netns.keeper, error)) {
        *error = "cannot create a network namespace (needs root): " + *error;
        return false;
    }
    netns.net_path = "/proc/" + std::to_string(netns.keeper) + "/ns/net";
    return true;
}

bool add_socket_holder(TestNetns& netns, const std::function<bool()>& setup, std::string* error) {
    const std::string net_path = netns.net_path;
    pid_t pid = -1;
    const bool ready = start_holding_child(
        netns, [&] { return enter_netns(net_path) && setup(); }, pid, error);
    // Recorded even when setup failed, so that the destructor reaps this child too.
    if (pid > 0) netns.holders.push_back(pid);
    return ready;
}

bool run_in_netns(const TestNetns& netns, const std::function<void(int out_fd)>& body,
                  std::string& output, std::string* error) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        become_child_of(parent, netns.release_fd);
        close(out[0]);
        if (!enter_netns(netns.net_path)) _exit(1);
        body(out[1]);
        // _exit() skips the exit handlers and the stdio buffers copied from the test process.
        _exit(0);
    }
    close(out[1]);
    output.clear();
    const bool ended = read_to_end(out[0], output, child_timeout_ms);
    close(out[0]);
    // Without the kill, the waitpid() below could block for as long as body runs.
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *error = ended ? "the child could not enter the namespace" : "the child did not end in time";
    return false;
}
