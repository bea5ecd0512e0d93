// Holders for the kernel scan's tests, run in a HeldChild (which closes
// every descriptor the child inherited first): each makes its descriptors
// and keeps them until the test lets it go. They make the shapes the scan
// must count the way /proc shows them: a mix of protocols, and a process
// whose main thread has exited while other threads hold its descriptors.
#pragma once

#include <functional>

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

// True once the child's main thread has exited (its /proc/PID/stat state Z)
// while the process lives on, within 30 seconds.
bool wait_for_exited_leader(pid_t pid);
