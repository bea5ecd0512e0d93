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
// state the tables never show. Replies land in one fixed 64 KiB buffer on
// the stack, reused for every batch; nothing is allocated per socket. Any
// failure short of a stop, including the error answer of a kernel that lacks
// the protocol's diag module, makes the protocol unavailable here, and the
// caller counts it from the tables instead.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "app/totals/sock_diag_totals.h"
#include "shell/close_fd.h"

namespace {

// The kernel fills at most 32 KiB per dump batch; a bigger buffer never truncates one.
constexpr std::size_t receive_buffer_size = std::size_t{64} * 1024;

// TCP states as inet_diag reports them (the kernel's TCP_* numbers).
constexpr std::uint8_t tcp_established = 1;
constexpr std::uint8_t tcp_time_wait = 6;
constexpr std::uint8_t tcp_listen = 10;
// Bound sockets that neither listen nor connect: kernels that know this
// state dump them when asked for it, but /proc/net/tcp never lists them.
constexpr unsigned tcp_bound_inactive = 13;
constexpr std::uint32_t listed_states = ~(1u << tcp_bound_inactive);

struct DumpRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};
static_assert(sizeof(DumpRequest) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)));

// Where the replies to one dump request have got to.
enum class Batch { more, done, failed };

bool send_dump_request(int fd, std::uint8_t family, std::uint8_t protocol, std::uint32_t seq) {
    DumpRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = protocol;
    request.body.idiag_states = listed_states;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = sendto(fd, &request, sizeof request, 0,
                                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == ssize_t(sizeof request)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

void add_socket(SocketProtocol protocol, std::uint8_t state, SocketTotals& totals) {
    if (protocol == SocketProtocol::udp) {
        ++totals.udp;
        return;
    }
    ++totals.tcp;
    totals.tcp_established += state == tcp_established;
    totals.tcp_time_wait += state == tcp_time_wait;
    totals.tcp_listen += state == tcp_listen;
}

// NLMSG_DONE carries the dump's own status: negative when it failed midway.
Batch done_status(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(int))) return Batch::done;
    const int status = *static_cast<const int*>(NLMSG_DATA(&header));
    return status < 0 ? Batch::failed : Batch::done;
}

// Counts the replies to request `seq` in one received batch; messages left
// over from another request are passed by.
Batch count_batch(const char* data, std::size_t size, std::uint32_t seq, SocketProtocol protocol,
                  SocketTotals& totals) {
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        const auto& header = *reinterpret_cast<const nlmsghdr*>(data + at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - at)
            return Batch::failed;
        at += NLMSG_ALIGN(header.nlmsg_len);
        if (header.nlmsg_seq != seq) continue;
        if (header.nlmsg_type == NLMSG_DONE) return done_status(header);
        if (header.nlmsg_type == NLMSG_ERROR) return Batch::failed;
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return Batch::failed;
        const auto& reply = *static_cast<const inet_diag_msg*>(NLMSG_DATA(&header));
        add_socket(protocol, reply.idiag_state, totals);
    }
    return Batch::more;
}

// One batch into the buffer: its length, 0 when the receive failed or the
// batch did not fit.
std::size_t receive_batch(int fd, char* buffer, std::size_t size) {
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    for (;;) {
        const ssize_t got = recvmsg(fd, &message, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return 0;
        return std::size_t(got);
    }
}

// Sends one dump request and counts its replies until NLMSG_DONE, asking
// `stop` before every receive.
CountResult dump_family(int fd, std::uint8_t family, SocketProtocol protocol, std::uint32_t seq,
                        SocketTotals& totals, StopCheck stop) {
    const std::uint8_t ip_protocol = protocol == SocketProtocol::tcp ? IPPROTO_TCP : IPPROTO_UDP;
    if (!send_dump_request(fd, family, ip_protocol, seq)) return CountResult::unavailable;
    alignas(nlmsghdr) char buffer[receive_buffer_size];
    for (;;) {
        if (stop != nullptr && stop()) return CountResult::stopped;
        const std::size_t got = receive_batch(fd, buffer, sizeof buffer);
        if (got == 0) return CountResult::unavailable;
        switch (count_batch(buffer, got, seq, protocol, totals)) {
        case Batch::more:
            break;
        case Batch::done:
            return CountResult::counted;
        case Batch::failed:
            return CountResult::unavailable;
        }
    }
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
