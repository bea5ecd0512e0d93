// The kernel scan against the /proc walk and against the kernel's own
// answers, on real children, in both its forms (the walk of every task, and
// the walks by process shared out to workers): known socket counts, a
// process whose main thread has exited, one whose main thread exits during
// the walk, thousands whose main thread has exited, a process started after
// a walk's end, a mix of protocols named as getxattr names them, a host
// where processes start and end all through the scan, the links a watch
// keeps, an unprivileged loader, a child pid namespace, and processes the
// scan never meets. Needs root and a kernel that loads the program;
// elsewhere the tests fail with the reason the scanner gave. A kernel
// before 6.12 refuses the walks by process, and their cases check that
// refusal, then count by the walk of every task. Built only with the kernel
// scan (FDC_KERNEL_SCAN).
#ifdef FDC_KERNEL_SCAN_BUILT

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/bpf/scan_loader.h"
#include "app/scan/bpf/scan_records.h"
#include "app/scan/kernel_census.h"
#include "app/scan/kernel_scan.h"
#include "app/scan/proc_scan.h"
#include "shell/decimal.h"
#include "tests/support/held_child.h"
#include "tests/support/kernel_children.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"
#include "tests/support/tcp_state_sockets.h"

namespace {

using ProtocolMap = std::map<std::string, int>;

// The scanners a test loads, for the walk of every task and for the walks
// by process, or the reason they did not load.
struct LoadedScanner {
    KernelScanner scanner;
    KernelScanner threads;
    KernelScanStatus status = kernel_scan_failed;
    std::string reason;

