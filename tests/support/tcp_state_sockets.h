// TCP sockets in known states, opened over loopback in the current network
// namespace and left open, for the tests and the bench of the states
// (no GoogleTest here).
#pragma once

// How many sockets of each kind to open.
struct TcpStateLoad {
    int listeners = 1;     // bound and listening, besides the ones the others need
    int established = 0;   // connections, both ends kept: two ESTAB sockets each
    int close_wait = 0;    // connections whose accepted end was closed: one CLOSE-WAIT each
    int unconnected = 0;   // sockets never bound or connected (UNCONN)
    bool syn_sent = false; // one SYN-SENT socket: a connect to a listener whose backlog is
                           // full, which adds a LISTEN and an ESTAB socket
    bool mptcp = false;    // where the kernel has MPTCP: one unconnected MPTCP socket, one
                           // MPTCP listener and a connection to it, both ends kept
};

// What the load adds up to, by the table's columns.
struct TcpStateCounts {
    int listen = 0;
    int established = 0;
    int close_wait = 0;
    int syn_sent = 0;
    int unconnected = 0;
    int tcp() const { return listen + established + close_wait + syn_sent + unconnected; }
};

// What open_tcp_state_load(load) holds once it returns true: MPTCP counted
// where this process can make an MPTCP socket.
TcpStateCounts tcp_state_counts(const TcpStateLoad& load);

// Opens the load on 127.0.0.1 and waits until every socket is in its state
// (a CLOSE-WAIT socket once its peer's close has arrived); false when a
// socket could not be made or did not get there. *counts says what it
// holds (mptcp only where the kernel made the socket).
bool open_tcp_state_load(const TcpStateLoad& load, TcpStateCounts* counts);
