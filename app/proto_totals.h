// Protocol socket totals: the values of the event log's "tcp_sockets" and
// "udp_sockets" columns, the number of TCP and UDP sockets (IPv4 and IPv6
// together, any state) the kernel lists for the network namespace. Only
// lines are counted; nothing is parsed, and a missing file counts 0.
#pragma once

#include <string>
#include <vector>

// {TCP total, UDP total} as decimal strings, from /proc/net/{tcp,tcp6,udp,udp6}.
// Safe on any thread.
std::vector<std::string> sample_socket_totals();
// The sampler's SampleFunction: the same two totals into values.
bool sample_log_values(std::vector<std::string>& values);
// The same below another proc root ("/proc/<pid>" reads that process's
// network namespace; tests use a fake tree).
std::vector<std::string> sample_socket_totals(const char* proc_root);
