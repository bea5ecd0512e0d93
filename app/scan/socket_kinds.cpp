// Sorting the kernel's protocol names into socket kinds, and counting a
// process's sockets by name in a fixed array.
#include "app/scan/socket_kinds.h"

#include <cstring>
#include <string_view>

const char* socket_kind_caption(SocketKind kind) {
    static const char* const captions[socket_kind_count] = {"TCP", "UDP", "UNIX", "OTHER"};
    // The index is the enum's value, so the captions must keep its order.
    return captions[kind];
}

SocketKind socket_kind_of(const char* protocol) {
    const std::string_view name(protocol);
    if (name.starts_with("TCP") || name.starts_with("MPTCP")) return kind_tcp;
    if (name.starts_with("UDP")) return kind_udp;
    if (name.starts_with("UNIX")) return kind_unix;
    return kind_other;
}

void add_protocol(ProtocolCounts& counts, const char* name, int count) {
    for (int i = 0; i < counts.used; ++i) {
        ProtocolCount& slot = counts.slots[i];
        // Compares only the 31 bytes a slot can keep, so a longer name still finds the slot its
        // cut form went into.
        if (std::strncmp(slot.name, name, sizeof slot.name - 1) == 0) {
            slot.count += count;
            return;
        }
    }
    if (counts.used == static_cast<int>(protocol_slots)) {
        counts.unlisted += count;
        return;
    }
    ProtocolCount& slot = counts.slots[counts.used++];
    std::strncpy(slot.name, name, sizeof slot.name - 1);
    slot.name[sizeof slot.name - 1] = '\0';
    slot.count = count;
}

void add_protocols(ProtocolCounts& into, const ProtocolCounts& from) {
    // Merged by name, as one name may sit in different slots of the two: with 11 slots used in
    // into, two new names fill the twelfth and send the second's count to unlisted.
    for (int i = 0; i < from.used; ++i) add_protocol(into, from.slots[i].name, from.slots[i].count);
    into.unlisted += from.unlisted;
}
