// --catch against the real binary and real children refused between two
// rounds, each steered right after a round is printed, two seconds before
// the next is due: a child at a descriptor limit of 32 in the table, JSON
// and Prometheus; a child refused and gone before its round; local ports
// spent in a network namespace of its own; an unprivileged user; and the
// program gone from the kernel however the watch ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bpf_objects.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_proc.h"
#include "tests/support/gui_process.h"
#include "tests/support/netns_setup.h"
#include "tests/support/refused_child.h"
#include "tests/support/run.h"
#include "tests/support/steered_child.h"
#include "tests/support/x_client.h"

namespace {

constexpr int watch_rounds = 3;

// How a format's rounds are told apart, and what one round says of a pid.
struct Format {
    const char* name;
    std::vector<std::string> words;
    const char* marker; // once per round, in the one write of the round
    // What a round (its whole text) says of pid's refused calls.
    std::function<std::string(const std::string& round, int pid)> of_pid;
    std::vector<std::string> want; // per round
};

std::vector<std::string> rounds_by(const std::string& out, const std::string& marker) {
    std::vector<std::string> rounds;
    std::size_t at = out.find(marker);
    while (at != std::string::npos) {
        const std::size_t next = out.find(marker, at + marker.size());
        rounds.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return rounds;
}

std::size_t count_of(const std::string& text, const std::string& marker) {
    return rounds_by(text, marker).size();
}

// The table: the row's FAILS and flag, or "absent".
std::string table_fails(const std::string& round, int pid) {
    const std::vector<std::string> fields = line_fields(census_row_of(split_lines(round), pid));
    if (fields.size() < 6) return "absent";
    std::string said = fields[5];
    for (std::size_t i = 6; i < fields.size(); ++i) said += " " + fields[i];
    return said;
}

std::string json_fails(const std::string& round, int pid) {
    std::string said =
        jq(round, ".rows[] | select(.pid == " + std::to_string(pid) + ") | .fails | tojson");
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return said.empty() ? "absent" : said;
}

// Prometheus: the EMFILE sample of pid, or "none".
std::string prometheus_fails(const std::string& round, int pid) {
    const std::string stem = "fdcensus_refused_calls_total{pid=\"" + std::to_string(pid) + "\",";
    for (const std::string& line : split_lines(round))
        if (line.rfind(stem, 0) == 0 && line.find(",errno=\"EMFILE\"} ") != std::string::npos)
            return line.substr(line.rfind(' ') + 1);
    return "none";
}

const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"table", {}, "PID      PROCESS", table_fails, {"0", "5 WARN hit fd limit", "0"}},
        {"json", {"--json"}, "{\"version\":", json_fails, {"{}", "{\"EMFILE\":5}", "{}"}},
        // A counter since the watch began: no sample before the first call.
        {"prometheus",
         {"--prometheus"},
         "# HELP fdcensus_processes_with_sockets",
         prometheus_fails,
         {"none", "5", "5"}},
    };
    return all;
}

// A child at RLIMIT_NOFILE 32 that opened sockets until the first EMFILE;
// each make_calls(n) is n more sockets, the refused ones its answer.
bool start_at_the_limit(SteeredCallsChild& child) {
    const auto fill = [] {
        const rlimit limit{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        while (socket(AF_INET, SOCK_STREAM, 0) >= 0) {
        }
        return errno == EMFILE;
    };
    const auto refuse = [](int n) {
        int refused = 0;
        for (int i = 0; i < n; ++i)
            if (socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EMFILE) ++refused;
        return refused;
    };
    return child.start(fill, refuse);
}

// In a network namespace of its own with four local ports and a listener
// on loopback; each make_calls(n) connects, keeping every connection,
// until n connects were refused for want of a port: n, or -1 when one went
// through after a refusal or failed otherwise.
constexpr char four_ports[] = "40000 40003";

sockaddr_in loopback_listener_address() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool start_out_of_ports(SteeredCallsChild& child) {
    const auto setup = [] {
        if (unshare(CLONE_NEWNET) != 0 || !bring_loopback_up() ||
            !narrow_local_port_range(four_ports))
            return false;
        const sockaddr_in address = loopback_listener_address();
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        return listener >= 0 &&
               bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               listen(listener, 64) == 0;
    };
    const auto connect_until_refused = [](int n) {
        const sockaddr_in address = loopback_listener_address();
        int refused = 0;
        for (int made = 0; refused < n && made < n + 64; ++made) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                if (refused > 0) return -1;
                continue;
            }
            if (errno != EADDRNOTAVAIL) return -1;
            close(fd);
            ++refused;
        }
        return refused;
    };
    return child.start(setup, connect_until_refused);
}

