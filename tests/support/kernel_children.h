// Holders for the kernel scan's tests, run in a HeldChild (which closes
// every descriptor the child inherited first): each makes its descriptors
// and keeps them until the test lets it go. They make the shapes the scan
// must count the way /proc shows them: a mix of protocols, a process whose
// main thread has exited while other threads hold its descriptors, and one
// whose main thread exits while a walk is under way, and processes that
// start and end all the time. ExitedLeaderGroups starts thousands of the
// second kind at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "tests/support/held_child.h"

// Runs in the child (a HeldChild's body) with the two pipe ends it kept:
// reports ready once its descriptors are made, then returns when released
// (or never returns, and ends the process itself).
using Holder = std::function<void(int ready, int release)>;

// Writes the ready byte, then waits for the release; the end of most holders.
void report_ready_and_wait(int ready, int release);

// TCP: a listener on 127.0.0.1 and a connected pair (client and accepted);
// UDP on 127.0.0.1; UDPv6 on ::1 when the host has IPv6; a UNIX stream pair
// and a UNIX datagram pair; a netlink route socket; when the host has them,
// a TCPv6 connection turned IPv4 by IPV6_ADDRFORM with its dual-stack
// listener and accepted end (all three named "TCPv6"), UDP-Lite, raw and
// packet sockets.
Holder protocol_mix_holder();

// `sockets` socket pairs' worth of sockets (rounded up to even) made by one
// of `threads` extra threads; the main thread then exits on its own, as
// pthread_exit would end it.
Holder exited_leader_holder(int sockets, int threads);

// Churns processes until let go: `alive` children at a time, each holding
// `sockets` sockets (pairs, rounded up to even) for 0 to 2 ms before it
// exits, a new one started as each ends, so that processes start and end
// all through a walk of the host. The children die with the holder.
Holder churning_holder(int alive, int sockets);

// The child's main thread has exited (its /proc/PID/stat state is Z).
bool leader_has_exited(pid_t pid);
// True once the child's main thread has exited while the process lives on,
// within 30 seconds.
bool wait_for_exited_leader(pid_t pid);

// A process holding `sockets` sockets (pairs, rounded up to even), its
// descriptor limit raised to hold them, that forks on request a child with
// a copy of its table, so that each child begins holding them at once and
// ends quickly. The child starts one more thread, and its main thread exits
// after a delay the test picks, as pthread_exit would end it.
// A child of ExitingLeaders: its pid and its second thread's id.
struct ExitingChild {
    pid_t pid = -1;
    pid_t thread = -1;
};

struct ExitingLeaders {
    pid_t pid = -1;      // the holder
    int command_fd = -1; // a delay in milliseconds per child; closing it ends them all
    int reply_fd = -1;   // each child's pid and thread id

    ExitingLeaders() = default;
    ~ExitingLeaders(); // ends the holder, and with it any child, and reaps it
    ExitingLeaders(const ExitingLeaders&) = delete;
    ExitingLeaders& operator=(const ExitingLeaders&) = delete;

    // False when the holder did not get its sockets within 30 seconds.
    bool start(int sockets);
    // A new child whose main thread exits delay_ms (0 to 255) after it
    // began; pid -1 when it was not started within 30 seconds.
    ExitingChild start_child(int delay_ms);
};
// Kills a child of ExitingLeaders and waits, 30 seconds at most, until it
// is gone; false when it was not.
bool end_exiting_child(pid_t child);

// `count` processes (tests/programs/exited_leaders.cpp) holding `sockets`
// sockets each, whose main threads have exited while two more threads live:
// all first threads come before all second threads in thread-id order.
struct ExitedLeaderGroups {
    pid_t pid = -1;          // the program leading them
    int input_fd = -1;       // its standard input; closing it ends them all
    std::vector<pid_t> pids; // the processes

    ExitedLeaderGroups() = default;
    ~ExitedLeaderGroups(); // ends them and reaps the program
    ExitedLeaderGroups(const ExitedLeaderGroups&) = delete;
    ExitedLeaderGroups& operator=(const ExitedLeaderGroups&) = delete;

    // False when they could not all be started within two minutes.
    bool start(int count, int sockets);
};
