// Protocol socket totals: the /proc/net table scan over fake trees, and stop
// requests that end a count between two reads.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/stop_requests.h"
#include "tests/app/totals/totals_paths.h"
#include "tests/support/run.h"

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

} // namespace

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

namespace {

// stop requests

int asks_before_stop = 0;
int asks = 0;

// Says stop from its asks_before_stop-th call on.
bool stop_at_ask() {
    return ++asks >= asks_before_stop;
}

} // namespace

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
