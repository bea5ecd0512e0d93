// One sock_diag dump of the inet sockets of a protocol and family, read
// batch by batch from a NETLINK_SOCK_DIAG socket, every reply handed to the
// caller as it arrives. The socket decides the network namespace: the
// kernel lists the sockets of the namespace the netlink socket was made in.
// Shared by the census's TCP states and the logs' host totals.
#pragma once

#include <linux/inet_diag.h>

#include <cstdint>

enum class DumpResult { done, failed, stopped };
using DiagReply = void (*)(const inet_diag_msg& reply, void* context);
using DumpStop = bool (*)(); // asked before every receive; null never stops

// Every state but the one the /proc/net tables never list (bound sockets
// that neither listen nor connect, which newer kernels dump when asked).
constexpr std::uint32_t tables_listed_states = ~(1u << 13);

// Asks the kernel, through netlink socket fd, for the sockets of protocol
// (IPPROTO_TCP, IPPROTO_UDP, IPPROTO_MPTCP, whose number needs an attribute
// of the request) and family (AF_INET, AF_INET6) in the states of
// the mask (bit n for state n), and calls reply for each until the dump is
// done. failed: the request or a receive failed, or the kernel answered
// with an error (a kernel without the protocol's diag module does).
DumpResult dump_inet_sockets(int fd, std::uint8_t family, std::uint32_t protocol,
                             std::uint32_t states, std::uint32_t seq, DiagReply reply,
                             void* context, DumpStop stop = nullptr);

// The same for the UNIX sockets of every state, each handed on by its inode.
using UnixReply = void (*)(std::uint32_t inode, void* context);
DumpResult dump_unix_sockets(int fd, std::uint32_t seq, UnixReply reply, void* context);
