// What the kernel scan counts as unreadable, on a fake /proc tree of real
// directories: the listing, and which listed processes that the scan never
// met hold descriptors it did not count; and on a real process whose
// leader has exited. Looked at by a child that gave up
// root, so that a descriptor directory of root's with mode 0700 is refused
// as another user's is.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/unmet_processes.h"
#include "tests/support/fake_proc.h"
#include "tests/support/kernel_children.h"
#include "tests/support/run.h"

namespace {

constexpr uid_t nobody = 65534;

// A stat text with the state letter, the task flags and the start time given.
std::string stat_text(int pid, char state, const char* flags, unsigned long long start = 100) {
    return std::to_string(pid) + " (k) " + state + " 2 0 0 0 -1 " + flags +
           " 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) + " 0 0\n";
}

// Runs body in a child as uid and gid 65534; what it wrote, or "failed".
template <typename Body>
std::string as_nobody(Body body) {
    int answer[2];
    if (pipe(answer) != 0) return "failed";
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
        const std::string text = body();
        _exit(write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                              : 1);
    }
    close(answer[1]);
    std::string text = read_to_end(answer[0]);
    close(answer[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "failed";
    return text;
}

} // namespace

TEST(UnmetProcesses, ListsTheProcessEntriesOnly) {
    TempDir root;
    add_fake_process(root.path, "12", "a", {});
    add_fake_process(root.path, "7", "b", {});
    ASSERT_EQ(mkdir((root.path + "/sys").c_str(), 0755), 0);
    ASSERT_EQ(symlink("12", (root.path + "/self").c_str()), 0);
    const int root_fd = open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    std::vector<int> pids = {99};
    EXPECT_TRUE(list_process_ids(root_fd, pids));
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int>{7, 12}));
    close(root_fd);
}

// Each process alone in the listing, the scan having met only pid 10: 1
// when it held descriptors the scan did not count.
TEST(UnmetProcesses, CountsTheListedProcessesWithDescriptorsTheScanNeverMet) {
    struct Case {
        const char* what;
        int pid;
        int sockets;         // its descriptors, all sockets
        bool refused;        // its descriptor directory is root's, mode 0700
        char state;          // in its stat; 0 for no stat
        bool kernel_thread;  // its stat's flags say so
        int thread_sockets;  // a second thread's descriptors; -1 for no second thread
        bool thread_refused; // the second thread's descriptor directory as refused
        int counted;
    };
    const std::vector<Case> cases = {
        {"met, with descriptors", 10, 2, false, 'S', false, -1, false, 0},
        {"never met, with descriptors", 11, 2, false, 'S', false, -1, false, 1},
        {"never met, with no descriptor", 12, 0, false, 'S', false, -1, false, 0},
        {"gone since the listing", 13, -1, false, 0, false, -1, false, 0},
        {"refused, running", 14, 1, true, 'S', false, -1, false, 1},
        {"refused, a kernel thread", 15, 0, true, 'I', true, -1, false, 0},
        {"a kernel thread", 16, 0, false, 'S', true, -1, false, 0},
        {"exited", 17, 0, true, 'Z', false, -1, false, 0},
        {"refused, gone with its stat", 18, 1, true, 0, false, -1, false, 0},
        {"leader exited, a thread holds the table", 19, 0, false, 'Z', false, 3, false, 1},
        {"leader exited, a thread's table refused", 20, 0, false, 'Z', false, 3, true, 1},
        {"leader exited, a thread with no descriptor", 21, 0, false, 'Z', false, 0, false, 0},
    };
    TempDir root;
    ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
    for (const Case& c : cases) {
        if (c.sockets < 0) continue;
        const std::string pid = std::to_string(c.pid);
        add_fake_process(root.path, pid, "k", fake_sockets(c.sockets));
        if (c.refused) {
            ASSERT_EQ(chmod((root.path + "/" + pid + "/fd").c_str(), 0700), 0);
        }
        if (c.state != 0)
            write_file(root.path + "/" + pid + "/stat",
                       stat_text(c.pid, c.state, c.kernel_thread ? "2129984" : "4194560"));
        const std::string tasks = root.path + "/" + pid + "/task";
        add_fake_process(tasks, pid, "k", {});
        if (c.thread_sockets < 0) continue;
        const std::string thread = std::to_string(c.pid + 7000);
        add_fake_process(tasks, thread, "k", fake_sockets(c.thread_sockets));
        if (c.thread_refused) {
            ASSERT_EQ(chmod((tasks + "/" + thread + "/fd").c_str(), 0700), 0);
        }
    }
    const std::string counted = as_nobody([&] {
        const int root_fd = open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string text;
        for (const Case& c : cases) {
            std::vector<int> listed = {c.pid};
            std::vector<int> met = {10};
            const UnmetProcesses unmet =
                count_unmet_processes(root_fd, listed, boot_clock_ticks(), met);
            text += std::to_string(unmet.uncounted) + (unmet.no_descriptor ? "!" : "");
        }
        close(root_fd);
        return text;
    });
    ASSERT_EQ(counted.size(), cases.size()) << counted;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(counted[i] - '0', cases[i].counted) << cases[i].what;
}

// A real process whose main thread has exited while another thread holds
// its sockets: its own descriptor directory lists nothing, yet unmet it is
// counted; met, it is not.
TEST(UnmetProcesses, CountsAProcessWhoseLeaderExitedByItsOtherThreads) {
    HeldChild child;
    ASSERT_TRUE(child.start(exited_leader_holder(8, 1)));
    ASSERT_TRUE(wait_for_exited_leader(child.pid));
    const int root_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    for (const bool met_it : {false, true}) {
        SCOPED_TRACE(met_it ? "met" : "never met");
        std::vector<int> listed = {child.pid};
        std::vector<int> met;
        if (met_it) met.push_back(child.pid);
        EXPECT_EQ(count_unmet_processes(root_fd, listed, boot_clock_ticks(), met).uncounted,
                  met_it ? 0 : 1);
    }
    close(root_fd);
}

// The scan's ids and the listing's in any order, some met twice; a listed
// pid that a process started after the listing has taken over is not
// counted, though the scan never met it.
TEST(UnmetProcesses, ComparesListsInAnyOrder) {
    const unsigned long long listed_at = boot_clock_ticks();
    TempDir root;
    for (const int pid : {3, 1, 2, 40, 5, 6}) {
        add_fake_process(root.path, std::to_string(pid), "k", fake_sockets(1));
        write_file(root.path + "/" + std::to_string(pid) + "/stat",
                   stat_text(pid, 'S', "64", pid == 6 ? listed_at + 1 : listed_at));
    }
    const int root_fd = open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    std::vector<int> listed = {40, 3, 1, 6, 5, 2};
    std::vector<int> met = {5, 1, 5, 40, 7};
    EXPECT_EQ(count_unmet_processes(root_fd, listed, listed_at, met).uncounted, 2); // 2 and 3
    close(root_fd);
}
