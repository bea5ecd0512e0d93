// Replies land in one fixed 64 KiB buffer on the stack, reused for every
// batch; nothing is allocated per socket. A netlink dump keeps its place
// between batches of up to 32 KiB and formats nothing, so it is linear in
// the sockets, and it returns after every batch, where the stop function is
// asked.
#include "app/scan/sock_diag_dump.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace {

// The kernel fills at most 32 KiB per dump batch; a bigger buffer never truncates one.
constexpr std::size_t receive_buffer_size = std::size_t{64} * 1024;

struct DumpRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};
static_assert(sizeof(DumpRequest) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)));

// A protocol number above 255 travels in an INET_DIAG_REQ_PROTOCOL attribute.
struct WideDumpRequest {
    DumpRequest request;
    nlattr attribute;
    std::uint32_t protocol;
};
static_assert(sizeof(WideDumpRequest) == sizeof(DumpRequest) + NLA_HDRLEN + sizeof(std::uint32_t));

// Where the replies to one dump request have got to.
enum class Batch { more, done, failed };

// A reply as received, of at least the size its request's replies have.
using RawReply = void (*)(const void* message, void* context);

bool send_request(int fd, const void* request, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent =
            sendto(fd, request, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == ssize_t(size)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

void fill_header(nlmsghdr& header, std::size_t size, std::uint32_t seq) {
    header.nlmsg_len = static_cast<std::uint32_t>(size);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = seq;
}

bool send_inet_request(int fd, std::uint8_t family, std::uint32_t protocol, std::uint32_t states,
                       std::uint32_t seq) {
    WideDumpRequest wide{};
    DumpRequest& request = wide.request;
    const bool narrow = protocol <= 0xff;
    const std::size_t size = narrow ? sizeof request : sizeof wide;
    fill_header(request.header, size, seq);
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = narrow ? static_cast<std::uint8_t>(protocol) : 0;
    request.body.idiag_states = states;
    wide.attribute.nla_len = NLA_HDRLEN + sizeof wide.protocol;
    wide.attribute.nla_type = INET_DIAG_REQ_PROTOCOL;
    wide.protocol = protocol;
    return send_request(fd, &wide, size);
}

// NLMSG_DONE carries the dump's own status: negative when it failed midway.
Batch done_status(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(int))) return Batch::done;
    const int status = *static_cast<const int*>(NLMSG_DATA(&header));
    return status < 0 ? Batch::failed : Batch::done;
}

// Hands on the replies to request `seq` in one received batch; messages
// left over from another request are passed by.
Batch take_batch(const char* data, std::size_t size, std::uint32_t seq, std::size_t reply_size,
                 RawReply reply, void* context) {
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        const auto& header = *reinterpret_cast<const nlmsghdr*>(data + at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - at)
            return Batch::failed;
        at += NLMSG_ALIGN(header.nlmsg_len);
        if (header.nlmsg_seq != seq) continue;
        if (header.nlmsg_type == NLMSG_DONE) return done_status(header);
        if (header.nlmsg_type == NLMSG_ERROR) return Batch::failed;
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(reply_size))
            return Batch::failed;
        reply(NLMSG_DATA(&header), context);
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

// Receives the replies to request seq until NLMSG_DONE.
DumpResult receive_replies(int fd, std::uint32_t seq, std::size_t reply_size, RawReply reply,
                           void* context, DumpStop stop) {
    alignas(nlmsghdr) char buffer[receive_buffer_size];
    for (;;) {
        if (stop != nullptr && stop()) return DumpResult::stopped;
        const std::size_t got = receive_batch(fd, buffer, sizeof buffer);
        if (got == 0) return DumpResult::failed;
        switch (take_batch(buffer, got, seq, reply_size, reply, context)) {
        case Batch::more:
            break;
        case Batch::done:
            return DumpResult::done;
        case Batch::failed:
            return DumpResult::failed;
        }
    }
}

struct InetReplies {
    DiagReply reply;
    void* context;
};

void take_inet_reply(const void* message, void* context) {
    const auto& replies = *static_cast<const InetReplies*>(context);
    replies.reply(*static_cast<const inet_diag_msg*>(message), replies.context);
}

struct UnixReplies {
    UnixReply reply;
    void* context;
};

void take_unix_reply(const void* message, void* context) {
    const auto& replies = *static_cast<const UnixReplies*>(context);
    replies.reply(static_cast<const unix_diag_msg*>(message)->udiag_ino, replies.context);
}

} // namespace

DumpResult dump_inet_sockets(int fd, std::uint8_t family, std::uint32_t protocol,
                             std::uint32_t states, std::uint32_t seq, DiagReply reply,
                             void* context, DumpStop stop) {
    if (!send_inet_request(fd, family, protocol, states, seq)) return DumpResult::failed;
    InetReplies replies{reply, context};
    return receive_replies(fd, seq, sizeof(inet_diag_msg), take_inet_reply, &replies, stop);
}

DumpResult dump_unix_sockets(int fd, std::uint32_t seq, UnixReply reply, void* context) {
    struct {
        nlmsghdr header;
        unix_diag_req body;
    } request{};
    fill_header(request.header, sizeof request, seq);
    request.body.sdiag_family = AF_UNIX;
    request.body.udiag_states = ~0u;
    if (!send_request(fd, &request, sizeof request)) return DumpResult::failed;
    UnixReplies replies{reply, context};
    return receive_replies(fd, seq, sizeof(unix_diag_msg), take_unix_reply, &replies, nullptr);
}