    LoadedScanner() {
        status = open_kernel_scanner(scanner, &reason);
        if (status == kernel_scan_ok) status = open_kernel_scanner(threads, &reason, true, true);
    }
};

#define LOAD_SCANNER(loaded)                                                                       \
    LoadedScanner loaded;                                                                          \
    ASSERT_EQ((loaded).status, kernel_scan_ok) << "kernel scan unavailable: " << (loaded).reason

// The kernel scan's two forms.
enum class Form { one_walk, by_process };
constexpr Form forms[] = {Form::one_walk, Form::by_process};
constexpr int by_process_workers = 4;

const char* form_name(Form form) {
    return form == Form::one_walk ? "one walk of every task" : "by process";
}

// The pids /proc lists.
std::vector<int> host_pids() {
    std::vector<int> pids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return pids;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            pids.push_back(to_int_saturating(entry->d_name));
    closedir(dir);
    return pids;
}

// The walks by process of pids (the host's when empty), biggest first.
KernelScanStatus scan_by_process(KernelScanner& scanner, KernelScanResult& result, bool protocols,
                                 std::string* reason, bool keep_links = false,
                                 std::vector<int> pids = {}) {
    if (pids.empty()) pids = host_pids();
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    KernelProcessWalks walks;
    walks.workers = by_process_workers;
    walks.sizes_fd = proc;
    walks.keep_links = keep_links;
    const KernelScanStatus status =
        run_kernel_scan_of_processes(scanner, pids, walks, result, protocols, reason);
    if (proc >= 0) close(proc);
    return status;
}

KernelScanResult scan_kernel(LoadedScanner& loaded, Form form, bool protocols = false) {
    KernelScanResult result;
    std::string reason;
    if (form == Form::one_walk) {
        EXPECT_EQ(run_kernel_scan(loaded.scanner, result, protocols, &reason), kernel_scan_ok)
            << reason;
        EXPECT_EQ(result.workers, 1);
        return result;
    }
    const KernelScanStatus status = scan_by_process(loaded.threads, result, protocols, &reason);
    if (!kernel_walks_processes()) {
        EXPECT_EQ(status, kernel_scan_failed);
        EXPECT_EQ(reason.rfind("no walks by process before Linux 6.12 (this is Linux ", 0), 0u)
            << reason;
        return scan_kernel(loaded, Form::one_walk, protocols);
    }
    EXPECT_EQ(status, kernel_scan_ok) << reason;
    EXPECT_EQ(result.workers, by_process_workers);
    EXPECT_GT(result.walks, 1);
    return result;
}

CensusResult walk_proc(bool kinds = false) {
    CensusResult result;
    ScanRequest request;
    request.kinds = kinds;
    scan_processes("/proc", request, result);
    return result;
}

const KernelProcess* kernel_row(const KernelScanResult& result, pid_t pid) {
    for (const KernelProcess& process : result.processes)
        if (process.pid == pid) return &process;
    return nullptr;
}

const ProcessRow* walk_row(const CensusResult& result, pid_t pid) {
    for (const ProcessRow& row : result.rows)
        if (row.pid == pid) return &row;
    return nullptr;
}

ProtocolMap kernel_protocols(const KernelScanResult& result, const KernelProcess& process) {
    ProtocolMap protocols;
    for (int i = 0; i < process.protocol_count; ++i) {
        const KernelProtocolCount& count = result.protocol_counts[process.first_protocol + i];
        protocols[result.protocol_names[count.protocol]] += count.count;
    }
    return protocols;
}

ProtocolMap walk_protocols(const CensusResult& result, const ProcessRow& row) {
    ProtocolMap protocols;
    const ProtocolCounts* counts = row_protocols(result, row);
    if (counts == nullptr) return protocols;
    for (int i = 0; i < counts->used; ++i)
        protocols[counts->slots[i].name] += counts->slots[i].count;
    return protocols;
}

// What getxattr "system.sockprotoname" answers for each socket of pid.
ProtocolMap getxattr_protocols(pid_t pid) {
    ProtocolMap protocols;
    for (int fd = 0; fd < 1024; ++fd) {
        std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char link[256];
        ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
        if (length < 0 || std::strncmp(link, "socket:[", 8) != 0) continue;
        char name[64];
        ssize_t got = getxattr(path.c_str(), "system.sockprotoname", name, sizeof name - 1);
        protocols[got > 0 ? std::string(name, static_cast<std::size_t>(got - 1)) : "?"] += 1;
    }
    return protocols;
}

// The process's row in the kernel scan: present, with these counts, and by
// protocol too when the kernel scan counted them so.
void expect_counts(const KernelScanResult& kernel, pid_t pid, int sockets, int descriptors,
                   bool protocols) {
    const KernelProcess* in_kernel = kernel_row(kernel, pid);
    ASSERT_NE(in_kernel, nullptr);
    EXPECT_EQ(in_kernel->sockets, sockets);
    EXPECT_EQ(in_kernel->descriptors, descriptors);
    int named = 0;
    for (const auto& [name, count] : kernel_protocols(kernel, *in_kernel)) named += count;
    EXPECT_EQ(named, protocols ? sockets : 0);
}

// The child's counts in both scans: present in both, the same sockets and
// descriptors, and the sockets the test made; by protocol too when the
// kernel scan counted them so.
void expect_same_counts(const KernelScanResult& kernel, const CensusResult& walk, pid_t pid,
                        int sockets, bool protocols = false) {
    SCOPED_TRACE("pid " + std::to_string(pid));
    const ProcessRow* in_walk = walk_row(walk, pid);
    ASSERT_NE(in_walk, nullptr);
    EXPECT_EQ(in_walk->sockets, sockets);
    expect_counts(kernel, pid, sockets, in_walk->fds, protocols);
}

// The pids the kernel scan listed more than once, whatever else runs.
std::vector<int> repeated_pids(const KernelScanResult& kernel) {
    std::vector<int> pids;
    for (const KernelProcess& process : kernel.processes) pids.push_back(process.pid);
    std::sort(pids.begin(), pids.end());
    std::vector<int> repeated;
    for (std::size_t i = 1; i < pids.size(); ++i)
        if (pids[i] == pids[i - 1] && (repeated.empty() || repeated.back() != pids[i]))
            repeated.push_back(pids[i]);
    return repeated;
}

// Runs body in a child that gave up root for nobody's uid and gid; its
// exit status, or -1 when it did not run.
template <typename Body>
int as_nobody(Body body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs body(out) as process 1 of a new pid namespace, with no descriptor
// but its own; the body's return code, or 100 and up when it did not run,
// with out in text.
template <typename Body>
int in_new_pid_namespace(Body body, std::string& text) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, 0) != 0) return 100;
    pid_t outer = fork();
    if (outer < 0) return 101;
    if (outer == 0) {
        close(pipe_fds[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(102);
        pid_t first = fork();
        if (first < 0) _exit(103);
        if (first == 0) {
            close_range(0, static_cast<unsigned>(pipe_fds[1]) - 1, 0);
            close_range(static_cast<unsigned>(pipe_fds[1]) + 1, ~0u, 0);
            std::string out;
            int code = body(out);
            if (write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                _exit(104);
            _exit(code);
        }
        int status = 0;
        if (waitpid(first, &status, 0) != first || !WIFEXITED(status)) _exit(105);
        _exit(WEXITSTATUS(status));
    }
    close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) return 106;
    return WEXITSTATUS(status);
}

// "PID SOCKETS" per table of result, sorted.
// "PID SOCKETS" lines, sorted as text (so that they need not come in pid
// order, which wrapped ids break).
std::string sorted_lines(const std::vector<std::pair<int, int>>& tables) {
    std::vector<std::string> lines;
    for (const auto& [pid, sockets] : tables)
        lines.push_back(std::to_string(pid) + " " + std::to_string(sockets) + "\n");
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

std::string table_lines(const KernelScanResult& result) {
    std::vector<std::pair<int, int>> tables;
    for (const KernelProcess& process : result.processes)
        tables.emplace_back(process.pid, process.sockets);
    return sorted_lines(tables);
}

// Namespace bodies. Holds 8 sockets beside a child holding 4, then scans by
// the walk of every task and by process (pids 1 to 3, of which 3 has no
// process): "PID CHILD", then "PID SOCKETS" per table, sorted, of each scan
// ("refused" where the kernel has no walks by process).
int scan_beside_a_child(std::string& out) {
    SocketChild second; // first, so that it inherits none of the sockets below
    if (!second.start(4)) return 10;
    for (int i = 0; i < 4; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 11;
    }
    KernelScanner scanner;
    KernelScanResult result;
    if (open_kernel_scanner(scanner, nullptr, true, true) != kernel_scan_ok) return 12;
    if (run_kernel_scan(scanner, result) != kernel_scan_ok) return 13;
    out = std::to_string(getpid()) + " " + std::to_string(second.pid) + "\n" + table_lines(result);
    KernelProcessWalks walks;
    walks.workers = 2;
    if (run_kernel_scan_of_processes(scanner, {1, 2, 3}, walks, result) != kernel_scan_ok) {
        out += "refused\n";
        return kernel_walks_processes() ? 14 : 0;
    }
    out += table_lines(result);
    return 0;
}

// The bytes of fd read until a read gives none.
std::size_t bytes_until_none(int fd, std::vector<char>& buffer) {
    std::size_t bytes = 0;
    for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;)
        bytes += static_cast<std::size_t>(got);
    return bytes;
}

// The census by the kernel scan in each form the kernel has, read from the
// /proc of the namespace outside, whose processes the scan does not meet:
// "UNREADABLE FILTERED" per form, the second for a census of a name no
// process has; "refused refused" for the walks by process before 6.12.
int census_of_the_outer_proc(std::string& out) {
    KernelScanner scanner;
    if (open_kernel_scanner(scanner, nullptr, false, true) != kernel_scan_ok) return 10;
    KernelScanResult scratch;
    CensusResult result;
    ScanRequest filtered;
    filtered.filter.names = {"fdc-no-such-name-*"};
    for (const bool by_process : {false, true}) {
        KernelCensusPlan plan;
        plan.by_process = by_process;
        plan.workers = 2;
        for (const ScanRequest& request : {ScanRequest{}, filtered}) {
            if (kernel_census(scanner, "/proc", request, plan, scratch, result) == kernel_scan_ok)
                out += std::to_string(result.unreadable) + " ";
            else if (by_process && !kernel_walks_processes())
                out += "refused ";
            else
                return 11;
        }
    }
    return 0;
}

// Reads a walk to its end, starts two processes, reads on: "1" when the
// walk held at least an end record's bytes, then the bytes read after.
int read_past_the_end(std::string& out) {
    fdc_scan_program* program = nullptr;
    const char* step = "";
    if (fdc_scan_program_load(&program, 1, 0, &step, nullptr, 0) != 0) return 10;
    int fd = fdc_scan_program_walk(program, 0);
    if (fd < 0) return 11;
    std::vector<char> buffer(std::size_t{64} * 1024);
    const std::size_t walked = bytes_until_none(fd, buffer);
    std::size_t after = 0;
    {
        // The first one's table would be written when the second one's begins.
        SocketChild later[2];
        for (SocketChild& child : later)
            if (!child.start(2)) return 12;
        after = bytes_until_none(fd, buffer);
    }
    close(fd);
    fdc_scan_program_free(program);
    out = std::to_string(walked >= sizeof(fdc_end_record)) + " " + std::to_string(after);
    return 0;
}

// Waits, forever, in a thread of a process whose main thread has exited.
void* wait_only(void*) {
    for (;;) pause();
}

// The thread that walks its own process once the main thread has exited:
// reads the walk to its end, starts two threads, which a walk of a process
// without its main thread meets after the end, and reads on; writes "1"
// when the walk held at least an end record's bytes, then the bytes read
// after, to the descriptor at argument.
void* walk_past_the_end(void* argument) {
    const int report = *static_cast<int*>(argument);
    char self[32] = {};
    fdc_scan_program* program = nullptr;
    const char* step = "";
    if (readlink("/proc/self", self, sizeof self - 1) <= 0 ||
        !wait_for_exited_leader(static_cast<pid_t>(std::atoi(self))) ||
        fdc_scan_program_load(&program, 1, 1, &step, nullptr, 0) != 0)
        _exit(20);
    const int link = fdc_scan_program_link_process(program, getpid());
    const int fd = link < 0 ? link : fdc_scan_program_walk_link(link);
    if (fd < 0) _exit(21);
    std::vector<char> buffer(std::size_t{64} * 1024);
    const std::size_t walked = bytes_until_none(fd, buffer);
    // The first one's table would be written when the second one's begins.
    pthread_t later[2];
    for (pthread_t& thread : later)
        if (pthread_create(&thread, nullptr, wait_only, nullptr) != 0) _exit(22);
    const std::size_t after = bytes_until_none(fd, buffer);
    const std::string text =
        std::to_string(walked >= sizeof(fdc_end_record)) + " " + std::to_string(after);
    _exit(write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 23);
}

// Walks, from a child whose main thread has exited, that child's own
// process past its end (walk_past_the_end): the child's report, or
// "refused" where the kernel has no walks by process.
int read_own_walk_past_the_end(std::string& out) {
    if (!kernel_walks_processes()) {
        out = "refused";
        return 0;
    }
    int report[2];
    if (pipe(report) != 0) return 10;
    const pid_t child = fork();
    if (child < 0) return 11;
    if (child == 0) {
        close(report[0]);
        static int report_fd = report[1];
        pthread_t walker;
        if (pthread_create(&walker, nullptr, walk_past_the_end, &report_fd) != 0) _exit(12);
        syscall(SYS_exit, 0); // the main thread alone, as pthread_exit would end it
    }
    close(report[1]);
    out = read_to_end(report[0]);
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 13;
    return WEXITSTATUS(status);
}

// A child of exiting whose second thread's id is above its own, as ids
// are given out until they wrap (at 32768 on many hosts). The walk of every
// task meets the threads in id order and skips a thread that shares its
// leader's table while the leader has it: a thread whose id wrapped below
// its leader's is skipped before the leader exits, and the group then has
// no table left for the walk when it reaches the leader. Such a group is
// missed by that walk (and counted unreadable); the others are what this
// fixture tries. -1 when no child started.
pid_t start_child_after_its_leader(ExitingLeaders& exiting, int delay_ms) {
    for (int tries = 0; tries < 10; ++tries) {
        const ExitingChild child = exiting.start_child(delay_ms);
        if (child.pid <= 0 || child.thread <= 0) return -1;
        if (child.thread > child.pid) return child.pid;
        if (!end_exiting_child(child.pid)) return -1;
    }
    return -1;
}

} // namespace

