// Protocol socket totals over fake /proc/net tables in a temp dir, and over
// the kernel's own tables with a child that holds known sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/proto_totals.h"
#include "tests/support/run.h"

namespace {

const std::string tcp_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
const std::string tcp_entry =
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4242 1 0000000000000000 100 0 0 10 0\n";

std::string table(int entries) {
    std::string text = tcp_header;
    for (int i = 0; i < entries; ++i) text += tcp_entry;
    return text;
}

TEST(SocketTotals, CountsLinesAfterTheHeaderOfEachTable) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files; // below net/, missing when absent
        std::vector<std::string> totals;
    } cases[] = {
        {"all four missing", {}, {"0", "0"}},
        {"tcp missing, tcp6 with 5", {{"tcp6", table(5)}}, {"5", "0"}},
        {"headers only",
         {{"tcp", table(0)}, {"tcp6", table(0)}, {"udp", table(0)}, {"udp6", table(0)}},
         {"0", "0"}},
        {"empty files", {{"tcp", ""}, {"udp6", ""}}, {"0", "0"}},
        {"both families summed",
         {{"tcp", table(2)}, {"tcp6", table(3)}, {"udp", table(1)}, {"udp6", table(10)}},
         {"5", "11"}},
        {"last line without newline",
         {{"udp", table(3).substr(0, table(3).size() - 1)}},
         {"0", "3"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir root;
        ASSERT_EQ(mkdir((root.path + "/net").c_str(), 0755), 0);
        for (const auto& [name, text] : row.files) write_file(root.path + "/net/" + name, text);
        EXPECT_EQ(sample_socket_totals(root.path.c_str()), row.totals);
    }
}

// What the child reports once its sockets are open.
struct ChildSockets {
    int own_namespace = 0; // 1 when it runs in a network namespace of its own
    int tcp = 0;
    int udp = 0;
};

// One bound socket of the given kind, IPv6 when asked and available, else IPv4.
bool open_bound_socket(int type, bool ipv6) {
    if (ipv6) {
        int fd = socket(AF_INET6, type, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (type != SOCK_STREAM || listen(fd, 1) == 0))
            return true;
        if (fd >= 0) close(fd);
    }
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           (type != SOCK_STREAM || listen(fd, 1) == 0);
}

// The child holds 3 listening TCP and 40 bound UDP sockets, half of them
// IPv6 where the kernel has it, until the parent closes the pipe. In a
// network namespace of its own (when the test may create one) the totals are
// exact; otherwise they grow by at least that many over the machine's own.
TEST(SocketTotals, RealTablesListAChildsSockets) {
    std::vector<std::string> before = sample_socket_totals();
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        ChildSockets held;
        held.own_namespace = unshare(CLONE_NEWNET) == 0;
        for (int i = 0; i < 3; ++i) held.tcp += open_bound_socket(SOCK_STREAM, i == 0);
        for (int i = 0; i < 40; ++i) held.udp += open_bound_socket(SOCK_DGRAM, i % 2 == 1);
        if (write(ready[1], &held, sizeof held) != sizeof held) _exit(1);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    ChildSockets held;
    ASSERT_EQ(read(ready[0], &held, sizeof held), ssize_t(sizeof held));
    EXPECT_EQ(held.tcp, 3);
    EXPECT_EQ(held.udp, 40);
    std::string child_root = "/proc/" + std::to_string(child);
    std::vector<std::string> totals = sample_socket_totals(child_root.c_str());
    close(release[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(totals.size(), 2u);
    if (held.own_namespace) {
        EXPECT_EQ(totals, (std::vector<std::string>{"3", "40"}));
    } else {
        EXPECT_GE(std::stoull(totals[0]), std::stoull(before[0]) + 3);
        EXPECT_GE(std::stoull(totals[1]), std::stoull(before[1]) + 40);
    }
}

} // namespace
