// A watch's memory across rounds: change and growth, the growing mark,
// a reused pid, the gone list, and memory that follows the host's holders.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/proc_scan.h"
#include "app/scan/process_files.h"
#include "app/watch/watch_memory.h"

namespace {

// One round of a watch as these tests see it: take() moves the samples in, runs them through the
// memory and keeps what comes out. The memory is the only state carried from round to round, so
// the order of the take() calls is the history under test. The tests look changes up by the
// position of their sample, not by pid.
struct Round {
    std::vector<WatchSample> samples;
    std::vector<WatchChange> changes;
    std::vector<GoneProcess> gone;
};

Round take(WatchMemory& memory, std::vector<WatchSample> samples) {
    Round round;
    round.samples = std::move(samples);
    take_watch_round(memory, round.samples, round.changes, round.gone);
    return round;
}

std::string texts(const WatchChange& change) {
    return change_text(change) + " " + growth_text(change) + (change.growing ? " growing" : "");
}

TEST(WatchMemory, FollowsEachProcessByPidAndStartTime) {
    // Rounds of (pid 10, start 5), a leak that rises every round; pid 20
    // steady; pid 30 reused by a new process in round 3.
    const int leak[] = {10, 20, 30, 40, 35, 45};
    // Growth counts from the first round, so 45 in round 6 is +10 on the round before and +35 on
    // the first count of 10. The mark appears at the third rise in a row, goes with the fall to
    // 35, and one new rise does not bring it back.
    const char* leak_texts[] = {"new new",         "+10 +10", "+10 +20",
                                "+10 +30 growing", "-5 +25",  "+10 +35"};
    WatchMemory memory;
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r + 1);
        unsigned long long start_30 = r < 2 ? 7 : 99;
        Round round = take(
            memory, {{30, start_30, 4, "worker"}, {10, 5, leak[r], "leaky"}, {20, 6, 3, "steady"}});
        EXPECT_EQ(texts(round.changes[1]), leak_texts[r]);
        EXPECT_EQ(texts(round.changes[2]), r == 0 ? "new new" : "0 0");
        EXPECT_EQ(texts(round.changes[0]), r == 0 || r == 2 ? "new new" : "0 0");
        // The old process behind pid 30 is gone when its pid comes back new.
        ASSERT_EQ(round.gone.size(), r == 2 ? 1u : 0u);
        if (r == 2) {
            EXPECT_EQ(watch_gone_line(round.gone[0]), "gone: 30 worker (had 4 sockets)");
        }
    }
    EXPECT_EQ(memory.round, 6);
}

TEST(WatchMemory, ListsTheFiveLargestGoneAndForgetsThem) {
    WatchMemory memory;
    std::vector<WatchSample> many;
    // Pid 3 gets 70 instead of 30 to tie with pid 7. Only pid 2 stays in the second round, so
    // seven are gone; pids 4 (40) and 1 (10) miss the list of five but must be forgotten too.
    for (int pid = 1; pid <= 8; ++pid) many.push_back({pid, 1, pid == 3 ? 70 : pid * 10, "p"});
    take(memory, many);
    Round second = take(memory, {{2, 1, 20, "p"}});
    std::vector<int> gone_pids;
    for (const GoneProcess& gone : second.gone) gone_pids.push_back(gone.pid);
    // 3 and 7 both had 70: equal counts by pid.
    EXPECT_EQ(gone_pids, (std::vector<int>{8, 3, 7, 6, 5}));
    EXPECT_EQ(memory.known.size(), 1u);

    // Back after a round without sockets: a new history.
    Round third = take(memory, {{2, 1, 20, "p"}, {8, 1, 80, "p"}});
    EXPECT_EQ(texts(third.changes[1]), "new new");
    EXPECT_TRUE(third.gone.empty());
}

TEST(WatchMemory, StaysTheSizeOfTheHoldersUnderChurn) {
    WatchMemory memory;
    for (int r = 0; r < 2000; ++r) {
        std::vector<WatchSample> samples;
        // Pids never repeat: round 0 has 0 to 49, round 1 has 50 to 99. Each round thus replaces
        // every holder.
        for (int i = 0; i < 50; ++i) samples.push_back({r * 50 + i, 1, 1 + i, "churn"});
        take(memory, samples);
        ASSERT_EQ(memory.known.size(), 50u);
    }
    // Size alone would not show storage that grew with the 100,000 processes seen; capacity does.
    EXPECT_LE(memory.known.capacity(), 128u);
}

TEST(WatchMemory, StatusLines) {
    EXPECT_EQ(watch_status_line(3, 5, 0.2, 1),
              "watch: round 3 of 5, every 0.2s; 1 shown processes growing");
    EXPECT_EQ(watch_status_line(12, 0, 5, 0),
              "watch: round 12, every 5s; 0 shown processes growing");
}

TEST(WatchMemory, ReadsTheStartTimeAfterTheLastParenthesis) {
    // A writable array, because mkdtemp puts the final name in place of the X's.
    char dir[] = "/tmp/watch-stat-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        const char* stat;
        bool ok;
        unsigned long long start;
    };
    // The start time is the 20th field after the name's closing parenthesis. The second name holds
    // parentheses, spaces and digits itself, and the third line ends two fields early.
    const Case cases[] = {
        {"42 (sh) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 200\n", true,
         987654},
        {"42 (a) b) 1 2) R 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 55 1 1\n", true, 55},
        {"42 (cut) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1\n", false, 0},
        {"42 no parenthesis\n", false, 0},
    };
    std::string path = std::string(dir) + "/stat";
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        // Opening with "w" empties the file, so no tail of a longer earlier case remains; closing
        // it flushes the text before the read.
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(c.stat, file);
        std::fclose(file);
        unsigned long long start = 0;
        EXPECT_EQ(read_process_start_time(dir_fd, "stat", start) == ProcessFileRead::read, c.ok);
        if (c.ok) {
            EXPECT_EQ(start, c.start);
        }
    }
    unsigned long long start = 0;
    // The unlink must come first: it makes the file missing for the read and leaves the directory
    // empty for rmdir.
    EXPECT_TRUE(unlink(path.c_str()) == 0 &&
                read_process_start_time(dir_fd, "stat", start) == ProcessFileRead::unreadable);
    close(dir_fd);
    rmdir(dir);

    int self = open("/proc/self", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(self, 0);
    EXPECT_EQ(read_process_start_time(self, "stat", start), ProcessFileRead::read);
    EXPECT_GT(start, 0u);
    close(self);
}

} // namespace