TEST(KernelScan, CountsLikeTheWalkForChildrenWithKnownSockets) {
    LOAD_SCANNER(loaded);
    const int counts[] = {2, 6, 12, 4000};
    std::vector<std::unique_ptr<SocketChild>> children;
    for (int count : counts) {
        children.push_back(std::make_unique<SocketChild>());
        ASSERT_TRUE(children.back()->start(count)) << count << " sockets";
    }
    CensusResult walk = walk_proc();
    for (const Form form : forms) {
        SCOPED_TRACE(form_name(form));
        KernelScanResult kernel = scan_kernel(loaded, form, true);
        for (std::size_t i = 0; i < children.size(); ++i)
            expect_same_counts(kernel, walk, children[i]->pid, counts[i], true);
        const KernelProcess* big = kernel_row(kernel, children.back()->pid);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(kernel_protocols(kernel, *big), (ProtocolMap{{"UNIX-STREAM", 4000}}));
    }
}

// Enough tables that one read of the walk of every task cannot take all
// their records (it hands out at most 32 KiB): the kernel stops in the
// middle and shows the object that did not fit again on the next read. By
// process, a thousand walks shared out to the workers.
TEST(KernelScan, CountsEveryTableWhenTheWalkTakesManyReads) {
    LOAD_SCANNER(loaded);
    SocketChildren children(1000, 2);
    ASSERT_TRUE(children.started());
    CensusResult walk = walk_proc();
    for (const Form form : forms) {
        SCOPED_TRACE(form_name(form));
        KernelScanResult kernel = scan_kernel(loaded, form);
        // A record is at least 40 bytes: the walk's output is more than 32 KiB.
        ASSERT_GT(kernel.processes.size() * 40, std::size_t{32} * 1024);
        for (const auto& child : children.children) expect_same_counts(kernel, walk, child->pid, 2);
    }
}

