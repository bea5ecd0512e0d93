// The census's detail words through the real binary against real processes:
// --kinds (each socket's protocol from the kernel), --limits (descriptors
// and the soft limit, flagged near it), the note on processes an ordinary
// user could not read, a process whose main thread has exited, and the
// detail words in any order.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/report/census_notes.h"
#include "app/report/string_printf.h"
#include "tests/support/fake_proc.h"
#include "tests/support/held_child.h"
#include "tests/support/line_checks.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"
#include "tests/support/unprivileged_user.h"

namespace fs = std::filesystem;

namespace {

const ProcessRow* result_row(int pid) {
    for (const ProcessRow& row : census_result().rows)
        if (row.pid == pid) return &row;
    return nullptr;
}

bool ipv6_available() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The mix of the kinds test: 3 TCP, UDP and (where there is IPv6) UDPv6, a
// UNIX stream pair and a UNIX datagram socket, and one netlink socket.
bool open_socket_mix(bool ipv6) {
    int pair[2];
    return prctl(PR_SET_NAME, "kinds-mix") == 0 && open_tcp_trio() &&
           socket(AF_INET, SOCK_DGRAM, 0) >= 0 && (!ipv6 || socket(AF_INET6, SOCK_DGRAM, 0) >= 0) &&
           socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0 && socket(AF_UNIX, SOCK_DGRAM, 0) >= 0 &&
           socket(AF_NETLINK, SOCK_RAW, 0) >= 0;
}

} // namespace

TEST(CensusKinds, RealChildWithAKnownMixIsSplitExactly) {
    const bool ipv6 = ipv6_available();
    HeldChild child;
    ASSERT_TRUE(child.start_holding([ipv6] { return open_socket_mix(ipv6); }));
    const int udp = ipv6 ? 2 : 1;
    const int sockets = 3 + udp + 3 + 1;
    const std::string want = string_printf("%-8d %-22s %8d %7d %7d %7d %7d  %s", child.pid,
                                           "kinds-mix", sockets, 3, udp, 3, 1, "");

    const CensusReport report = run_census(with_every_row({"--kinds"}));
    EXPECT_EQ(census_row_of(report.out_lines, child.pid), want);
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    const RunResult run = run_fdcensus(with_every_row({"--kinds"}), options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(census_row_of(split_lines(run.out), child.pid), want);

    // The kernel's own names are kept, each under the kind of its column.
    const ProcessRow* row = result_row(child.pid);
    ASSERT_NE(row, nullptr);
    const ProtocolCounts* protocols = row_protocols(census_result(), *row);
    ASSERT_NE(protocols, nullptr);
    std::map<std::string, int> names;
    int by_kind[socket_kind_count] = {};
    for (int i = 0; i < protocols->used; ++i) {
        names[protocols->slots[i].name] += protocols->slots[i].count;
        by_kind[socket_kind_of(protocols->slots[i].name)] += protocols->slots[i].count;
    }
    EXPECT_EQ(names["TCP"], 3) << testing::PrintToString(names);
    EXPECT_EQ(names["UDP"], 1) << testing::PrintToString(names);
    if (ipv6) {
        EXPECT_EQ(names["UDPv6"], 1) << testing::PrintToString(names);
    }
    EXPECT_EQ(names["NETLINK"], 1) << testing::PrintToString(names);
    EXPECT_EQ(protocols->unlisted, 0);
    for (int kind = 0; kind < socket_kind_count; ++kind) EXPECT_EQ(by_kind[kind], row->kinds[kind]);
}

namespace {

// A child holding `sockets` sockets and exactly `total` descriptors in all,
// with its soft descriptor limit at `limit`.
bool hold_descriptors(const char* name, int limit, int total, int sockets) {
    rlimit current{};
    if (prctl(PR_SET_NAME, name) != 0 || getrlimit(RLIMIT_NOFILE, &current) != 0) return false;
    current.rlim_cur = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_NOFILE, &current) != 0) return false;
    for (int i = 0; i < sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    }
    while (open_descriptor_count() < total)
        if (open("/dev/null", O_RDONLY) < 0) return false;
    return open_descriptor_count() == total;
}

} // namespace

