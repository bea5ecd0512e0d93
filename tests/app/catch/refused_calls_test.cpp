// Catching refused calls on real children: a child at a descriptor limit of
// 32 refused by each kind of call that takes a descriptor, a child that is
// gone before the read, local ports spent and foreign addresses in a network
// namespace of its own, more failing processes than the table holds, a
// catcher in a child pid namespace, an unprivileged loader, and the program
// going with the process that loaded it. The counting tests run with the
// best hooks (function exits where the kernel takes them) and again with
// the system call exits. Needs root. Built only with catching (FDC_CATCH).
#ifdef FDC_CATCH_BUILT

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/catch/bpf/catch_loader.h"
#include "app/catch/refused_calls.h"
#include "tests/support/bpf_objects.h"
#include "tests/support/first_process.h"
#include "tests/support/held_child.h"
#include "tests/support/netns_setup.h"
#include "tests/support/refused_child.h"
#include "tests/support/run.h"
#include "tests/support/test_netns.h"

namespace {

using Refused = std::array<std::uint64_t, refusal_causes>;

constexpr int refused_after_the_first = 4; // calls each child makes once refused

// A catcher opened for a test, or the reason it was not.
struct OpenCatcher {
    RefusalCatcher catcher;
    CatchStatus status = catch_failed;
    std::string reason;

    explicit OpenCatcher(CatchHooks hooks) {
        status = open_refusal_catcher(catcher, hooks, &reason);
    }
};

#define OPEN_CATCHER(open, hooks)                                                                  \
    OpenCatcher open(hooks);                                                                       \
    ASSERT_EQ((open).status, catch_ok) << "cannot catch: " << (open).reason

RefusalCounts read_counts(const RefusalCatcher& catcher) {
    RefusalCounts counts;
    EXPECT_EQ(read_refused_calls(catcher, counts), catch_ok);
    return counts;
}

std::vector<RefusedProcess> entries_of(const RefusalCounts& counts, pid_t pid) {
    std::vector<RefusedProcess> found;
    for (const RefusedProcess& process : counts.processes)
        if (process.pid == pid) found.push_back(process);
    return found;
}

Refused refused_of(const RefusedProcess& process) {
    Refused refused{};
    std::copy(std::begin(process.refused), std::end(process.refused), refused.begin());
    return refused;
}

Refused only(RefusalCause cause, std::uint64_t count) {
    Refused refused{};
    refused[cause] = count;
    return refused;
}

// The one entry of pid, named name, with exactly these counts.
void expect_counted(const RefusalCounts& counts, pid_t pid, const char* name, const Refused& want) {
    SCOPED_TRACE(std::string(name) + ", pid " + std::to_string(pid));
    const std::vector<RefusedProcess> found = entries_of(counts, pid);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_STREQ(found[0].name, name);
    EXPECT_EQ(refused_of(found[0]), want);
}

// /proc/PID/stat's starttime (clock ticks since boot), or -1.
long long start_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::size_t at = name_end + 2;
    for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
    return std::stoll(stat.substr(at));
}

// descriptors

// One kind of call that takes a descriptor, made by a child at its limit.
struct DescriptorCall {
    const char* name;                    // the child's comm
    std::function<bool()> before;        // runs before the table fills (may be empty)
    std::function<bool(int last)> after; // runs once it is full, given its last descriptor
    std::function<int(int& error)> call;
};

int accept_listener = -1; // a child's own, for the accept row

int with_errno(int result, int& error) {
    error = result < 0 ? errno : 0;
    return result;
}

// A thread named fdc-worker makes a socket; its errno into *error, and a
// result that is not null when it was refused. A plain pthread: the
// sanitizers check a std::thread's virtual call through a pipe, which a full
// table refuses them.
void* socket_in_a_worker(void* error) {
    (void)pthread_setname_np(pthread_self(), "fdc-worker");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    *static_cast<int*>(error) = fd < 0 ? errno : 0;
    return fd < 0 ? error : nullptr;
}

