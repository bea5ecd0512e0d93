// Socket kinds: the kernel's protocol names sorted into the table's four
// kinds, and a process's sockets counted by name in a fixed array.
#include <string>

#include <gtest/gtest.h>

#include "app/scan/socket_kinds.h"

// Names match whole and by case: "tcp" and the cut-short "MPTC" fall to kind_other, as the empty
// name does.
TEST(SocketKinds, KernelNamesSortIntoFourKinds) {
    const struct {
        const char* name;
        SocketKind kind;
    } cases[] = {
        {"TCP", kind_tcp},          {"TCPv6", kind_tcp},     {"MPTCP", kind_tcp},
        {"MPTCPv6", kind_tcp},      {"UDP", kind_udp},       {"UDPv6", kind_udp},
        {"UDPLITE", kind_udp},      {"UDPLITEv6", kind_udp}, {"UNIX", kind_unix},
        {"UNIX-STREAM", kind_unix}, {"NETLINK", kind_other}, {"PACKET", kind_other},
        {"RAW", kind_other},        {"PING", kind_other},    {"?", kind_other},
        {"", kind_other},           {"tcp", kind_other},     {"MPTC", kind_other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(socket_kind_of(c.name), c.kind);
    }
}

TEST(SocketKinds, CountsKeepNamesInAFixedArray) {
    ProtocolCounts counts;
    add_protocol(counts, "TCP");
    add_protocol(counts, "UNIX", 2);
    add_protocol(counts, "TCP");
    // TCP and UNIX already hold two slots, so protocol_slots new names overrun the array by two,
    // whatever its size.
    for (std::size_t i = 0; i < protocol_slots; ++i)
        add_protocol(counts, ("P" + std::to_string(i)).c_str());
    EXPECT_EQ(counts.used, static_cast<int>(protocol_slots));
    EXPECT_STREQ(counts.slots[0].name, "TCP");
    // The second TCP raised the first one's slot, 1 + 1, instead of taking another.
    EXPECT_EQ(counts.slots[0].count, 2);
    EXPECT_EQ(counts.slots[1].count, 2);
    EXPECT_EQ(counts.unlisted, 2); // P10 and P11 found every slot taken
    ProtocolCounts more;
    // UNIX sits in slot 0 here but slot 1 in counts, so the merge has to match by name: 5 + 2 = 7.
    add_protocol(more, "UNIX", 5);
    add_protocols(more, counts);
    EXPECT_EQ(more.slots[0].count, 7);
    // The other names just fill the free slots, so the merge only carries the 2 over.
    EXPECT_EQ(more.unlisted, counts.unlisted);
}