TEST(CensusLimits, RealChildNearItsSoftLimitIsFlagged) {
    HeldChild near, below;
    ASSERT_TRUE(near.start_holding([] { return hold_descriptors("fd-near", 64, 60, 10); }));
    ASSERT_TRUE(below.start_holding([] { return hold_descriptors("fd-below", 64, 50, 10); }));
    const auto line = [](const HeldChild& child, const char* name, int fds, const char* flag) {
        return string_printf("%-8d %-22s %8d %8d %8s  %s", child.pid, name, 10, fds, "64", flag);
    };
    struct Case {
        std::vector<std::string> words;
        std::string near_row, below_row;
    };
    const Case cases[] = {
        {with_every_row({"--limits"}), line(near, "fd-near", 60, "WARN fd limit"),
         line(below, "fd-below", 50, "")},
        {with_every_row({"--warn", "10", "--limits"}),
         line(near, "fd-near", 60, "WARN socket hog, fd limit"),
         line(below, "fd-below", 50, "WARN socket hog")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const CensusReport report = run_census(c.words);
        EXPECT_EQ(report.out_lines.front(),
                  "PID      PROCESS                 SOCKETS      FDS    LIMIT  FLAG");
        EXPECT_EQ(census_row_of(report.out_lines, near.pid), c.near_row);
        EXPECT_EQ(census_row_of(report.out_lines, below.pid), c.below_row);
    }
    // Without --limits no row is ever flagged for its limit.
    const CensusReport plain = run_census(every_row);
    EXPECT_EQ(census_row_of(plain.out_lines, near.pid),
              string_printf("%-8d %-22s %8d  ", near.pid, "fd-near", 10));
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    const RunResult run = run_fdcensus(with_every_row({"--limits"}), options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(census_row_of(split_lines(run.out), near.pid), cases[0].near_row);
}

namespace {

struct ReportLines {
    std::vector<std::string> out, err;
};

struct NamespaceRun {
    int status = -1;
    std::string out, err;
};

constexpr int no_namespace_status = 77;

// Drops to uid and gid `id`; a child that cannot ends at once.
void drop_to(uid_t id) {
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(90);
    // A process that changed its ids is not dumpable, so its owner could
    // not read its descriptors; an ordinary user's processes are.
    if (prctl(PR_SET_DUMPABLE, 1) != 0) _exit(91);
}

pid_t fork_holder(const char* name, int sockets, int ready_fd, int release_fd, bool drop,
                  uid_t id) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only its two pipe ends stay open, so the release and the census's
    // output pipes end when their other holders close them.
    close_inherited(ready_fd, release_fd);
    if (drop) drop_to(id);
    prctl(PR_SET_NAME, name);
    if (!make_socket_pairs(sockets)) _exit(92);
    report_ready(ready_fd);
    wait_for_release(release_fd);
    _exit(0);
}

// pid 1 of the new namespace: starts the holders, then the census as `id`
// with its output on out_fd and err_fd, and ends with the census's status.
[[noreturn]] void namespace_init(int root_holders, uid_t id, int out_fd, int err_fd) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(no_namespace_status);
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) _exit(93);
    for (int i = 0; i < root_holders; ++i)
        fork_holder("root-holder", 4, ready[1], release[0], false, id);
    fork_holder("nobody-holder", 6, ready[1], release[0], true, id);
    for (int i = 0; i <= root_holders; ++i) {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) _exit(94);
    }
    const pid_t census = fork();
    if (census == 0) {
        drop_to(id);
        if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(95);
        unsetenv("DISPLAY");
        execl(FDCENSUS_BINARY, FDCENSUS_BINARY, "--top", "100", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    int status = 0;
    waitpid(census, &status, 0);
    close(release[1]);
    while (wait(nullptr) > 0) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 96);
}