TEST(KernelScan, CountsAProcessWhoseMainThreadExited) {
    LOAD_SCANNER(loaded);
    HeldChild child;
    ASSERT_TRUE(child.start(exited_leader_holder(120, 3)));
    ASSERT_TRUE(wait_for_exited_leader(child.pid));
    CensusResult walk = walk_proc();
    for (const Form form : forms) {
        SCOPED_TRACE(form_name(form));
        KernelScanResult kernel = scan_kernel(loaded, form);
        // Three threads share the table: one counts it, the other two are repeats.
        EXPECT_GE(kernel.repeated_tables, 2);
        // The same scanner again: the groups it met in the first walk do not
        // hide them in the second.
        KernelScanResult again = scan_kernel(loaded, form, true);
        expect_same_counts(kernel, walk, child.pid, 120);
        expect_same_counts(again, walk, child.pid, 120, true);
    }
}

// A process whose main thread exits while the walk is under way, with one
// more thread alive: the walk may meet the main thread's table (whole, or
// cut short by the exit) and then the other thread's, which is the same
// table. A new one every round, its exit at a random moment, beside stable
// processes (the holder it copies its table from, and one without its main
// thread); every census, in either form, lists each of them once, with the
// table's counts.
TEST(KernelScan, ListsAProcessOnceWhenItsMainThreadExitsDuringTheWalk) {
    LOAD_SCANNER(loaded);
    constexpr int rounds = 200;
    constexpr int sockets = 19000;
    ExitingLeaders exiting;
    ASSERT_TRUE(exiting.start(sockets));
    HeldChild leaderless;
    ASSERT_TRUE(leaderless.start(exited_leader_holder(40, 3)));
    ASSERT_TRUE(wait_for_exited_leader(leaderless.pid));
    const CensusResult walk = walk_proc();
    const ProcessRow* holder = walk_row(walk, exiting.pid);
    ASSERT_NE(holder, nullptr);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int censuses = 0;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const int delay_ms = static_cast<int>(random() % 31);
        SCOPED_TRACE("round " + std::to_string(round) + ", exit after " + std::to_string(delay_ms) +
                     " ms");
        const pid_t child = start_child_after_its_leader(exiting, delay_ms);
        ASSERT_GT(child, 0);
        const bool protocols = round % 2 == 1;
        // Until a census that began after the main thread was gone.
        for (bool gone = false; !gone && !HasFailure(); ++censuses) {
            gone = leader_has_exited(child);
            const Form form = forms[censuses % 2];
            SCOPED_TRACE(form_name(form));
            const KernelScanResult kernel = scan_kernel(loaded, form, protocols);
            EXPECT_EQ(repeated_pids(kernel), std::vector<int>{});
            expect_same_counts(kernel, walk, exiting.pid, sockets, protocols);
            expect_same_counts(kernel, walk, leaderless.pid, 40, protocols);
            expect_counts(kernel, child, sockets, holder->fds, protocols);
        }
        ASSERT_TRUE(end_exiting_child(child));
    }
    // Some censuses ran while a main thread was still there (how many
    // depends on the host's load).
    EXPECT_GT(censuses, rounds);
}

