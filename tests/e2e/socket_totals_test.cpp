// Protocol socket totals over a known load in a network namespace of the
// test's own: both counting paths, the tables of another process's
// namespace, and the console log of the real binary run inside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/totals/totals_paths.h"
#include "tests/support/run.h"
#include "tests/support/x_client.h"

namespace {

// Loopback addresses of each family.
sockaddr_storage loopback(int family, in_port_t port = 0) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = port;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = port;
    }
    return address;
}

socklen_t address_size(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

in_port_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(address).sin6_port;
}

// A socket bound to the family's loopback address, -1 on failure.
int bound_socket(int family, int type) {
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = loopback(family);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), address_size(family)) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int listener(int family) {
    const int fd = bound_socket(family, SOCK_STREAM);
    return fd >= 0 && listen(fd, 16) == 0 ? fd : -1;
}

// Connects a client to the listener and accepts it: two ESTABLISHED sockets.
bool connect_pair(int listener_fd, int family, int& client, int& server) {
    client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = loopback(family, bound_port(listener_fd));
    if (client < 0 ||
        connect(client, reinterpret_cast<const sockaddr*>(&address), address_size(family)) != 0)
        return false;
    server = accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return server >= 0;
}

// The load the holder opens, and what each table must show for it.
constexpr int v4_pairs = 3, v6_pairs = 2;
const SocketTotals known_load = {
    2 + 2 * (v4_pairs + v6_pairs) + 1, // listeners, both ends of every pair, one TIME_WAIT
    2 * (v4_pairs + v6_pairs),
    1,
    2,
    3 + 2 + 1, // bound IPv4, bound IPv6, one connected without bind
};

bool open_known_load() {
    const int listeners[] = {listener(AF_INET), listener(AF_INET6)};
    if (listeners[0] < 0 || listeners[1] < 0) return false;
    int client = -1, server = -1;
    for (int i = 0; i < v4_pairs + v6_pairs; ++i) {
        const bool v4 = i < v4_pairs;
        if (!connect_pair(listeners[v4 ? 0 : 1], v4 ? AF_INET : AF_INET6, client, server))
            return false;
    }
    // The side that closes first waits in TIME_WAIT; the other side goes.
    if (!connect_pair(listeners[0], AF_INET, client, server)) return false;
    close(client);
    close(server);
    // Bound but neither listening nor connected: no table lists it.
    if (bound_socket(AF_INET, SOCK_STREAM) < 0) return false;
    for (int i = 0; i < 5; ++i)
        if (bound_socket(i < 3 ? AF_INET : AF_INET6, SOCK_DGRAM) < 0) return false;
    // connect() binds a port of its own, so this one is listed; an unbound one is not.
    const int connected = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage discard = loopback(AF_INET, htons(9));
    return connected >= 0 &&
           connect(connected, reinterpret_cast<const sockaddr*>(&discard), sizeof(sockaddr_in)) ==
               0 &&
           socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) >= 0;
}

} // namespace

// sock_diag answers from the namespace of the socket's creator, so every
// count runs in a child that entered the namespace. The tables are read
// from outside too, through the keeper's /proc entry.
TEST(SocketTotals, BothPathsCountAKnownLoadExactly) {
    TestNetns netns;
    std::string error;
    ASSERT_TRUE(create_test_netns(netns, &error)) << error;
    ASSERT_TRUE(add_socket_holder(netns, open_known_load, &error)) << error;
    const std::string keeper_root = "/proc/" + std::to_string(netns.keeper);
    // The closed pair settles in the background: FIN, ACK, TIME_WAIT.
    ASSERT_TRUE(wait_until([&] { return tables_totals(keeper_root) == known_load; }))
        << describe(tables_totals(keeper_root));

    BothPaths counts;
    ASSERT_TRUE(run_in_netns<BothPaths>(netns, count_both_paths, counts, &error)) << error;
    expect_every_path_counts(counts, known_load);
    EXPECT_EQ(
        sample_socket_totals(keeper_root.c_str()),
        (std::vector<std::string>{std::to_string(known_load.tcp), std::to_string(known_load.udp)}));

    // The console log of a census run inside the namespace carries the same
    // four values in its sample row.
    TempDir dir;
    const std::string log = dir.path + "/console.csv";
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    const RunResult run = run_program(
        {"nsenter", "--net=" + netns.net_path, FDCENSUS_BINARY, "--logging", log, "--top", "1"},
        options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> rows = split_lines(read_file(log));
    ASSERT_EQ(rows.size(), 3u);
    const std::string values = std::to_string(known_load.tcp_established) + "," +
                               std::to_string(known_load.tcp_time_wait) + "," +
                               std::to_string(known_load.tcp_listen) + "," +
                               std::to_string(known_load.udp);
    EXPECT_EQ(rows[1].substr(rows[1].find(',')), ",fdcensus,sample," + values);
}
