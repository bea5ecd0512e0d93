// TCP states: the kernel's numbering of a TCP socket's state (struct
// sock_common's skc_state, what inet_diag and /proc/net/tcp report), the
// names ss gives them, and the four columns the table folds them into. Both
// scans count a row's TCP sockets (those --kinds counts as TCP) by these
// states; reading the states is theirs.
#pragma once

// states

// The kernel's TCP_* numbers from TCP_ESTABLISHED (1) to TCP_CLOSING (11),
// as indices from 0. A TCP socket no table lists (unconnected, or closed
// before it was looked up) is in TCP_CLOSE, named "UNCONN".
enum TcpState : int {
    tcp_established,
    tcp_syn_sent,
    tcp_syn_recv,
    tcp_fin_wait1,
    tcp_fin_wait2,
    tcp_time_wait,
    tcp_close, // "UNCONN"
    tcp_close_wait,
    tcp_last_ack,
    tcp_listen,
    tcp_closing,
    tcp_state_count
};

// The state of a kernel TCP state number; a number outside 1 to 11 (no
// socket a process holds is in any other) is tcp_close.
TcpState tcp_state_of_number(unsigned kernel_state);
// "ESTAB", "SYN-SENT", ... "CLOSING": the name ss prints.
const char* tcp_state_name(TcpState state);

// the table's columns

// LISTEN, ESTAB and CLOSE-WAIT of a row, and OTHER-TCP: every other state.
struct TcpColumns {
    int listen = 0;
    int established = 0;
    int close_wait = 0;
    int other = 0;
};
TcpColumns tcp_columns(const int (&states)[tcp_state_count]);

// A row with at least this many CLOSE-WAIT sockets is flagged "close-wait":
// a process that never closes what its peers closed leaks one per peer, and
// ten is past what a server has in flight while it is closing connections.
constexpr int close_wait_warn_sockets = 10;
