#include "tests/support/kernel_children.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool tcp_listener_and_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    return accept(listener, nullptr, nullptr) >= 0;
}

bool udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A host without IPv6 refuses the socket; the mix is then without it.
bool udp6_socket_if_any() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return errno == EAFNOSUPPORT;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close(fd);
    return true;
}

// A TCPv6 socket connected to 127.0.0.1 through a dual-stack listener, then
// turned into an IPv4 socket by IPV6_ADDRFORM: the kernel still names it
// "TCPv6", as does the connection the listener accepted. A host without
// IPv6 or IPV6_ADDRFORM leaves the mix without them.
bool tcp6_turned_ipv4_if_any() {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    if (listener < 0) return errno == EAFNOSUPPORT;
    int off = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t size = sizeof address;
    if (setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return true;
    int client = socket(AF_INET6, SOCK_STREAM, 0);
    if (inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr) != 1 || client < 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        accept(listener, nullptr, nullptr) < 0)
        return false;
    int ipv4 = AF_INET;
    (void)setsockopt(client, IPPROTO_IPV6, IPV6_ADDRFORM, &ipv4, sizeof ipv4); // may be gone
    return true;
}

// Protocols that need privilege or a kernel option: kept when they come.
void more_if_any() {
    (void)socket(AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE);
    (void)socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    (void)socket(AF_PACKET, SOCK_DGRAM, 0);
}

bool unix_pairs() {
    int stream[2], datagram[2];
    return socketpair(AF_UNIX, SOCK_STREAM, 0, stream) == 0 &&
           socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram) == 0;
}

bool netlink_socket() {
    return socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) >= 0;
}

struct LeaderGone {
    int sockets = 0;
    int ready = -1;
    int release = -1;
};

// The thread that makes the sockets and reports; it ends the process once let go.
void* make_and_hold(void* argument) {
    const LeaderGone& gone = *static_cast<LeaderGone*>(argument);
    for (int i = 0; i < gone.sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    report_ready_and_wait(gone.ready, gone.release);
    _exit(0);
}

// The other threads only wait; the process ends when the maker ends it.
void* wait_only(void*) {
    for (;;) pause();
}

} // namespace

void report_ready_and_wait(int ready, int release) {
    report_ready(ready);
    wait_for_release(release);
}

Holder protocol_mix_holder() {
    return [](int ready, int release) {
        if (!tcp_listener_and_pair() || !udp_socket() || !udp6_socket_if_any() || !unix_pairs() ||
            !netlink_socket() || !tcp6_turned_ipv4_if_any())
            _exit(3);
        more_if_any();
        report_ready_and_wait(ready, release);
    };
}

Holder exited_leader_holder(int sockets, int threads) {
    return [sockets, threads](int ready, int release) {
        static LeaderGone gone;
        gone = {sockets, ready, release};
        pthread_t thread;
        for (int i = 1; i < threads; ++i)
            if (pthread_create(&thread, nullptr, wait_only, nullptr) != 0) _exit(5);
        if (pthread_create(&thread, nullptr, make_and_hold, &gone) != 0) _exit(5);
        // The main thread's exit as pthread_exit ends it in the kernel, but
        // without pthread_exit's unwinding: that would run through the test
        // runner's catch (...) frames, which end the process.
        syscall(SYS_exit, 0);
        _exit(6);
    };
}

bool wait_for_exited_leader(pid_t pid) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    for (int tries = 0; tries < 3000; ++tries) {
        char text[512] = {};
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        const char* paren = got > 0 ? std::strrchr(text, ')') : nullptr;
        if (paren != nullptr && paren[1] == ' ' && paren[2] == 'Z') return true;
        usleep(10000);
    }
    return false;
}
