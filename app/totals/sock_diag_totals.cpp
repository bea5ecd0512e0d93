// Protocol socket totals through sock_diag: one NETLINK_SOCK_DIAG socket per
// count, one SOCK_DIAG_BY_FAMILY dump for IPv4 and one for IPv6, and every
// inet_diag_msg reply counted (for TCP by its state) as it arrives.
//
// Why not /proc/net/udp: the kernel formats a /proc/net table one page per
// read(2), whatever the size of the buffer, and for UDP it finds its place
// again for every page by walking its socket table from the start. Reading
// n sockets costs O(n^2): 1 to 2 s at 20,000, and that much delay before the
// sampler can act on a stop request. A netlink dump keeps its place between
// batches of up to 32 KiB and formats nothing, so it is linear, and it
// returns to the caller after every batch, where the stop function is asked.
//
// The dump must list exactly what /proc/net/{tcp,tcp6,udp,udp6} list: every
// state is asked for (request sockets and TIME_WAIT included) except the one
// state the tables never show. The dump itself is app/scan/sock_diag_dump.h's;
// nothing is allocated per socket. Any failure short of a stop, including
// the error answer of a kernel that lacks the protocol's diag module, makes
// the protocol unavailable here, and the caller counts it from the tables
// instead.
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "app/scan/sock_diag_dump.h"
#include "app/totals/sock_diag_totals.h"
#include "shell/close_fd.h"

namespace {

// TCP states as inet_diag reports them (the kernel's TCP_* numbers).
constexpr std::uint8_t tcp_established = 1;
constexpr std::uint8_t tcp_time_wait = 6;
constexpr std::uint8_t tcp_listen = 10;

void add_tcp_socket(const inet_diag_msg& reply, void* context) {
    SocketTotals& totals = *static_cast<SocketTotals*>(context);
    ++totals.tcp;
    totals.tcp_established += reply.idiag_state == tcp_established;
    totals.tcp_time_wait += reply.idiag_state == tcp_time_wait;
    totals.tcp_listen += reply.idiag_state == tcp_listen;
}

void add_udp_socket(const inet_diag_msg&, void* context) {
    ++static_cast<SocketTotals*>(context)->udp;
}

// Counts one family's sockets of the protocol.
CountResult dump_family(int fd, std::uint8_t family, SocketProtocol protocol, std::uint32_t seq,
                        SocketTotals& totals, StopCheck stop) {
    const bool tcp = protocol == SocketProtocol::tcp;
    switch (dump_inet_sockets(fd, family, tcp ? IPPROTO_TCP : IPPROTO_UDP, tables_listed_states,
                              seq, tcp ? add_tcp_socket : add_udp_socket, &totals, stop)) {
    case DumpResult::done:
        return CountResult::counted;
    case DumpResult::stopped:
        return CountResult::stopped;
    case DumpResult::failed:
        break;
    }
    return CountResult::unavailable;
}

} // namespace

CountResult count_sock_diag(SocketProtocol protocol, SocketTotals& totals, StopCheck stop) {
    totals = SocketTotals{};
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return CountResult::unavailable;
    CountResult result = dump_family(fd, AF_INET, protocol, 1, totals, stop);
    if (result == CountResult::counted)
        result = dump_family(fd, AF_INET6, protocol, 2, totals, stop);
    close_fd(fd);
    return result;
}
