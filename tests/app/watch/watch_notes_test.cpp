// What a watch says of its census on standard error, round after round: the
// rounds of a real watch over a fake /proc tree, taken by a child that gave
// up root, so that a descriptor directory of root's with mode 0700 is
// refused to it as another user's is.
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/census_notes.h"
#include "app/watch/watch.h"
#include "tests/support/fake_proc.h"
#include "tests/support/run.h"

namespace {

constexpr uid_t nobody = 65534;

// Reads fd into text until `wanted` is in it or the fd ends; false on neither
// within a minute.
bool read_until(int fd, std::string& text, const std::string& wanted) {
    char buffer[4096];
    while (text.find(wanted) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 60000) != 1) return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

// One process is refused from the first round on and a second one from the
// third: the note comes in the first round, not in the second, again in the
// third with the new count, and not in the fourth. The second refusal is
// made right after round two is printed, two seconds before round three.
TEST(WatchNotes, TheUnreadableNoteComesFirstAndThenOnlyWhenItsCountChanges) {
    TempDir root;
    ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
    add_fake_process(root.path, "100", "holder", fake_sockets(3));
    add_fake_process(root.path, "200", "refused", fake_sockets(2));
    add_fake_process(root.path, "300", "later", fake_sockets(1));
    ASSERT_EQ(chmod((root.path + "/200/fd").c_str(), 0700), 0);

    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) _exit(90);
        close(out[0]);
        close(err[0]);
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(91);
        WatchRequest request;
        request.report.top = 10;
        request.interval_seconds = 2;
        request.rounds = 4;
        const CensusReport report = run_watch(request, root.path.c_str());
        _exit(report.exit_code);
    }
    close(out[1]);
    close(err[1]);
    std::string text;
    const bool second_round = read_until(out[0], text, "watch: round 2 of 4, every 2s; ");
    ASSERT_EQ(chmod((root.path + "/300/fd").c_str(), 0700), 0);
    EXPECT_TRUE(second_round) << text;
    EXPECT_TRUE(read_until(out[0], text, "watch: round 4 of 4, every 2s; ")) << text;
    const std::string notes = read_to_end(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(notes, unreadable_note(1) + "\n" + unreadable_note(2) + "\n");
}