// More processes without their main thread than a table of a few thousand
// groups in the kernel holds, each met through two threads with the same
// table, all first threads before all second threads.
TEST(KernelScan, ListsThousandsOfProcessesWithoutTheirMainThreadOnce) {
    LOAD_SCANNER(loaded);
    constexpr int processes = 5000;
    ExitedLeaderGroups groups;
    ASSERT_TRUE(groups.start(processes, 3));
    const CensusResult walk = walk_proc();
    for (const Form form : forms) {
        for (const bool protocols : {false, true}) {
            SCOPED_TRACE(std::string(form_name(form)) + (protocols ? ", by protocol" : ""));
            const KernelScanResult kernel = scan_kernel(loaded, form, protocols);
            EXPECT_EQ(repeated_pids(kernel), std::vector<int>{});
            std::map<int, const KernelProcess*> in_kernel;
            for (const KernelProcess& process : kernel.processes) in_kernel[process.pid] = &process;
            std::map<int, const ProcessRow*> in_walk;
            for (const ProcessRow& row : walk.rows) in_walk[row.pid] = &row;
            int kernel_sockets = 0, named_sockets = 0, walk_sockets = 0, same_descriptors = 0;
            for (const pid_t pid : groups.pids) {
                const auto kernel_found = in_kernel.find(pid);
                const auto walk_found = in_walk.find(pid);
                if (kernel_found == in_kernel.end() || walk_found == in_walk.end()) continue;
                kernel_sockets += kernel_found->second->sockets;
                for (const auto& [name, count] : kernel_protocols(kernel, *kernel_found->second))
                    named_sockets += count;
                walk_sockets += walk_found->second->sockets;
                if (kernel_found->second->descriptors == walk_found->second->fds)
                    ++same_descriptors;
            }
            EXPECT_EQ(kernel_sockets, 3 * processes);
            EXPECT_EQ(named_sockets, protocols ? 3 * processes : 0);
            EXPECT_EQ(walk_sockets, 3 * processes);
            EXPECT_EQ(same_descriptors, processes);
            EXPECT_GE(kernel.repeated_tables, processes);
        }
    }
}