// A listening UNIX socket with one connection waiting to be accepted.
bool connection_waiting() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "fdc-catch-accept-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size()); // abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    accept_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return accept_listener >= 0 && client >= 0 &&
           bind(accept_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
           listen(accept_listener, 4) == 0 &&
           connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

const std::vector<DescriptorCall>& descriptor_calls() {
    static const std::vector<DescriptorCall> calls = {
        {"fdc-socket",
         {},
         {},
         [](int& error) { return with_errno(socket(AF_INET, SOCK_STREAM, 0), error); }},
        {"fdc-open",
         {},
         {},
         [](int& error) { return with_errno(open("/dev/null", O_RDONLY | O_CLOEXEC), error); }},
        // Both pipe files are made before the descriptors are asked for.
        {"fdc-pipe",
         {},
         {},
         [](int& error) {
             int ends[2];
             return with_errno(pipe2(ends, O_CLOEXEC), error);
         }},
        {"fdc-dupfd",
         {},
         {},
         [](int& error) { return with_errno(fcntl(0, F_DUPFD_CLOEXEC, 0), error); }},
        {"fdc-accept",
         connection_waiting,
         {},
         [](int& error) {
             return with_errno(accept4(accept_listener, nullptr, nullptr, 0), error);
         }},
        // One descriptor free: the first end takes it, the second is refused
        // and the first given back, so each call is refused once.
        {"fdc-socketpair",
         {},
         [](int last) { return close(last) == 0; },
         [](int& error) {
             int pair[2];
             return with_errno(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), error);
         }},
        // Refused in a thread of its own name: counted under the process.
        {"fdc-thread",
         {},
         {},
         [](int& error) {
             pthread_t thread{};
             if (pthread_create(&thread, nullptr, socket_in_a_worker, &error) != 0) return 0;
             void* result = nullptr;
             (void)pthread_join(thread, &result);
             return result == nullptr ? 0 : -1;
         }},
    };
    return calls;
}

// In a child: RLIMIT_NOFILE 32, sockets until the first refusal, then the
// row's calls, every one refused with EMFILE; ready only once they were.
void refuse_at_the_limit(const DescriptorCall& row, int ready, int release) {
    (void)prctl(PR_SET_NAME, row.name);
    if (row.before && !row.before()) _exit(10);
    const rlimit limit{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(11);
    int last = -1;
    for (int fd; (fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;) last = fd;
    if (errno != EMFILE) _exit(12);
    if (row.after && !row.after(last)) _exit(13);
    for (int i = 0; i < refused_after_the_first; ++i) {
        int error = 0;
        if (row.call(error) >= 0 || error != EMFILE) _exit(14);
    }
    report_ready(ready);
    wait_for_release(release);
}

// ports and addresses

constexpr char narrow_range[] = "40000 40003"; // four local ports
constexpr int listening_port = 5000;           // outside them

// What a child in the namespace saw: its pid, and its calls refused with
// the error its row is about (0 when a set-up step failed).
struct RefusedInNetns {
    pid_t pid = 0;
    int refused = 0;
};

// An address on loopback, or a foreign one, of the family, with port.
sockaddr_storage address_of(int family, bool foreign, int port, socklen_t& length) {
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(port));
        (void)inet_pton(AF_INET, foreign ? "192.0.2.1" : "127.0.0.1", &in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        (void)inet_pton(AF_INET6, foreign ? "2001:db8::1" : "::1", &in6->sin6_addr);
        length = sizeof *in6;
    }
    return storage;
}

// Makes `call` until it is refused with `error`, then refused_after_the_first
// more times; the calls refused, or 0 when one was refused otherwise.
int refused_until_spent(int error, const std::function<int()>& call) {
    int refused = 0;
    for (int made = 0; made < 64 && refused <= refused_after_the_first; ++made) {
        if (call() == 0) {
            if (refused > 0) return 0; // a call after the first refusal went through
            continue;
        }
        if (errno != error) return 0;
        ++refused;
    }
    return refused;
}

int new_socket(int family, int type) {
    return socket(family, type | SOCK_CLOEXEC, 0);
}

// Connects to a listener on loopback, keeping every connection, until no
// local port is left.
int connect_past_the_range(int family) {
    socklen_t length = 0;
    const sockaddr_storage listening = address_of(family, false, listening_port, length);
    const int listener = new_socket(family, SOCK_STREAM);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&listening), length) != 0 ||
        listen(listener, 64) != 0)
        return 0;
    return refused_until_spent(EADDRNOTAVAIL, [&] {
        return connect(new_socket(family, SOCK_STREAM),
                       reinterpret_cast<const sockaddr*>(&listening), length);
    });
}