// Waits until the watch printed `rounds` rounds of its format.
bool wait_for_rounds(const GuiProcess& watch, const std::string& marker, std::size_t rounds) {
    return watch.wait_for(
        [&](const std::string& out, const std::string&) { return count_of(out, marker) >= rounds; },
        60000);
}

std::vector<std::string> also_failing_lines(const std::string& round) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(round))
        if (line.rfind("also failing: ", 0) == 0) lines.push_back(line);
    return lines;
}

// The calls of an also failing line: "also failing: PID NAME, N calls refused (...)".
long calls_of(const std::string& line) {
    return std::atol(line.c_str() + line.rfind(", ") + 2);
}

const std::vector<std::string> a_catching_watch = {"--watch", "2", "--catch", "--top", "1000000"};

} // namespace

// The child is refused five sockets between rounds 1 and 2: FAILS 5 and
// the flag in round 2 only, the same in JSON, and a counter that keeps 5.
TEST(CatchWatch, CountsTheCallsRefusedDuringARoundInEveryFormat) {
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        SteeredCallsChild child;
        ASSERT_TRUE(start_at_the_limit(child));
        std::vector<std::string> words = {FDCENSUS_BINARY, "--verbose", "--rounds",
                                          std::to_string(watch_rounds)};
        words.insert(words.end(), a_catching_watch.begin(), a_catching_watch.end());
        words.insert(words.end(), format.words.begin(), format.words.end());
        GuiProcess watch;
        ASSERT_TRUE(start_gui_process(watch, words, {}));
        ASSERT_TRUE(wait_for_rounds(watch, format.marker, 1)) << watch.out() << watch.err();
        ASSERT_EQ(child.make_calls(5), 5);
        ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

        const std::vector<std::string> rounds = rounds_by(watch.out(), format.marker);
        ASSERT_EQ(rounds.size(), static_cast<std::size_t>(watch_rounds)) << watch.out();
        for (int i = 0; i < watch_rounds; ++i)
            EXPECT_EQ(format.of_pid(rounds[i], child.pid), format.want[i]) << "round " << i + 1;
        const std::string hooks = try_function_exit("alloc_fd") == 0
                                      ? "function exits (alloc_fd, alloc_empty_file, "
                                        "__inet_hash_connect, __inet_bind, __inet6_bind)"
                                      : "system call exits (raw_syscalls:sys_exit)";
        EXPECT_NE(watch.err().find("fdcensus: catch: " + hooks + "\n"), std::string::npos)
            << watch.err();
        if (std::string(format.name) == "prometheus") expect_promtool_accepts(rounds.back());
    }
}

// Refused 40 times and reaped between rounds 1 and 2: listed by the name it
// had, as exited. At most five are listed, most calls first: on a busy host
// five processes refused more may crowd it out.
TEST(CatchWatch, NamesAProcessThatFailedAndExitedBeforeItsRound) {
    GuiProcess watch;
    std::vector<std::string> words = {FDCENSUS_BINARY, "--rounds", "2"};
    words.insert(words.end(), a_catching_watch.begin(), a_catching_watch.end());
    ASSERT_TRUE(start_gui_process(watch, words, {}));
    ASSERT_TRUE(watch.wait_for_out("watch: round 1 of 2", 0, 60000)) << watch.err();
    const pid_t gone = refused_and_gone("fdc-brief", 40);
    ASSERT_GT(gone, 0) << "the child was not refused";
    ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

    const std::vector<std::string> rounds = rounds_by(watch.out(), "PID      PROCESS");
    ASSERT_EQ(rounds.size(), 2u) << watch.out();
    EXPECT_TRUE(also_failing_lines(rounds[0]).empty() ||
                also_failing_lines(rounds[0]).back().find("fdc-brief") == std::string::npos);
    const std::vector<std::string> listed = also_failing_lines(rounds[1]);
    ASSERT_LE(listed.size(), 5u);
    const std::string want =
        "also failing: " + std::to_string(gone) + " fdc-brief (exited), 40 calls refused (EMFILE)";
    bool found = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        found |= listed[i] == want;
        if (i > 0) {
            EXPECT_GE(calls_of(listed[i - 1]), calls_of(listed[i])) << rounds[1];
        }
    }
    if (!found) {
        EXPECT_EQ(listed.size(), 5u) << rounds[1];
        EXPECT_GE(listed.empty() ? 0 : calls_of(listed.back()), 40) << rounds[1];
    }
    // The summary comes after them.
    const std::size_t summary = rounds[1].find(" processes hold sockets; ");
    EXPECT_TRUE(listed.empty() || rounds[1].find(listed.back()) < summary);
}

