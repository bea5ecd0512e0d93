// Set-ups inside a network namespace, shared by the tests and the benches
// (no GoogleTest here): the loopback interface, bound sockets, and whether a
// process is in the middle of a socket count.
#pragma once

#include <sys/types.h>

#include <string>

// Brings the loopback interface of the current network namespace up.
bool bring_loopback_up();
// Sets the current network namespace's ip_local_port_range to range, as
// "40000 40003": the local ports a connect or a bind to port 0 may take.
bool narrow_local_port_range(const char* range);
// Opens count UDP sockets bound to 0.0.0.0 on ephemeral ports and leaves them open.
bool open_bound_udp_sockets(int count);
// readlink of a /proc/<pid>/ns/net path: "net:[inode]", empty when unreadable.
std::string namespace_id(const std::string& ns_path);
// True while the process holds what a socket count holds: a netlink socket
// or an open /proc/net table.
bool count_in_progress(pid_t pid);
