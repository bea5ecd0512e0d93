// Protocol socket totals: the /proc/net table scan over fake trees, both
// counting paths over a known load in a network namespace of the test's
// own, and stop requests that end a count between two reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/totals/proc_table_totals.h"
#include "app/totals/sock_diag_totals.h"
#include "app/totals/socket_totals.h"
#include "shell/stop_requests.h"
#include "tests/app/totals_paths.h"
#include "tests/support/run.h"
#include "tests/support/test_netns.h"
#include "tests/support/x_client.h"

namespace {

// fake tables

const std::string table_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One socket's line: slot number, local and remote address, state, the rest.
std::string entry(const std::string& state, const std::string& slot = "   0:") {
    return slot + " 0100007F:1F90 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 "
           "0 10 0\n";
}

// A table of one line per state given ("0A" LISTEN, "01" ESTABLISHED, ...).
std::string table(const std::vector<std::string>& states) {
    std::string text = table_header;
    for (const std::string& state : states) text += entry(state);
    return text;
}

std::string without_last_newline(std::string text) {
    text.pop_back();
    return text;
}

// A fake proc root whose net/ holds the given tables.
struct FakeProc {
    TempDir root;
    explicit FakeProc(const std::map<std::string, std::string>& tables) {
        EXPECT_EQ(mkdir((root.path + "/net").c_str(), 0755), 0);
        for (const auto& [name, text] : tables) write_file(root.path + "/net/" + name, text);
    }
};

TEST(SocketTotals, TablesCountLinesAndTcpStates) {
    const struct {
        const char* name;
        std::map<std::string, std::string> tables; // below net/, missing when absent
        SocketTotals expected;                     // tcp, established, time-wait, listen, udp
    } cases[] = {
        {"all four missing", {}, {}},
        {"tcp missing, tcp6 with 5 listeners",
         {{"tcp6", table({"0A", "0A", "0A", "0A", "0A"})}},
         {5, 0, 0, 5, 0}},
        {"headers only",
         {{"tcp", table({})}, {"tcp6", table({})}, {"udp", table({})}, {"udp6", table({})}},
         {}},
        {"empty files", {{"tcp", ""}, {"udp6", ""}}, {}},
        {"a header without newline", {{"tcp", without_last_newline(table_header)}}, {}},
        {"every state of both families summed",
         {{"tcp", table({"01", "0A", "06", "02", "03", "01"})},
          {"tcp6", table({"06", "01", "0A", "08", "0B", "07"})},
          {"udp", table({"07", "07", "01"})},
          {"udp6", table({"07"})}},
         {12, 3, 2, 2, 4}},
        {"last line without newline keeps its state",
         {{"tcp", without_last_newline(table({"0A", "06"}))},
          {"udp", without_last_newline(table({"07", "07", "07"}))}},
         {2, 0, 1, 1, 3}},
        {"wide slot numbers",
         {{"tcp", table_header + entry("01", "     0:") + entry("06", "100000:")}},
         {2, 1, 1, 0, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FakeProc proc(row.tables);
        EXPECT_EQ(describe(tables_totals(proc.root.path)), describe(row.expected));
        EXPECT_EQ(sample_socket_totals(proc.root.path.c_str()),
                  (std::vector<std::string>{std::to_string(row.expected.tcp),
                                            std::to_string(row.expected.udp)}));
    }
}

// A regular file comes in whole buffers, so a read ends at a power of two.
// For every power of two from 4 KiB to 1 MiB one line is placed so that
// the cut falls at a different spot around its state field: before the blank
// in front of it, right before it, inside it, after it, after the next blank.
TEST(SocketTotals, StateFieldsCutByAReadAreCountedOnce) {
    const std::string filler = entry("07"); // CLOSE: counted in the total only
    const std::size_t state_offset = filler.find(" 07 ") + 1;
    const std::string cut_states[] = {"01", "06", "0A"};
    std::string text = table_header;
    SocketTotals expected;
    int cuts = 0;
    for (std::size_t boundary = 4096; boundary <= (1u << 20); boundary *= 2, ++cuts) {
        const std::size_t field_at = boundary - std::size_t(cuts % 5) + 1; // boundary+1 .. -3
        // Fillers up to the line whose state field begins at field_at.
        while (text.size() + filler.size() + state_offset <= field_at) {
            text += filler;
            ++expected.tcp;
        }
        const std::string& state = cut_states[cuts % 3];
        text += std::string(field_at - text.size() - state_offset, ' ') + entry(state);
        ++expected.tcp;
        expected.tcp_established += state == "01";
        expected.tcp_time_wait += state == "06";
        expected.tcp_listen += state == "0A";
    }
    FakeProc proc({{"tcp", text}});
    EXPECT_EQ(describe(tables_totals(proc.root.path)), describe(expected));
}

// real load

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

// stop requests

int asks_before_stop = 0;
int asks = 0;

// Says stop from its asks_before_stop-th call on.
bool stop_at_ask() {
    return ++asks >= asks_before_stop;
}

TEST(SocketTotals, StopEndsACountBetweenTwoReads) {
    // Big enough for several reads of any buffer up to 1 MiB.
    FakeProc proc({{"tcp", table(std::vector<std::string>(20000, "01"))}});
    const std::string root = proc.root.path;
    const struct {
        const char* name;
        CountResult (*count)(const std::string& root, SocketTotals&, StopCheck);
    } paths[] = {{"tables",
                  [](const std::string& root, SocketTotals& totals, StopCheck stop) {
                      return count_proc_tables(root.c_str(), SocketProtocol::tcp, totals, stop);
                  }},
                 {"sock_diag tcp",
                  [](const std::string&, SocketTotals& totals, StopCheck stop) {
                      return count_sock_diag(SocketProtocol::tcp, totals, stop);
                  }},
                 {"sock_diag udp",
                  [](const std::string&, SocketTotals& totals, StopCheck stop) {
                      return count_sock_diag(SocketProtocol::udp, totals, stop);
                  }},
                 {"count_sockets", [](const std::string&, SocketTotals& totals, StopCheck stop) {
                      return count_sockets(totals, stop);
                  }}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        SocketTotals totals;
        // Asked once per read, the second ask comes after the first read.
        for (int stop_at : {1, 2}) {
            asks = 0;
            asks_before_stop = stop_at;
            EXPECT_EQ(path.count(root, totals, stop_at_ask), CountResult::stopped) << stop_at;
        }
        asks = 0;
        asks_before_stop = 1 << 30;
        EXPECT_EQ(path.count(root, totals, stop_at_ask), CountResult::counted);
        EXPECT_GE(asks, 2);
    }
}

// The sampler's function asks the stop flag the signal handlers set; in a
// child, so the flag and the handlers stay out of this process.
TEST(SocketTotals, SampleLogValuesGivesUpOnceStopIsRequested) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        std::vector<std::string> values;
        if (!sample_log_values(values) || values.size() != 2) _exit(10);
        install_stop_handlers();
        raise(SIGTERM);
        values = {"untouched"};
        if (sample_log_values(values)) _exit(11);
        _exit(values == std::vector<std::string>{"untouched"} ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
