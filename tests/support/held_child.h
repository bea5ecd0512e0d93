// A child process that sets itself up with whatever a test needs (sockets
// of given kinds, a descriptor limit, a main thread that exits) and keeps it
// until the test lets it go. Unlike SocketChild, what it holds is up to the
// test's body; like it, the child starts with no inherited descriptor but
// 0 to 2 and its two pipe ends, and never outlives the test process.
#pragma once

#include <sys/types.h>

#include <functional>

struct HeldChild {
    pid_t pid = -1;
    int release_fd = -1;  // closing it lets the child go
    bool holding = false; // the child reported itself ready

    HeldChild() = default;
    ~HeldChild(); // lets the child go and reaps it
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    // Forks a child that runs body(ready_fd, release_fd). The body calls
    // report_ready(ready_fd) once it holds what it should, then
    // wait_for_release(release_fd), from any of its threads; the child ends
    // with status 0 when the body returns. False when the child could not be
    // started or did not report ready within the time-out.
    bool start(const std::function<void(int ready_fd, int release_fd)>& body,
               int timeout_ms = 30000);
    // The common shape: setup() opens what the child holds, then it waits.
    // A setup that returns false ends the child before it reports ready.
    bool start_holding(const std::function<bool()>& setup);
};

// Two close-on-exec pipes, so that a program the test starts later does not
// keep them open; false, with neither made, when they cannot be.
bool make_two_pipes(int (&first)[2], int (&second)[2]);

// A child the test talks to over two such pipes: the test writes to_child
// (closing it tells the child to go) and reads from_child.
struct ChildPipes {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
};
// Forks a child that keeps only descriptors 0 to 2 and its two pipe ends and
// runs body(from_parent, to_parent), then ends with status 0. False, with
// nothing left open, when the pipes or the child could not be made.
bool fork_with_pipes(ChildPipes& child,
                     const std::function<void(int from_parent, int to_parent)>& body);
// Waits up to timeout_ms for the one byte a child writes once it is ready.
bool wait_for_ready_byte(int fd, int timeout_ms);
// In a child: drops every inherited descriptor above 2 but the two kept.
void close_inherited(int keep_a, int keep_b);
// Waits for the child to end, through EINTR; a pid of -1 is ignored.
void reap_child(pid_t pid);
void report_ready(int ready_fd);
void wait_for_release(int release_fd);
// Descriptors this process holds now (entries of /proc/self/fd).
int open_descriptor_count();