// Processes start and end all through the walks by process: listed but
// gone before their walk, or gone half-way, or started since the listing.
// Every stable child is listed once in every scan, with its own counts.
TEST(KernelScan, CountsEveryStableChildOnceWhileProcessesComeAndGo) {
    LOAD_SCANNER(loaded);
    constexpr int stable = 40;
    constexpr int scans = 60;
    std::vector<std::unique_ptr<SocketChild>> children;
    for (int i = 0; i < stable; ++i) {
        children.push_back(std::make_unique<SocketChild>());
        ASSERT_TRUE(children.back()->start(2 * (i + 1)));
    }
    const CensusResult walk = walk_proc();
    HeldChild churn;
    ASSERT_TRUE(churn.start(churning_holder(24, 6)));
    for (int scan = 0; scan < scans && !HasFailure(); ++scan) {
        SCOPED_TRACE("scan " + std::to_string(scan));
        const KernelScanResult kernel = scan_kernel(loaded, Form::by_process, scan % 2 == 1);
        EXPECT_EQ(repeated_pids(kernel), std::vector<int>{});
        for (int i = 0; i < stable; ++i)
            expect_same_counts(kernel, walk, children[static_cast<std::size_t>(i)]->pid,
                               2 * (i + 1), scan % 2 == 1);
    }
}