// Binds sockets to port 0, keeping each, until no local port is left.
int bind_past_the_range(int family, int type) {
    socklen_t length = 0;
    const sockaddr_storage any_port = address_of(family, false, 0, length);
    return refused_until_spent(EADDRINUSE, [&] {
        return bind(new_socket(family, type), reinterpret_cast<const sockaddr*>(&any_port), length);
    });
}

int bind_to_a_foreign_address(int family) {
    socklen_t length = 0;
    const sockaddr_storage foreign = address_of(family, true, 0, length);
    return refused_until_spent(EADDRNOTAVAIL, [&] {
        return bind(new_socket(family, SOCK_STREAM), reinterpret_cast<const sockaddr*>(&foreign),
                    length);
    });
}

// An explicit port another socket holds: EADDRINUSE, but not for want of ports.
int bind_to_a_port_in_use() {
    socklen_t length = 0;
    const sockaddr_storage taken = address_of(AF_INET, false, listening_port, length);
    if (bind(new_socket(AF_INET, SOCK_STREAM), reinterpret_cast<const sockaddr*>(&taken), length) !=
        0)
        return 0;
    return refused_until_spent(EADDRINUSE, [&] {
        return bind(new_socket(AF_INET, SOCK_STREAM), reinterpret_cast<const sockaddr*>(&taken),
                    length);
    });
}

struct PortCall {
    const char* name;   // the child's comm
    RefusalCause cause; // what its refused calls count as
    bool counted;       // false: not for want of a port or an address
    std::function<int()> refuse;
};

const std::vector<PortCall>& port_calls() {
    static const std::vector<PortCall> calls = {
        {"fdc-connect4", refusal_eaddrnotavail, true,
         [] { return connect_past_the_range(AF_INET); }},
        {"fdc-connect6", refusal_eaddrnotavail, true,
         [] { return connect_past_the_range(AF_INET6); }},
        {"fdc-bind-tcp", refusal_eaddrinuse, true,
         [] { return bind_past_the_range(AF_INET, SOCK_STREAM); }},
        {"fdc-bind-udp", refusal_eaddrinuse, true,
         [] { return bind_past_the_range(AF_INET, SOCK_DGRAM); }},
        {"fdc-bind-tcp6", refusal_eaddrinuse, true,
         [] { return bind_past_the_range(AF_INET6, SOCK_STREAM); }},
        {"fdc-foreign4", refusal_eaddrnotavail, true,
         [] { return bind_to_a_foreign_address(AF_INET); }},
        {"fdc-foreign6", refusal_eaddrnotavail, true,
         [] { return bind_to_a_foreign_address(AF_INET6); }},
        {"fdc-port-in-use", refusal_eaddrinuse, false, bind_to_a_port_in_use},
    };
    return calls;
}

// the program's end

// How the process that loaded the program ends.
struct Ending {
    const char* name;
    int signal; // 0: it returns and exits without closing the catcher
};