// The binary run as `id` in a pid and mount namespace of its own, whose
// /proc shows pid 1 and `root_holders` processes of root that hold sockets,
// one process of `id` that holds 6, and the census itself.
bool census_in_own_pid_namespace(int root_holders, uid_t id, NamespaceRun& run) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    const pid_t outer = fork();
    if (outer < 0) return false;
    if (outer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(no_namespace_status);
        const pid_t init = fork();
        if (init == 0) namespace_init(root_holders, id, out[1], err[1]);
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 97);
    }
    close(out[1]);
    close(err[1]);
    // The census writes little; its standard output is read first, then its errors.
    run.out = read_to_end(out[0]);
    run.err = read_to_end(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(outer, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run.status != no_namespace_status;
}

// Processes whose descriptor directory or links this process is refused.
int refused_processes() {
    int refused = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::error_code error;
        fs::directory_iterator fds(entry.path() / "fd", error);
        if (error) {
            refused += error.value() == EACCES || error.value() == EPERM;
            continue;
        }
        for (const auto& fd : fds) {
            char link[256];
            if (readlink(fd.path().c_str(), link, sizeof link) < 0 &&
                (errno == EACCES || errno == EPERM)) {
                ++refused;
                break;
            }
        }
    }
    return refused;
}

// Runs the binary as this process's user beside a child of its own that
// holds sockets: "" when the note names the processes this user is refused
// (counted before and after the run, until the two counts agree) and the
// child is listed; else what went wrong.
std::string census_as_this_user_matches_its_own_count() {
    SocketChild mine;
    if (!mine.start(8)) return "no child holding sockets";
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int before = refused_processes();
        const RunResult result = run_fdcensus(every_row, options);
        if (refused_processes() != before) continue;
        if (result.exit_code != 0) return "status " + std::to_string(result.exit_code);
        const std::string want = before > 0 ? unreadable_note(before) + "\n" : "";
        if (result.err != want) return "stderr '" + result.err + "', want '" + want + "'";
        if (census_row_of(split_lines(result.out), mine.pid).empty()) return "own child not listed";
        return "";
    }
    return "the host's processes kept changing";
}

} // namespace

// As an ordinary user the census covers that user's processes and says how
// many others it could not read. As root the test builds the whole scene in
// a pid namespace of its own, so the count is exact; where it cannot have
// one, and for a test run by an ordinary user, it compares with its own count
// of refused processes, taken before and after the run.
TEST(CensusUnreadable, OrdinaryUserIsToldWhatItCouldNotSee) {
    const uid_t id = unprivileged_id();
    NamespaceRun run;
    if (geteuid() == 0 && census_in_own_pid_namespace(1, id, run)) {
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = split_lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(line_fields(lines[1]).at(1), "nobody-holder");
        EXPECT_EQ(line_fields(lines[1]).at(2), "6");
        EXPECT_EQ(lines[2], "1 processes hold sockets; top 1 hold 6 of them.");
        EXPECT_EQ(run.err, "fdcensus: 2 processes could not be read (permission denied); their "
                           "sockets are not counted\n");
        NamespaceRun alone;
        ASSERT_TRUE(census_in_own_pid_namespace(0, id, alone));
        EXPECT_EQ(alone.err, "fdcensus: 1 process could not be read (permission denied); its "
                             "sockets are not counted\n");
        return;
    }
    if (geteuid() != 0) {
        const std::string failure = census_as_this_user_matches_its_own_count();
        EXPECT_EQ(failure, "");
        return;
    }
    // Root without a pid namespace: a child drops to the ordinary user.
    int verdict[2];
    ASSERT_EQ(pipe(verdict), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(verdict[0]);
        drop_to(id);
        const std::string failure = census_as_this_user_matches_its_own_count();
        _exit(write(verdict[1], failure.data(), failure.size()) ==
                      static_cast<ssize_t>(failure.size())
                  ? 0
                  : 1);
    }
    close(verdict[1]);
    const std::string failure = read_to_end(verdict[0]);
    close(verdict[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace {

constexpr int thread_sockets = 120;

// The main thread leaves with pthread_exit; the other one holds the sockets
// and reports ready once the main thread is a zombie.
void* hold_after_main_exits(void* pipes) {
    const int* fds = static_cast<const int*>(pipes);
    for (int i = 0; i < thread_sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    const std::string status = "/proc/" + std::to_string(getpid()) + "/status";
    for (int wait = 0; wait < 3000; ++wait) {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) {
                report_ready(fds[0]);
                wait_for_release(fds[1]);
                _exit(0);
            }
        usleep(10000);
    }
    _exit(5);
}

int leader_pipes[2]; // ready, release

void start_thread_and_leave() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, hold_after_main_exits, leader_pipes) != 0) _exit(6);
    pthread_exit(nullptr);
}

} // namespace

