// The census word --scan against the real binary: the kernel scan and the
// /proc walk give the same rows for real children, a user without the
// privilege is refused the kernel scan and falls back to the walk under
// auto, the kernel scan in a child pid namespace reports that namespace's
// pids, and the values the census words refuse. The kernel scan needs root
// and a kernel that loads its program, as on CI; elsewhere those tests fail
// with the reason the binary gave.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/scan_choice.h"
#include "tests/support/census_note.h"
#include "tests/support/census_word_refusals.h"
#include "tests/support/kernel_children.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

std::string first_field(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// A line of the table with a process in it: its third field, the sockets,
// is a number (the closing line "N processes hold sockets; ..." starts with
// a number too).
bool is_process_row(const std::string& line) {
    std::istringstream fields(line);
    std::string pid, name, sockets;
    return static_cast<bool>(fields >> pid >> name >> sockets) && !sockets.empty() &&
           sockets.find_first_not_of("0123456789") == std::string::npos;
}

// The table rows of the given pids, in the order the census ranked them.
std::vector<std::string> rows_of(const std::string& out, const std::vector<pid_t>& pids) {
    std::vector<std::string> rows;
    for (const std::string& line : split_lines(out))
        for (pid_t pid : pids)
            if (is_process_row(line) && first_field(line) == std::to_string(pid))
                rows.push_back(line);
    return rows;
}

// The SOCKETS column of pid's row, or -1 when it has none.
int sockets_of(const std::string& out, pid_t pid) {
    for (const std::string& row : rows_of(out, {pid})) {
        std::istringstream fields(row);
        std::string skip;
        int sockets = -1;
        fields >> skip >> skip >> sockets;
        return sockets;
    }
    return -1;
}

RunResult census(const std::string& scan, std::vector<std::string> words) {
    words.insert(words.begin(), {"--scan", scan, "--top", "1000000"});
    return run_fdcensus(words, console_env());
}

// The first field of /proc/sys/fs/file-nr: the open files auto weighs.
long open_files() {
    FILE* file = std::fopen("/proc/sys/fs/file-nr", "re");
    long files = -1;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld", &files) != 1) files = -1;
        (void)std::fclose(file);
    }
    return files;
}

// The binary run as nobody on one processor (so that auto weighs the host
// against a walk of one worker) beside a child of nobody's that holds
// `sockets` sockets: the run, with "child PID" as the first line of out.
RunResult census_as_nobody(int sockets, const std::vector<std::string>& words) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(pipe_fds[0]);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(65534) != 0 || setuid(65534) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0)
            _exit(100);
        std::string text;
        {
            SocketChild mine;
            if (!mine.start(sockets)) _exit(101);
            const RunResult run = run_fdcensus(words, console_env());
            text = std::to_string(mine.pid) + "\n" + std::to_string(run.exit_code) + "\n" +
                   std::to_string(run.err.size()) + "\n" + run.err + run.out;
        }
        _exit(write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                  ? 0
                  : 102);
    }
    close(pipe_fds[1]);
    std::string text = read_to_end(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.err = "the child as nobody ended with " + std::to_string(status);
        return run;
    }
    std::istringstream fields(text);
    std::string child, code, err_size;
    std::getline(fields, child);
    std::getline(fields, code);
    std::getline(fields, err_size);
    const std::size_t head = child.size() + code.size() + err_size.size() + 3;
    const std::size_t err_bytes = std::stoul(err_size);
    run.exit_code = std::stoi(code);
    run.err = text.substr(head, err_bytes);
    run.out = "child " + child + "\n" + text.substr(head + err_bytes);
    return run;
}

} // namespace

