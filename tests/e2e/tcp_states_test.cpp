// --states through the real binary against real processes holding TCP
// sockets in known states: the table, JSON and Prometheus say exactly
// those counts on both scans, in this network namespace and in a new one;
// the close-wait flag's threshold; the four columns against the TCP column
// of every row on the host; a user who may not enter a namespace is told;
// the word in a watch.
#include <grp.h>
#include <linux/netlink.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/string_printf.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_proc.h"
#include "tests/support/held_child.h"
#include "tests/support/run.h"
#include "tests/support/tcp_state_sockets.h"
#include "tests/support/test_netns.h"
#include "tests/support/unprivileged_user.h"

namespace {

const char* const both_scans[] = {"proc", "kernel"};

// Every socket state the load can hold, with ten CLOSE-WAIT sockets: the flag's threshold.
const TcpStateLoad known_states{3, 2, 10, 2, true, true};

RunResult census(const char* scan, std::vector<std::string> words) {
    words.insert(words.begin(), {"--scan", scan});
    return run_fdcensus(with_every_row(words), console_env());
}

// Beside the TCP sockets, sockets no dump of TCP lists and no state is
// counted for: an unbound UDP socket, a UNIX pair, a netlink socket.
bool open_other_sockets() {
    int pair[2];
    return socket(AF_INET, SOCK_DGRAM, 0) >= 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0 &&
           socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) >= 0;
}

// The row the table shows for a process holding counts and the other sockets.
std::string table_row(int pid, const char* name, const TcpStateCounts& counts, const char* flag) {
    const int tcp = counts.tcp();
    return string_printf("%-8d %-22s %8d %7d %7d %7d %7d %7d %7d %10d %9d  %s", pid, name, tcp + 4,
                         tcp, 1, 2, 1, counts.listen, counts.established, counts.close_wait,
                         counts.syn_sent + counts.unconnected, flag);
}

// The "states" member JSON gives those counts, in the kernel's order.
std::string states_member(const TcpStateCounts& counts) {
    std::string json = "{";
    const auto add = [&json](const char* name, int count) {
        if (count == 0) return;
        if (json.size() > 1) json += ',';
        json += string_printf("\"%s\":%d", name, count);
    };
    add("ESTAB", counts.established);
    add("SYN-SENT", counts.syn_sent);
    add("UNCONN", counts.unconnected);
    add("CLOSE-WAIT", counts.close_wait);
    add("LISTEN", counts.listen);
    return json + "}";
}