// A watch's scans by process keep each process's link for the next scan:
// a process that ends takes its link with it, a new one gets one, the
// counts stay right, and closing the scanner leaves no descriptor behind.
TEST(KernelScan, KeepsALinkPerProcessBetweenScans) {
    if (!kernel_walks_processes()) {
        KernelScanner scanner;
        KernelScanResult result;
        ASSERT_EQ(open_kernel_scanner(scanner, nullptr, true, true), kernel_scan_ok);
        EXPECT_EQ(scan_by_process(scanner, result, false, nullptr, true), kernel_scan_failed);
        return;
    }
    const int before = open_descriptor_count();
    {
        LOAD_SCANNER(loaded);
        const int loaded_count = open_descriptor_count();
        auto first = std::make_unique<SocketChild>();
        SocketChild second;
        ASSERT_TRUE(first->start(4));
        ASSERT_TRUE(second.start(6));
        KernelScanResult result;
        std::string reason;
        const std::vector<int> pids = {first->pid, second.pid};
        ASSERT_EQ(scan_by_process(loaded.threads, result, false, &reason, true, pids),
                  kernel_scan_ok)
            << reason;
        EXPECT_EQ(table_lines(result), sorted_lines({{first->pid, 4}, {second.pid, 6}}));
        EXPECT_EQ(open_descriptor_count(), loaded_count + 2 + 2)
            << "the children's pipes and two links";
        first.reset();
        SocketChild third;
        ASSERT_TRUE(third.start(8));
        ASSERT_EQ(
            scan_by_process(loaded.threads, result, false, &reason, true, {second.pid, third.pid}),
            kernel_scan_ok)
            << reason;
        EXPECT_EQ(table_lines(result), sorted_lines({{second.pid, 6}, {third.pid, 8}}));
        EXPECT_EQ(open_descriptor_count(), loaded_count + 2 + 2);
        ASSERT_EQ(
            scan_by_process(loaded.threads, result, false, &reason, false, {second.pid, third.pid}),
            kernel_scan_ok)
            << reason;
        EXPECT_EQ(open_descriptor_count(), loaded_count + 2) << "no link kept without a watch";
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

// The kernels whose task iterators walk one process soundly, by release.
TEST(KernelScan, WalksByProcessFromLinux612) {
    const std::pair<const char*, bool> cases[] = {
        {"6.12.0", true},
        {"6.12.3-arch1-1", true},
        {"7.3.0-fc-v793", true},
        {"10.0.1", true},
        {"6.11.9", false},
        {"6.6.59-1-lts", false},
        {"6.1.0-13-amd64", false},
        {"5.17.0", false},
        {"6", false},
        {"", false},
        {"six.twelve", false},
    };
    for (const auto& [release, sound] : cases)
        EXPECT_EQ(kernel_release_walks_processes(release), sound) << release;
}

TEST(KernelScan, NamesProtocolsAsGetxattrDoes) {
    LOAD_SCANNER(loaded);
    HeldChild child;
    ASSERT_TRUE(child.start(protocol_mix_holder()));
    ProtocolMap want = getxattr_protocols(child.pid);
    EXPECT_EQ(want["TCP"], 3);
    EXPECT_EQ(want["UDP"], 1);
    EXPECT_EQ(want["UNIX-STREAM"], 2);
    EXPECT_EQ(want["UNIX"], 2);
    EXPECT_EQ(want["NETLINK"], 1);
    CensusResult walk = walk_proc(true);
    const ProcessRow* in_walk = walk_row(walk, child.pid);
    ASSERT_NE(in_walk, nullptr);
    EXPECT_EQ(walk_protocols(walk, *in_walk), want);
    for (const Form form : forms) {
        SCOPED_TRACE(form_name(form));
        KernelScanResult kernel = scan_kernel(loaded, form, true);
        const KernelProcess* in_kernel = kernel_row(kernel, child.pid);
        ASSERT_NE(in_kernel, nullptr);
        EXPECT_EQ(kernel_protocols(kernel, *in_kernel), want);
        EXPECT_EQ(in_kernel->sockets, in_walk->sockets);
        EXPECT_EQ(in_kernel->descriptors, in_walk->fds);
    }
}

TEST(KernelScan, RefusesAnUnprivilegedUserWithAReason) {
    ASSERT_EQ(geteuid(), 0U) << "needs root to become another user";
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    int status = as_nobody([&] {
        KernelScanner scanner;
        std::string reason;
        KernelScanStatus got = open_kernel_scanner(scanner, &reason);
        std::string line = std::to_string(static_cast<int>(got)) + " " + reason + "\n";
        if (write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 101;
        // The kernel itself refuses too, without the capability check in front.
        fdc_scan_program* program = nullptr;
        const char* step = "";
        int err = fdc_scan_program_load(&program, 1, 0, &step, nullptr, 0);
        fdc_scan_program_free(program);
        return err == -EPERM ? 0 : 102;
    });
    close(pipe_fds[1]);
    char text[512] = {};
    ssize_t got = read(pipe_fds[0], text, sizeof text - 1);
    close(pipe_fds[0]);
    ASSERT_EQ(status, 0) << "100: no setuid, 101: no report, 102: the raw load was not EPERM";
    ASSERT_GT(got, 0);
    EXPECT_STREQ(text, (std::to_string(kernel_scan_no_privilege) +
                        " no privilege (needs root, or CAP_BPF and CAP_PERFMON)\n")
                           .c_str());
}

// In a new pid namespace the scanning process is 1 and its child 2; the
// table lists exactly those two, by those numbers, in either form; by
// process, a number with no process in the namespace adds nothing.
TEST(KernelScan, ReportsPidsAsTheCallersNamespaceNumbersThem) {
    std::string text;
    ASSERT_EQ(in_new_pid_namespace(scan_beside_a_child, text), 0) << "see the body's return codes";
    EXPECT_EQ(text,
              kernel_walks_processes() ? "1 2\n1 8\n2 4\n1 8\n2 4\n" : "1 2\n1 8\n2 4\nrefused\n");
}

// A process that /proc lists with descriptors and the scan never meets is
// counted as unreadable, in both forms: in a new pid namespace the scan
// meets only the namespace's processes, while the /proc of the one outside
// still lists every process there, among them the children holding sockets
// here. One that a filter leaves out is not.
TEST(KernelScan, CountsAsUnreadableTheListedProcessesTheWalkNeverMet) {
    SocketChildren children(3);
    ASSERT_TRUE(children.started());
    std::string text;
    ASSERT_EQ(in_new_pid_namespace(census_of_the_outer_proc, text), 0)
        << "see the body's return codes";
    std::istringstream counts(text);
    std::string every_task, every_task_filtered, by_process, by_process_filtered;
    ASSERT_TRUE(counts >> every_task >> every_task_filtered >> by_process >> by_process_filtered)
        << text;
    EXPECT_GE(std::atoi(every_task.c_str()), 3) << text;
    EXPECT_EQ(every_task_filtered, "0") << text;
    if (kernel_walks_processes()) {
        EXPECT_GE(std::atoi(by_process.c_str()), 3) << text;
        EXPECT_EQ(by_process_filtered, "0") << text;
    } else {
        EXPECT_EQ(by_process + " " + by_process_filtered, "refused refused");
    }
}

// A walk read past its end goes on: the iterator resumes after the last
// task it visited and meets the tasks started since. In a new pid namespace
// every later process has a higher number than all before it, so the reads
// after the end are sure to meet the two started there; the program writes
// nothing for them, and the end record stays the walk's last.
TEST(KernelScan, WritesNothingAfterTheEndOfAWalk) {
    std::string text;
    ASSERT_EQ(in_new_pid_namespace(read_past_the_end, text), 0) << "see the body's return codes";
    EXPECT_EQ(text, "1 0");
}

// The walk of one process goes on past its end the same way: it meets the
// threads the process started since, when they do not share the main
// thread's table (here it has exited and holds none).
TEST(KernelScan, WritesNothingAfterTheEndOfAWalkOfOneProcess) {
    std::string text;
    ASSERT_EQ(in_new_pid_namespace(read_own_walk_past_the_end, text), 0)
        << "see the body's return codes";
    EXPECT_EQ(text, kernel_walks_processes() ? "1 0" : "refused");
}

#endif // FDC_KERNEL_SCAN_BUILT

// The TCP states of a child in known states, in both forms of the walk,
// with the socket's protocol known from the protocol count and without it,
// and nothing when the states are not asked for.
TEST(KernelScan, CountsTcpStatesInEveryFormOnlyWhenAsked) {
    LOAD_SCANNER(loaded);
    TcpStateLoad load;
    load.listeners = 2;
    load.established = 2;
    load.close_wait = 3;
    load.unconnected = 1;
    HeldChild child;
    ASSERT_TRUE(child.start_holding([&] {
        TcpStateCounts made;
        int pair[2];
        return open_tcp_state_load(load, &made) && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
    }));
    int want[kernel_tcp_states] = {};
    want[TCP_LISTEN - 1] = 2;
    want[TCP_ESTABLISHED - 1] = 4;
    want[TCP_CLOSE_WAIT - 1] = 3;
    want[TCP_CLOSE - 1] = 1;
    const int none[kernel_tcp_states] = {};
    for (const bool states : {true, false})
        for (const Form form : forms)
            for (const bool protocols : {false, true}) {
                SCOPED_TRACE(std::string(form_name(form)) + (protocols ? ", protocols" : "") +
                             (states ? ", states" : ", no states"));
                count_kernel_tcp_states(loaded.scanner, states);
                count_kernel_tcp_states(loaded.threads, states);
                const KernelScanResult kernel = scan_kernel(loaded, form, protocols);
                const KernelProcess* row = kernel_row(kernel, child.pid);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->sockets, 12);
                EXPECT_TRUE(std::equal(std::begin(row->tcp_states), std::end(row->tcp_states),
                                       states ? want : none))
                    << testing::PrintToString(row->tcp_states);
            }
}