// A few small children (two with equal counts, ranked by pid), one with 4000
// sockets, one with a mix of protocols, one whose main thread exited, and
// enough more that the kernel census reads the rows' names in shares:
// their rows are byte for byte the same from either scan, plain and with
// the detail words, and the counts are the ones the test made.
TEST(CensusScan, KernelAndWalkGiveTheSameRowsForRealChildren) {
    const int counts[] = {2, 6, 6, 12, 4000};
    std::vector<std::unique_ptr<SocketChild>> children;
    std::vector<pid_t> pids;
    for (int count : counts) {
        children.push_back(std::make_unique<SocketChild>());
        ASSERT_TRUE(children.back()->start(count)) << count << " sockets";
        pids.push_back(children.back()->pid);
    }
    SocketChildren more(300, 4);
    ASSERT_TRUE(more.started());
    for (const auto& child : more.children) pids.push_back(child->pid);
    HeldChild mix;
    ASSERT_TRUE(mix.start(protocol_mix_holder()));
    HeldChild leader_gone;
    ASSERT_TRUE(leader_gone.start(exited_leader_holder(120, 3)));
    ASSERT_TRUE(wait_for_exited_leader(leader_gone.pid));
    pids.push_back(mix.pid);
    pids.push_back(leader_gone.pid);

    const std::vector<std::vector<std::string>> word_sets = {
        {}, {"--kinds"}, {"--limits"}, {"--kinds", "--limits", "--warn", "10"}};
    for (const std::vector<std::string>& words : word_sets) {
        SCOPED_TRACE(testing::PrintToString(words));
        const RunResult kernel = census("kernel", words);
        const RunResult walk = census("proc", words);
        ASSERT_EQ(kernel.exit_code, 0) << kernel.err;
        ASSERT_EQ(walk.exit_code, 0) << walk.err;
        EXPECT_EQ(kernel.err, "");
        EXPECT_EQ(without_unreadable_note(walk.err), "");
        const std::vector<std::string> rows = rows_of(kernel.out, pids);
        EXPECT_EQ(rows.size(), pids.size()) << kernel.out;
        EXPECT_EQ(rows, rows_of(walk.out, pids));
        for (std::size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(sockets_of(kernel.out, children[i]->pid), counts[i]);
        EXPECT_EQ(sockets_of(kernel.out, leader_gone.pid), 120);
    }
}

TEST(CensusScan, JsonSaysWhichScanRan) {
    SocketChild child;
    ASSERT_TRUE(child.start(4));
    for (const char* scan : {"kernel", "proc"}) {
        SCOPED_TRACE(scan);
        const RunResult run = census(scan, {"--json"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(",\"scan\":\"" + std::string(scan) + "\",\"shown\":"),
                  std::string::npos)
            << run.out;
    }
}

// As nobody the kernel's program does not load: --scan kernel says so and
// prints no table; auto, weighing a host big enough for the kernel scan on
// one processor, falls back to the walk, says so with --verbose, and still
// counts the user's own child.
TEST(CensusScan, AnUnprivilegedUserIsRefusedTheKernelScanAndAutoWalks) {
    ASSERT_EQ(geteuid(), 0U) << "needs root to become nobody";
    const long enough = kernel_scan_files_per_worker + 1000;
    const long files = open_files();
    ASSERT_GE(files, 0);
    const int sockets = files >= enough ? 8 : static_cast<int>(enough - files + 8);

    const RunResult kernel = census_as_nobody(8, {"--scan", "kernel"});
    EXPECT_EQ(kernel.exit_code, 1) << kernel.err;
    EXPECT_EQ(kernel.err, "fdcensus: kernel scan unavailable: no privilege (needs root, or "
                          "CAP_BPF and CAP_PERFMON)\n");
    EXPECT_EQ(split_lines(kernel.out).size(), 1u) << "no table: " << kernel.out;

    const RunResult automatic =
        census_as_nobody(sockets, {"--scan", "auto", "--verbose", "--top", "1000000"});
    ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
    EXPECT_NE(automatic.err.find("fdcensus: scan: proc (kernel scan unavailable: no privilege "
                                 "(needs root, or CAP_BPF and CAP_PERFMON))\n"),
              std::string::npos)
        << automatic.err;
    const std::vector<std::string> lines = split_lines(automatic.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(sockets_of(automatic.out, std::stoi(lines[0].substr(6))), (sockets + 1) / 2 * 2)
        << automatic.out;
}

// In a child pid namespace with its own /proc, the namespace's first process
// holds 10 sockets and the census runs as its pid 2: both scans list it as
// pid 1, by the name it gave itself.
TEST(CensusScan, KernelScanInAChildPidNamespaceReportsItsPids) {
    for (const char* scan : {"kernel", "proc"}) {
        SCOPED_TRACE(scan);
        const RunResult run =
            run_program({"unshare", "--pid", "--fork", "--mount-proc", SOCKET_HOLDER_BINARY, "10",
                         FDCENSUS_BINARY, "--scan", scan, "--verbose", "--top", "100"},
                        console_env());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(split_lines(run.out), (std::vector<std::string>{
                                            "PID      PROCESS                 SOCKETS  FLAG",
                                            "1        fdc-holder                   10  ",
                                            "1 processes hold sockets; top 1 hold 10 of them.",
                                        }));
        const std::string said = std::string(scan) == "kernel"
                                     ? "fdcensus: scan: kernel, "
                                     : "fdcensus: scan: proc (--scan proc)";
        EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
        if (std::string(scan) == "kernel") {
            EXPECT_NE(run.err.find(" (--scan kernel; "), std::string::npos) << run.err;
        }
    }
}

// Every refused census word, --scan's among them, through the binary.
TEST(CensusScan, RefusesValuesItDoesNotKnow) {
    for (const CensusWordRefusal& c : census_word_refusals()) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const RunResult run = run_fdcensus(c.words, console_env());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error + "\n");
    }
}
