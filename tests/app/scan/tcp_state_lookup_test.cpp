// The two ways to a network namespace's TCP sockets, sock_diag and the
// /proc/PID/net tables, list the same sockets in the same states, for a
// holder of known states in a namespace of its own.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/tcp_state_lookup.h"
#include "tests/support/tcp_state_sockets.h"
#include "tests/support/test_netns.h"

namespace {

// What one way listed: its error, and its sockets by kernel state number.
struct Listing {
    int error = -1;
    int sockets = 0;
    int by_state[16] = {};
    bool sorted = true;
};

Listing tally(int error, const std::vector<ListedTcpSocket>& listed) {
    Listing listing;
    listing.error = error;
    listing.sockets = static_cast<int>(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ++listing.by_state[listed[i].state & 15];
        if (i > 0 && listed[i - 1].inode > listed[i].inode) listing.sorted = false;
    }
    return listing;
}

struct BothListings {
    Listing dumped, tabled;
};

} // namespace

TEST(TcpStateLookup, DumpAndTablesListTheSameSocketsInTheSameStates) {
    ASSERT_EQ(geteuid(), 0u) << "a network namespace needs root";
    TestNetns netns;
    std::string error;
    ASSERT_TRUE(create_test_netns(netns, &error)) << error;
    TcpStateLoad load;
    load.listeners = 2;
    load.established = 2;
    load.close_wait = 3;
    load.unconnected = 2;
    load.syn_sent = true;
    ASSERT_TRUE(add_socket_holder(
        netns,
        [&] {
            TcpStateCounts made;
            return open_tcp_state_load(load, &made);
        },
        &error))
        << error;
    BothListings both;
    ASSERT_TRUE(run_in_netns<BothListings>(
        netns,
        [] {
            BothListings listings;
            std::vector<ListedTcpSocket> listed;
            const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
            listings.dumped = tally(dump_tcp_sockets(diag, listed), listed);
            close(diag);
            const int root = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string text;
            listings.tabled = tally(read_tcp_tables(root, getpid(), listed, text), listed);
            close(root);
            return listings;
        },
        both, &error))
        << error;
    // Sockets without a descriptor (the queued connection, the closed ends)
    // have no inode and are left out; unconnected sockets are in no table.
    for (const Listing& listing : {both.dumped, both.tabled}) {
        EXPECT_EQ(listing.error, 0);
        EXPECT_TRUE(listing.sorted);
        EXPECT_EQ(listing.sockets, 12);
        EXPECT_EQ(listing.by_state[TCP_LISTEN], 3);
        EXPECT_EQ(listing.by_state[TCP_ESTABLISHED], 5);
        EXPECT_EQ(listing.by_state[TCP_CLOSE_WAIT], 3);
        EXPECT_EQ(listing.by_state[TCP_SYN_SENT], 1);
    }
}