std::vector<std::string> prometheus_samples(int pid, const char* name,
                                            const TcpStateCounts& counts) {
    std::vector<std::string> samples;
    const auto add = [&](const char* state, int count) {
        if (count > 0)
            samples.push_back(string_printf(
                "fdcensus_process_tcp_sockets{pid=\"%d\",name=\"%s\",state=\"%s\"} %d", pid, name,
                state, count));
    };
    add("estab", counts.established);
    add("syn_sent", counts.syn_sent);
    add("unconn", counts.unconnected);
    add("close_wait", counts.close_wait);
    add("listen", counts.listen);
    return samples;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : split_lines(text))
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// The table, JSON and Prometheus of both scans for a process named name
// holding counts, and its close-wait flag.
void expect_states_everywhere(int pid, const char* name, const TcpStateCounts& counts) {
    const std::string row = "select(.pid == " + std::to_string(pid) + ")";
    for (const char* scan : both_scans) {
        SCOPED_TRACE(scan);
        const RunResult table = census(scan, {"--kinds", "--states"});
        ASSERT_EQ(table.exit_code, 0) << table.err;
        EXPECT_EQ(census_row_of(split_lines(table.out), pid),
                  table_row(pid, name, counts, "WARN close-wait"));
        const RunResult json = census(scan, {"--states", "--json"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(jq(json.out, ".rows[] | " + row + " | [.states, .close_wait_warn] | tojson"),
                  "[" + states_member(counts) + ",true]\n");
        const RunResult prometheus = census(scan, {"--states", "--prometheus"});
        ASSERT_EQ(prometheus.exit_code, 0) << prometheus.err;
        expect_promtool_accepts(prometheus.out);
        const std::string labels = "{pid=\"" + std::to_string(pid) + "\",";
        EXPECT_EQ(lines_with(prometheus.out, "fdcensus_process_tcp_sockets" + labels),
                  prometheus_samples(pid, name, counts));
    }
}

bool name_and_open(const char* name, const TcpStateLoad& load, TcpStateCounts* counts) {
    return prctl(PR_SET_NAME, name) == 0 && open_tcp_state_load(load, counts);
}

bool open_known_states(const char* name) {
    TcpStateCounts made;
    return name_and_open(name, known_states, &made) && open_other_sockets();
}

} // namespace

TEST(CensusStates, ChildInKnownStatesIsCountedExactlyByBothScans) {
    HeldChild child;
    ASSERT_TRUE(child.start_holding([] { return open_known_states("tcp-states"); }));
    const TcpStateCounts counts = tcp_state_counts(known_states);
    EXPECT_EQ(counts.close_wait, 10);
    expect_states_everywhere(child.pid, "tcp-states", counts);
}

TEST(CensusStates, ChildInANewNetworkNamespaceIsCountedThere) {
    ASSERT_EQ(geteuid(), 0u) << "a network namespace needs root";
    TestNetns netns;
    std::string error;
    ASSERT_TRUE(create_test_netns(netns, &error)) << error;
    ASSERT_TRUE(add_socket_holder(
        netns, [] { return open_known_states("netns-states"); }, &error))
        << error;
    expect_states_everywhere(netns.holders.back(), "netns-states", tcp_state_counts(known_states));
}

// A user who may not enter the namespace of its own process is told, and
// that process's TCP sockets count as OTHER-TCP.
TEST(CensusStates, NamespaceAUserMayNotEnterIsCountedAsOtherTcp) {
    ASSERT_EQ(geteuid(), 0u) << "a network namespace needs root";
    const uid_t id = unprivileged_id();
    TestNetns netns;
    std::string error;
    ASSERT_TRUE(create_test_netns(netns, &error)) << error;
    TcpStateLoad load;
    load.established = 1;
    ASSERT_TRUE(add_socket_holder(
        netns,
        [&] {
            TcpStateCounts made;
            // An ordinary user's process, dumpable as any it starts would be.
            return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0 &&
                   prctl(PR_SET_DUMPABLE, 1) == 0 && name_and_open("nobody-states", load, &made);
        },
        &error))
        << error;
    const int pid = netns.holders.back();
    const std::string user = std::to_string(id);
    const RunResult run =
        run_program({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                     FDCENSUS_BINARY, "--scan", "proc", "--states", "--top", "1000000"},
                    console_env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> errors = split_lines(run.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "fdcensus: TCP states of 1 process could not be read (Operation not "
                             "permitted); counted as OTHER-TCP");
    EXPECT_EQ(
        census_row_of(split_lines(run.out), pid),
        string_printf("%-8d %-22s %8d %7d %7d %10d %9d  ", pid, "nobody-states", 3, 0, 0, 0, 3));
}

// Ten CLOSE-WAIT sockets raise the flag, nine do not; it follows "socket hog".
TEST(CensusStates, CloseWaitFlagFromTenSockets) {
    struct Case {
        int close_wait;
        const char* warn;
        const char* flag;
        bool warned;
    };
    const Case cases[] = {
        {10, "100", "WARN close-wait", true},
        {9, "100", "", false},
        {10, "5", "WARN socket hog, close-wait", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.close_wait) + " with --warn " + c.warn);
        TcpStateLoad load;
        load.close_wait = c.close_wait;
        HeldChild child;
        ASSERT_TRUE(child.start_holding([&] {
            TcpStateCounts made;
            return name_and_open("close-waiter", load, &made);
        }));
        for (const char* scan : both_scans) {
            SCOPED_TRACE(scan);
            const RunResult table = census(scan, {"--states", "--warn", c.warn});
            ASSERT_EQ(table.exit_code, 0) << table.err;
            EXPECT_EQ(census_row_of(split_lines(table.out), child.pid),
                      string_printf("%-8d %-22s %8d %7d %7d %10d %9d  %s", child.pid,
                                    "close-waiter", c.close_wait + 1, 1, 0, c.close_wait, 0,
                                    c.flag));
            const RunResult json = census(scan, {"--states", "--json"});
            EXPECT_EQ(jq(json.out, ".rows[] | select(.pid == " + std::to_string(child.pid) +
                                       ") | .close_wait_warn"),
                      c.warned ? "true\n" : "false\n");
        }
    }
}

// On the whole host, whatever runs, every row's states add up to its TCP
// sockets as --kinds counts them, and both scans say so.
TEST(CensusStates, StatesAddUpToTheTcpColumnOnTheWholeHost) {
    TcpStateLoad load;
    load.established = 3;
    load.close_wait = 2;
    load.unconnected = 1;
    HeldChild child;
    ASSERT_TRUE(child.start_holding([&] {
        TcpStateCounts made;
        return open_tcp_state_load(load, &made);
    }));
    const std::string tcp = "[.kinds | to_entries[] | select(.key | test(\"^(MP)?TCP\")) | .value] "
                            "| add // 0";
    for (const char* scan : both_scans) {
        SCOPED_TRACE(scan);
        const RunResult run = census(scan, {"--kinds", "--states", "--json"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(
            jq(run.out, "[.rows[] | select(([.states[]] | add // 0) != (" + tcp + "))] | tojson"),
            "[]\n");
        EXPECT_EQ(jq(run.out, ".rows[] | select(.pid == " + std::to_string(child.pid) +
                                  ") | .states | tojson"),
                  "{\"ESTAB\":6,\"UNCONN\":1,\"CLOSE-WAIT\":2,\"LISTEN\":1}\n");
    }
}

TEST(CensusStates, EveryRoundOfAWatchSplitsTheStates) {
    TcpStateLoad load;
    load.established = 1;
    HeldChild child;
    ASSERT_TRUE(child.start_holding([&] {
        TcpStateCounts made;
        return name_and_open("watched-states", load, &made);
    }));
    const RunResult run = run_fdcensus(
        with_every_row({"--watch", "0.1", "--rounds", "2", "--states", "--json"}), console_env());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> rounds = split_lines(run.out);
    ASSERT_EQ(rounds.size(), 2u) << run.out;
    for (const std::string& round : rounds)
        EXPECT_EQ(jq(round, ".rows[] | select(.pid == " + std::to_string(child.pid) +
                                ") | [.states, .close_wait_warn] | tojson"),
                  "[{\"ESTAB\":2,\"LISTEN\":1},false]\n");
}