// Four local ports, a listener, and seven connects refused between rounds.
TEST(CatchWatch, NamesAProcessOutOfLocalPortsWithTheExactCount) {
    SteeredCallsChild child;
    ASSERT_TRUE(start_out_of_ports(child)) << "needs root for a network namespace";
    GuiProcess watch;
    std::vector<std::string> words = {FDCENSUS_BINARY, "--rounds", "2"};
    words.insert(words.end(), a_catching_watch.begin(), a_catching_watch.end());
    ASSERT_TRUE(start_gui_process(watch, words, {}));
    ASSERT_TRUE(watch.wait_for_out("watch: round 1 of 2", 0, 60000)) << watch.err();
    ASSERT_EQ(child.make_calls(7), 7);
    ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

    const std::vector<std::string> rounds = rounds_by(watch.out(), "PID      PROCESS");
    ASSERT_EQ(rounds.size(), 2u) << watch.out();
    EXPECT_EQ(table_fails(rounds[0], child.pid), "0");
    // The listener and the four connections the ports allowed.
    const std::vector<std::string> fields =
        line_fields(census_row_of(split_lines(rounds[1]), child.pid));
    ASSERT_GE(fields.size(), 6u) << rounds[1];
    EXPECT_EQ(fields[2], "5");
    EXPECT_EQ(table_fails(rounds[1], child.pid), "7 WARN out of ports");
}

TEST(CatchWatch, AnUnprivilegedUserIsToldWhyAndGetsNoRound) {
    ASSERT_EQ(geteuid(), 0U) << "needs root to become nobody";
    const RunResult run =
        run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", FDCENSUS_BINARY,
                     "--watch", "1", "--catch"},
                    console_env());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fdcensus: cannot catch failures: no privilege (needs root, or CAP_BPF "
                       "and CAP_PERFMON)\n");
}

// The watch holds the program, its maps and its link while it runs, the
// same ones from round to round; each way it ends leaves none of them in
// the kernel. A watch without --catch holds none.
TEST(CatchWatch, LeavesNoProgramLoadedHoweverTheWatchEnds) {
    struct Ending {
        const char* name;
        int signal; // 0: a round that cannot be written ends it, status 1
        int status;
    };
    const Ending endings[] = {{"SIGTERM", SIGTERM, 0},
                              {"SIGINT", SIGINT, 0},
                              {"SIGHUP", SIGHUP, 128 + SIGHUP},
                              {"a lost round", 0, 1}};
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        TempDir temp;
        const std::string dir = temp.path + "/out";
        std::filesystem::create_directory(dir);
        const std::string file = dir + "/census.txt";
        std::vector<std::string> words = {FDCENSUS_BINARY, "--watch", "0.2",   "--catch",
                                          "--scan",        "proc",    "--top", "3"};
        if (ending.signal == 0) words.insert(words.end(), {"--output", file});
        GuiProcess watch;
        ASSERT_TRUE(start_gui_process(watch, words, {}));
        if (ending.signal == 0)
            ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); }, 60000));
        else
            ASSERT_TRUE(watch.wait_for_out("watch: round 1, ", 0, 60000)) << watch.err();
        const BpfObjectIds ids = bpf_objects_held(watch.pid);
        ASSERT_GE(ids.programs.size(), 1u);
        ASSERT_GE(ids.maps.size(), 3u);
        ASSERT_GE(ids.links.size(), 1u);
        if (ending.signal != 0) {
            // Loaded once for the whole watch: later rounds hold the same objects.
            ASSERT_TRUE(watch.wait_for_out("watch: round 3, ", 0, 60000)) << watch.err();
            const BpfObjectIds later = bpf_objects_held(watch.pid);
            EXPECT_EQ(later.programs, ids.programs);
            EXPECT_EQ(later.maps, ids.maps);
            EXPECT_EQ(later.links, ids.links);
            ASSERT_EQ(kill(watch.pid, ending.signal), 0);
        } else {
            std::filesystem::remove_all(dir);
        }
        EXPECT_EQ(watch.wait_exit(60000), ending.status) << watch.err();
        EXPECT_TRUE(wait_until_bpf_objects_gone(ids)) << bpf_objects_alive(ids) << " left";
    }

    GuiProcess plain;
    ASSERT_TRUE(
        start_gui_process(plain, {FDCENSUS_BINARY, "--watch", "0.2", "--scan", "proc"}, {}));
    ASSERT_TRUE(plain.wait_for_out("watch: round 2, ", 0, 60000)) << plain.err();
    const BpfObjectIds none = bpf_objects_held(plain.pid);
    EXPECT_TRUE(none.programs.empty() && none.maps.empty() && none.links.empty());
}
