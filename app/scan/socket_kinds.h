// Socket kinds: the kernel's protocol name of a socket (what getxattr of
// "system.sockprotoname" answers, such as "TCPv6" or "UNIX-STREAM") sorted
// into the four kinds the table shows, and one process's sockets counted by
// those names. Reading the names from /proc is the scan's business.
#pragma once

#include <cstddef>

// kinds

enum SocketKind : int { kind_tcp, kind_udp, kind_unix, kind_other, socket_kind_count };

// "TCP", "UDP", "UNIX" or "OTHER": the column caption of a kind.
const char* socket_kind_caption(SocketKind kind);

// TCP for names starting with "TCP" or "MPTCP", UDP for "UDP", UNIX for
// "UNIX", OTHER for every other name, the unknown one included.
SocketKind socket_kind_of(const char* protocol);

// counts by protocol name

constexpr std::size_t protocol_name_size = 32; // the kernel's names are at most 31 bytes
constexpr std::size_t protocol_slots = 12;     // distinct names kept per process
constexpr char unknown_protocol[] = "?";       // a socket closed before its name was read
static_assert(sizeof unknown_protocol <= protocol_name_size);

struct ProtocolCount {
    char name[protocol_name_size] = {}; // as the kernel spells it, or unknown_protocol
    int count = 0;                      // sockets
};

// A fixed array, so that counting allocates nothing; names in the order met.
struct ProtocolCounts {
    ProtocolCount slots[protocol_slots];
    int used = 0;     // slots in use
    int unlisted = 0; // sockets of further names once every slot was taken
};

// Adds count sockets of the protocol name (cut to protocol_name_size - 1 bytes).
void add_protocol(ProtocolCounts& counts, const char* name, int count = 1);
void add_protocols(ProtocolCounts& into, const ProtocolCounts& from);