TEST(CensusThreads, ProcessWhoseMainThreadExitedIsCountedThroughAThread) {
    HeldChild child;
    ASSERT_TRUE(child.start([](int ready_fd, int release_fd) {
        prctl(PR_SET_NAME, "leaderless");
        leader_pipes[0] = ready_fd;
        leader_pipes[1] = release_fd;
        // pthread_exit unwinds the calling thread's stack, and this one runs
        // inside the test's frames, whose catch-all handler would stop it:
        // the main thread leaves from a stack of its own instead.
        static char stack[256 * 1024];
        static ucontext_t leader;
        if (getcontext(&leader) != 0) _exit(7);
        leader.uc_stack.ss_sp = stack;
        leader.uc_stack.ss_size = sizeof stack;
        leader.uc_link = nullptr;
        makecontext(&leader, start_thread_and_leave, 0);
        setcontext(&leader);
        _exit(8);
    }));
    const std::string want = string_printf("%-8d %-22s %8d  %s", child.pid, "leaderless",
                                           thread_sockets, "WARN socket hog");
    EXPECT_EQ(census_row_of(run_census(every_row).out_lines, child.pid), want);
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    const RunResult run = run_fdcensus(with_every_row({"--kinds", "--limits"}), options);
    const std::string row = census_row_of(split_lines(run.out), child.pid);
    const std::vector<std::string> fields = line_fields(row);
    ASSERT_GE(fields.size(), 9u) << row;
    EXPECT_EQ(fields[2], "120");
    EXPECT_EQ(fields[5], "120"); // UNIX
}

TEST(CensusWords, DetailWordsCombineInAnyOrderAndOnlyWhole) {
    TempDir temp;
    add_fake_process(temp.path, "21", "web\n", fake_sockets(4));
    const std::string kinds_limits_header =
        "PID      PROCESS                 SOCKETS     TCP     UDP"
        "    UNIX   OTHER      FDS    LIMIT  FLAG";
    const std::vector<std::vector<std::string>> same = {
        {"--kinds", "--limits"},
        {"--limits", "--kinds", "--kinds"},
        {"--top", "3", "--limits", "--warn", "100", "--kinds"},
        {"--kinds", "--selftest", "--limits"},
    };
    for (const auto& words : same) {
        SCOPED_TRACE(testing::PrintToString(words));
        const CensusReport report = run_census(words, temp.path.c_str());
        ASSERT_GE(report.out_lines.size(), 3u);
        EXPECT_EQ(report.out_lines[0], kinds_limits_header);
        EXPECT_EQ(report.out_lines[1], "21       web                           4       0       0 "
                                       "      0       4        4        -  ");
        EXPECT_EQ(report.exit_code, 0);
    }
    for (const char* word : {"--kinds=1", "--limits=", "--kind"}) {
        SCOPED_TRACE(word);
        const CensusReport report = run_census({word}, temp.path.c_str());
        expect_lines(report.err_lines, {std::string("fdcensus: unknown option ") + word});
        EXPECT_EQ(report.exit_code, 2);
    }
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    const RunResult logic =
        run_fdcensus({"--logic", "run", "--limits", "--kinds", "--top", "1"}, options);
    EXPECT_EQ(logic.exit_code, 0);
    EXPECT_EQ(split_lines(logic.out).front(), kinds_limits_header);
    const RunResult whole = run_fdcensus({"--kinds=1"}, options);
    EXPECT_EQ(whole.exit_code, 2);
    EXPECT_EQ(whole.err.rfind("error: unknown option --kinds=1\n", 0), 0u) << whole.err;
}