const Ending endings[] = {
    {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGKILL", SIGKILL}, {"exit", 0}};

std::size_t object_count(const BpfObjectIds& ids) {
    return ids.programs.size() + ids.maps.size() + ids.links.size();
}

// The ids in after that are not in before.
BpfObjectIds added(const BpfObjectIds& before, const BpfObjectIds& after) {
    auto minus = [](const std::vector<unsigned>& all, const std::vector<unsigned>& old) {
        std::vector<unsigned> left;
        const std::set<unsigned> known(old.begin(), old.end());
        for (unsigned id : all)
            if (known.count(id) == 0) left.push_back(id);
        return left;
    };
    return {minus(after.programs, before.programs), minus(after.maps, before.maps),
            minus(after.links, before.links)};
}

// A process of its own, refused continuously until released: refusals the
// kernel makes outside a catcher's pid namespace.
bool refuse_until_released(HeldChild& child) {
    return child.start([](int ready, int release) {
        const rlimit none{0, 0};
        if (fcntl(release, F_SETFL, O_NONBLOCK) != 0 || setrlimit(RLIMIT_NOFILE, &none) != 0)
            _exit(10);
        report_ready(ready);
        char byte = 0;
        while (read(release, &byte, 1) < 0 && errno == EAGAIN)
            (void)socket(AF_INET, SOCK_STREAM, 0);
    });
}

// The namespace's pid 1: catches, starts pid 2, which is refused once and
// exits, makes the namespace hand out 2 again, starts the second pid 2,
// which is refused twice, then lists what it caught: "PID NAME EMFILE ENFILE
// EADDRNOTAVAIL EADDRINUSE" per process, then "unseen EMFILE".
int catch_as_first_process(std::string& out) {
    RefusalCatcher catcher;
    if (open_refusal_catcher(catcher) != catch_ok) return 10;
    if (refused_and_gone("fdc-first", 1) != 2) return 11;
    const int last_pid = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (last_pid < 0 || write(last_pid, "1", 1) != 1 || close(last_pid) != 0) return 12;
    if (refused_and_gone("fdc-again", 2) != 2) return 13;
    // The process outside is refused without end, but on a busy host it may
    // not have run since the catcher was loaded: wait until it has been seen.
    RefusalCounts counts;
    for (int reads = 1;; ++reads) {
        if (read_refused_calls(catcher, counts) != catch_ok) return 14;
        if (counts.unseen[refusal_emfile] > 0 || reads == 3000) break;
        usleep(10000);
    }
    for (const RefusedProcess& process : counts.processes) {
        out += std::to_string(process.pid) + " " + process.name;
        for (std::uint64_t count : process.refused) out += " " + std::to_string(count);
        out += "\n";
    }
    out += "unseen " + std::to_string(counts.unseen[refusal_emfile]) + "\n";
    return 0;
}

class RefusedCalls : public ::testing::TestWithParam<CatchHooks> {};

std::string hooks_name(const ::testing::TestParamInfo<CatchHooks>& info) {
    return info.param == catch_hooks_syscall_exits ? "SyscallExits" : "Best";
}

} // namespace

TEST_P(RefusedCalls, CountsEveryCallRefusedADescriptorOnceUnderItsProcess) {
    OPEN_CATCHER(open, GetParam());
    for (const DescriptorCall& row : descriptor_calls()) {
        SCOPED_TRACE(row.name);
        HeldChild child;
        ASSERT_TRUE(child.start([&row](int ready, int release) {
            refuse_at_the_limit(row, ready, release);
        })) << "the child was not refused as it should be";
        const RefusalCounts counts = read_counts(open.catcher);
        // The socket that found the table full, then the row's calls.
        expect_counted(counts, child.pid, row.name,
                       only(refusal_emfile, 1 + refused_after_the_first));
        const std::vector<RefusedProcess> found = entries_of(counts, child.pid);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(static_cast<long long>(found[0].start_ns / (1000000000 / sysconf(_SC_CLK_TCK))),
                  start_ticks(child.pid));
    }
}

TEST_P(RefusedCalls, KeepsAProcessThatExitedWithItsName) {
    OPEN_CATCHER(open, GetParam());
    const pid_t pid = refused_and_gone("fdc-gone", 3);
    ASSERT_GT(pid, 0) << "the child was not refused";
    expect_counted(read_counts(open.catcher), pid, "fdc-gone", only(refusal_emfile, 3));
}

// Each row in a network namespace of its own, with four local ports.
TEST_P(RefusedCalls, CountsCallsRefusedAPortOrAnAddressUnderTheirCause) {
    OPEN_CATCHER(open, GetParam());
    for (const PortCall& row : port_calls()) {
        SCOPED_TRACE(row.name);
        TestNetns netns;
        std::string error;
        ASSERT_TRUE(create_test_netns(netns, &error)) << error;
        RefusedInNetns seen;
        const std::function<RefusedInNetns()> body = [&row] {
            (void)prctl(PR_SET_NAME, row.name);
            RefusedInNetns result;
            result.pid = getpid();
            if (narrow_local_port_range(narrow_range)) result.refused = row.refuse();
            return result;
        };
        ASSERT_TRUE(run_in_netns(netns, body, seen, &error)) << error;
        ASSERT_EQ(seen.refused, 1 + refused_after_the_first) << "the calls were not refused";
        const RefusalCounts counts = read_counts(open.catcher);
        if (row.counted)
            expect_counted(counts, seen.pid, row.name,
                           only(row.cause, 1 + refused_after_the_first));
        else
            EXPECT_TRUE(entries_of(counts, seen.pid).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Hooks, RefusedCalls,
                         ::testing::Values(catch_hooks_best, catch_hooks_syscall_exits),
                         hooks_name);

// More failing processes than slots: every one is either listed with its
// refusal or counted among the unlisted, never dropped.
TEST(RefusedCallsTable, CountsTheProcessesPastItsBoundAsUnlisted) {
    OPEN_CATCHER(open, catch_hooks_best);
    const int children = refusal_process_slots + 64;
    // Named for this test process: another run of the suite on the host
    // makes children of the same program.
    const std::string name = "fdc-r" + std::to_string(getpid());
    const RunResult run = run_program({REFUSED_CALLS_BINARY, std::to_string(children), name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(children));
    const RefusalCounts counts = read_counts(open.catcher);
    EXPECT_LE(counts.processes.size(), static_cast<std::size_t>(refusal_process_slots));
    // The catcher counts every process of the host: another one refused a
    // descriptor meanwhile may have a child's pid, before or after it, and
    // on a busy host a child's pid may come round again for a later child.
    std::map<pid_t, int> children_of_pid;
    for (const std::string& line : lines) ++children_of_pid[std::stoi(line)];
    int listed = 0;
    for (const auto& [pid, times] : children_of_pid) {
        int of_children = 0;
        for (const RefusedProcess& found : entries_of(counts, pid)) {
            if (name != found.name) continue;
            ++of_children;
            EXPECT_EQ(refused_of(found), only(refusal_emfile, 1)) << pid;
        }
        EXPECT_LE(of_children, times) << pid;
        listed += of_children;
    }
    const int unlisted = children - listed;
    EXPECT_GE(unlisted, children - refusal_process_slots);
    EXPECT_GE(counts.unlisted[refusal_emfile], static_cast<std::uint64_t>(unlisted));
}

// The same with /proc the namespace's own, as in a container: it lists
// only the namespace's numbers, so the catcher cannot read its level there.
int catch_as_first_process_with_its_own_proc(std::string& out) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return 20;
    return catch_as_first_process(out);
}

// Loaded as pid 1 of a new pid namespace, the catcher lists its own pid 2 by
// that number, keeps the process that had the number before apart (by its
// start), and counts the refusals of a process outside as unseen; whether
// its /proc is the host's or the namespace's own.
TEST(RefusedCallsNamespace, NumbersProcessesAsTheCallersNamespaceDoes) {
    HeldChild outside;
    ASSERT_TRUE(refuse_until_released(outside));
    for (const auto& body : {catch_as_first_process, catch_as_first_process_with_its_own_proc}) {
        std::string text;
        ASSERT_EQ(run_as_first_process(body, text), 0) << "see the body's codes";
        const std::vector<std::string> lines = split_lines(text);
        ASSERT_EQ(lines.size(), 3U) << text;
        EXPECT_EQ(lines[0], "2 fdc-first 1 0 0 0");
        EXPECT_EQ(lines[1], "2 fdc-again 2 0 0 0");
        ASSERT_EQ(lines[2].rfind("unseen ", 0), 0U);
        EXPECT_GT(std::stoull(lines[2].substr(7)), 0U);
    }
}

TEST(RefusalCatcher, RefusesAnUnprivilegedUserWithAReason) {
    ASSERT_EQ(geteuid(), 0U) << "needs root to become nobody";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);
        if (!become_nobody()) _exit(100);
        RefusalCatcher catcher;
        std::string reason;
        const std::string line =
            std::to_string(open_refusal_catcher(catcher, catch_hooks_best, &reason)) + " " +
            reason + "\n";
        if (write(out[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(101);
        // The kernel refuses both builds too, without the check in front.
        const fdc_catch_namespace reader{0, 0};
        for (int function_exits = 0; function_exits < 2; ++function_exits) {
            fdc_catch_program* program = nullptr;
            const char* step = "";
            if (fdc_catch_program_load(&program, function_exits, &reader, &step) != -EPERM)
                _exit(102 + function_exits);
            fdc_catch_program_free(program);
        }
        _exit(0);
    }
    close(out[1]);
    const std::string text = read_to_end(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "100: not nobody, 101: no report, 102/103: a raw load "
                                         "was not refused with EPERM";
    EXPECT_EQ(text, std::to_string(catch_no_privilege) +
                        " no privilege (needs root, or CAP_BPF and CAP_PERFMON)\n");
}

// The best hooks are the function exits wherever the kernel takes a
// function-exit program at all, and the system call exits elsewhere.
TEST(RefusalCatcher, TakesFunctionExitsWhereTheKernelAllowsThem) {
    const int refusal = try_function_exit("alloc_fd");
    OPEN_CATCHER(best, catch_hooks_best);
    OpenCatcher function_exits(catch_hooks_function_exits);
    if (refusal == 0) {
        EXPECT_EQ(best.catcher.hooks, catch_hooks_function_exits);
        EXPECT_EQ(function_exits.status, catch_ok) << function_exits.reason;
    } else {
        EXPECT_EQ(best.catcher.hooks, catch_hooks_syscall_exits);
        EXPECT_NE(function_exits.status, catch_ok);
        EXPECT_NE(function_exits.reason.find(std::strerror(refusal)), std::string::npos)
            << function_exits.reason;
    }
    EXPECT_STREQ(describe_catch_hooks(catch_hooks_syscall_exits),
                 "system call exits (raw_syscalls:sys_exit)");
}

// The program, its maps and its links are the kernel's only while the
// process that loaded them lives: a signal or an exit without a close ends
// them as a close does.
TEST(RefusalCatcher, LeavesNothingLoadedOnceItsProcessEnds) {
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        HeldChild child;
        ASSERT_TRUE(child.start([](int ready, int release) {
            RefusalCatcher catcher;
            if (open_refusal_catcher(catcher) != catch_ok) _exit(10);
            report_ready(ready);
            wait_for_release(release);
            _exit(0); // as a process that ends without closing it
        }));
        const BpfObjectIds ids = bpf_objects_held(child.pid);
        ASSERT_GE(ids.programs.size(), 1U);
        ASSERT_GE(ids.maps.size(), 3U); // the slots, their index and the counters
        ASSERT_GE(ids.links.size(), 1U);
        ASSERT_EQ(bpf_objects_alive(ids), static_cast<int>(object_count(ids)));
        if (ending.signal != 0) {
            ASSERT_EQ(kill(child.pid, ending.signal), 0);
        }
        close(child.release_fd);
        child.release_fd = -1;
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;
        if (ending.signal != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(wait_until_bpf_objects_gone(ids)) << bpf_objects_alive(ids) << " left";
    }
}

TEST(RefusalCatcher, LeavesNothingLoadedOnceClosed) {
    const BpfObjectIds before = bpf_objects_held(getpid());
    OPEN_CATCHER(open, catch_hooks_best);
    const BpfObjectIds ids = added(before, bpf_objects_held(getpid()));
    ASSERT_GE(object_count(ids), 5U);
    close_refusal_catcher(open.catcher);
    RefusalCounts counts;
    EXPECT_EQ(read_refused_calls(open.catcher, counts), catch_failed);
    EXPECT_TRUE(wait_until_bpf_objects_gone(ids)) << bpf_objects_alive(ids) << " left";
}

#endif // FDC_CATCH_BUILT
