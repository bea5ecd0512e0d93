// Both socket counting paths side by side, for the tests of protocol socket
// totals: counts that can run in a child inside a test's network namespace
// and come back as one plain record, and the namespace of 20,000 UDP
// sockets the tests under load count in.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/descriptor_limit.h"
#include "tests/support/test_netns.h"

#include "app/totals/proc_table_totals.h"
#include "app/totals/sock_diag_totals.h"
#include "app/totals/socket_totals.h"

// Both protocols from the tables below proc_root, put together as count_sockets does.
inline SocketTotals tables_totals(const std::string& proc_root) {
    SocketTotals tcp, udp;
    EXPECT_EQ(count_proc_tables(proc_root.c_str(), SocketProtocol::tcp, tcp, nullptr),
              CountResult::counted);
    EXPECT_EQ(count_proc_tables(proc_root.c_str(), SocketProtocol::udp, udp, nullptr),
              CountResult::counted);
    tcp.udp = udp.udp;
    return tcp;
}

// Every path's count of the calling process's network namespace.
struct BothPaths {
    CountResult diag_tcp = CountResult::unavailable;
    CountResult diag_udp = CountResult::unavailable;
    SocketTotals diag;     // count_sock_diag
    SocketTotals tables;   // count_proc_tables below /proc
    SocketTotals combined; // count_sockets
    SocketTotals console;  // console_socket_values read back; its tcp stays 0
};

inline BothPaths count_both_paths() {
    BothPaths counts;
    SocketTotals udp;
    counts.diag_tcp = count_sock_diag(SocketProtocol::tcp, counts.diag, nullptr);
    counts.diag_udp = count_sock_diag(SocketProtocol::udp, udp, nullptr);
    counts.diag.udp = udp.udp;
    counts.tables = tables_totals("/proc");
    count_sockets(counts.combined, nullptr);
    const std::vector<std::string> fields = console_socket_values();
    if (fields.size() == 4)
        counts.console = {0, std::stoull(fields[0]), std::stoull(fields[1]), std::stoull(fields[2]),
                          std::stoull(fields[3])};
    return counts;
}

inline std::string describe(const SocketTotals& t) {
    return "tcp " + std::to_string(t.tcp) + " (established " + std::to_string(t.tcp_established) +
           ", time-wait " + std::to_string(t.tcp_time_wait) + ", listen " +
           std::to_string(t.tcp_listen) + "), udp " + std::to_string(t.udp);
}

// Every path answered, and each with exactly the expected totals.
inline void expect_every_path_counts(const BothPaths& counts, const SocketTotals& expected) {
    EXPECT_EQ(counts.diag_tcp, CountResult::counted);
    EXPECT_EQ(counts.diag_udp, CountResult::counted);
    EXPECT_EQ(describe(counts.diag), describe(expected)) << "sock_diag";
    EXPECT_EQ(describe(counts.tables), describe(expected)) << "tables";
    EXPECT_EQ(describe(counts.combined), describe(expected)) << "count_sockets";
    SocketTotals console = expected;
    console.tcp = 0;
    EXPECT_EQ(describe(counts.console), describe(console)) << "console_socket_values";
}

// under load

// 20,000 bound UDP sockets in a network namespace of the test's own, held by
// several children because the hard descriptor limit may be as low as 20000
// per process.
constexpr int udp_sockets = 20000;
constexpr int holder_count = 4;
const SocketTotals udp_load = {0, 0, 0, 0, udp_sockets};

class SocketTotalsLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(create_test_netns(netns, &error)) << error;
        for (int i = 0; i < holder_count; ++i)
            ASSERT_TRUE(add_socket_holder(
                netns,
                [] {
                    return raise_descriptor_limit() &&
                           open_bound_udp_sockets(udp_sockets / holder_count);
                },
                &error))
                << error;
    }
    TestNetns netns;
};
