/*
 * Opens loopback TCP sockets in chosen states in the calling process and leaves them open, their
 * descriptors not handed back. One function works out the counts a load should give without
 * opening its sockets, the other opens them and counts as it goes. Both follow the same rules, so
 * a change to what is opened in one needs the matching change in the other.
 */
#include "tests/support/tcp_state_sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

#ifndef IPPROTO_MPTCP
// For system headers that do not define it.
#define IPPROTO_MPTCP 262
#endif

constexpr int state_wait_ms = 30000;

// A listener on 127.0.0.1 and a free port, with its address in *address.
int open_listener(int backlog, sockaddr_in* address, int protocol = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, protocol);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    // The port is still 0 at bind, so the kernel picks a free one, and getsockname writes it into
    // *address for later connects.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(address), length) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0)
        return -1;
    return fd;
}

// Gives the kernel's own state number, or -1, which matches no state, when the socket cannot be
// asked.
int tcp_state(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    return info.tcpi_state;
}

// Waits until the socket is in state (polling for its peer's FIN for CLOSE-WAIT).
bool wait_for_state(int fd, int state) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(state_wait_ms);
    while (tcp_state(fd) != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Returns at once when the peer closes and otherwise serves as a pause of 100 ms between
        // checks.
        pollfd peer{fd, POLLRDHUP, 0};
        (void)poll(&peer, 1, 100);
    }
    return true;
}

// One connection to the listener at address: the connecting end in *client,
// the accepted one in *accepted.
bool connect_pair(int listener, const sockaddr_in& address, int* client, int* accepted) {
    *client = socket(AF_INET, SOCK_STREAM, 0);
    // connect finishes without accept, since the listener's backlog takes the connection; one
    // thread can therefore do both. The accept below gets this connection as long as no earlier
    // one is left queued.
    if (*client < 0 ||
        connect(*client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    *accepted = accept(listener, nullptr, nullptr);
    return *accepted >= 0;
}

// A client left in SYN-SENT: a listener with no room in its accept queue
// (backlog 0 queues one connection, which is never accepted) drops the
// SYNs of the next one, which keeps retrying.
bool open_syn_sent() {
    sockaddr_in address;
    // Uses a listener of its own, because filling the queue of the shared one would block later
    // connections.
    const int listener = open_listener(0, &address);
    const int queued = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0 || queued < 0 ||
        connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // Non-blocking, so connect returns with EINPROGRESS instead of waiting for an answer.
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (waiting < 0) return false;
    // Immediate success would mean that the queue still had room.
    if (connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno != EINPROGRESS)
        return false;
    // Leaves three descriptors: the listener, one established client and the waiting one. The
    // queued connection's other end was never accepted and has no descriptor.
    return wait_for_state(queued, TCP_ESTABLISHED) && tcp_state(waiting) == TCP_SYN_SENT;
}

bool mptcp_available() {
    // The kernel may lack MPTCP or have it switched off, which only trying to make a socket shows.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_MPTCP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// An unconnected MPTCP socket, and a listener with one connection accepted.
bool open_mptcp(TcpStateCounts* counts) {
    sockaddr_in address;
    const int listener = open_listener(4, &address, IPPROTO_MPTCP);
    const int client = socket(AF_INET, SOCK_STREAM, IPPROTO_MPTCP);
    // The unconnected socket is made inside this condition and its descriptor dropped, so it stays
    // open.
    if (listener < 0 || client < 0 || socket(AF_INET, SOCK_STREAM, IPPROTO_MPTCP) < 0 ||
        connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        accept(listener, nullptr, nullptr) < 0)
        return false;
    // Counted only once all four sockets exist.
    counts->listen += 1;
    counts->established += 2;
    counts->unconnected += 1;
    return true;
}

} // namespace

TcpStateCounts tcp_state_counts(const TcpStateLoad& load) {
    TcpStateCounts counts;
    // At least one listener is always opened, as the connections need it; the SYN-SENT case adds
    // its own.
    counts.listen = std::max(load.listeners, 1) + (load.syn_sent ? 1 : 0);
    // Both ends of a connection are held here, so 3 connections with syn_sent give 2 * 3 + 1 = 7,
    // and MPTCP makes it 9.
    counts.established = 2 * load.established + (load.syn_sent ? 1 : 0);
    counts.close_wait = load.close_wait;
    counts.syn_sent = load.syn_sent ? 1 : 0;
    const bool mptcp = load.mptcp && mptcp_available();
    counts.listen += mptcp ? 1 : 0;
    counts.established += mptcp ? 2 : 0;
    counts.unconnected = load.unconnected + (mptcp ? 1 : 0);
    return counts;
}

bool open_tcp_state_load(const TcpStateLoad& load, TcpStateCounts* counts) {
    *counts = TcpStateCounts{};
    sockaddr_in address;
    // The large backlog leaves room for the connections made below.
    const int listener = open_listener(SOMAXCONN, &address);
    if (listener < 0) return false;
    counts->listen = 1;
    // Starts at 1 because the shared listener is already counted.
    for (int i = 1; i < load.listeners; ++i) {
        sockaddr_in other;
        if (open_listener(4, &other) < 0) return false;
        ++counts->listen;
    }
    for (int i = 0; i < load.established; ++i) {
        int client = -1, accepted = -1;
        if (!connect_pair(listener, address, &client, &accepted)) return false;
        counts->established += 2;
    }
    for (int i = 0; i < load.close_wait; ++i) {
        int client = -1, accepted = -1;
        if (!connect_pair(listener, address, &client, &accepted)) return false;
        // Closing this end sends the FIN that moves the client to CLOSE-WAIT. Only the client
        // keeps a descriptor, so each round counts one socket.
        close(accepted);
        if (!wait_for_state(client, TCP_CLOSE_WAIT)) return false;
        ++counts->close_wait;
    }
    for (int i = 0; i < load.unconnected; ++i) {
        if (socket(AF_INET, SOCK_STREAM, 0) < 0) return false;
        ++counts->unconnected;
    }
    if (load.syn_sent) {
        if (!open_syn_sent()) return false;
        ++counts->listen;
        ++counts->established;
        ++counts->syn_sent;
    }
    // A kernel without MPTCP is no failure: tcp_state_counts makes the same probe and leaves those
    // sockets out too.
    if (load.mptcp && mptcp_available() && !open_mptcp(counts)) return false;
    return true;
}
