// Protocol socket totals: how many TCP and UDP sockets (IPv4 and IPv6
// together) the kernel lists for this process's network namespace, for the
// event log's tcp_sockets/udp_sockets columns and the console log's per-state
// columns. Counted through sock_diag where the kernel answers, else from the
// /proc/net tables (app/totals/sock_diag_totals.h, proc_table_totals.h);
// both see the same sockets. Counting never sleeps and asks the caller's
// stop function between two reads, so a sampler can give up a count at
// once; when to count is the caller's business.
#pragma once

#include <string>
#include <vector>

// totals

struct SocketTotals {
    unsigned long long tcp = 0;             // every TCP socket, any state, IPv4 and IPv6
    unsigned long long tcp_established = 0; // of them in state ESTABLISHED
    unsigned long long tcp_time_wait = 0;   // TIME_WAIT
    unsigned long long tcp_listen = 0;      // LISTEN
    unsigned long long udp = 0;             // every UDP socket, IPv4 and IPv6
    bool operator==(const SocketTotals&) const = default;
};

enum class CountResult { counted, unavailable, stopped };
enum class SocketProtocol { tcp, udp }; // each over IPv4 and IPv6
using StopCheck = bool (*)();           // asked before every read; null never stops

// Both protocols, each through sock_diag where it is available, else from
// the tables below /proc. counted or stopped.
CountResult count_sockets(SocketTotals& totals, StopCheck stop);

// log values, decimal strings

// {TCP total, UDP total} of this process's network namespace. Safe on any thread.
std::vector<std::string> sample_socket_totals();
// The same from the /proc/net tables below another proc root ("/proc/<pid>"
// reads that process's network namespace; tests use a fake tree).
std::vector<std::string> sample_socket_totals(const char* proc_root);
// The sampler's SampleFunction: {TCP, UDP} into values. False, with values
// untouched, when stop_requested() became true while counting.
bool sample_log_values(std::vector<std::string>& values);
// The console log's sample fields, in order: TCP ESTABLISHED, TCP TIME_WAIT,
// TCP LISTEN, all UDP.
std::vector<std::string> console_socket_values();
