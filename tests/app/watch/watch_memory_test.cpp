// A watch's memory across rounds: change and growth, the growing mark,
// a reused pid (told apart by the start time the walk reads), the gone
// list, and memory that follows the host's holders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/proc_scan.h"
#include "app/watch/watch_memory.h"
#include "tests/support/fake_proc.h"
#include "tests/support/run.h"

namespace {

struct Round {
    std::vector<WatchSample> samples;
    std::vector<WatchChange> changes;
    std::vector<GoneProcess> gone;
};

Round take(WatchMemory& memory, std::vector<WatchSample> samples) {
    Round round;
    round.samples = std::move(samples);
    take_watch_round(memory, round.samples, memory.round + 1.0, round.changes, round.gone);
    return round;
}

std::string texts(const WatchChange& change) {
    return change_text(change) + " " + growth_text(change) + (change.growing ? " growing" : "");
}

} // namespace

TEST(WatchMemory, FollowsEachProcessByPidAndStartTime) {
    // Rounds of (pid 10, start 5), a leak that rises every round; pid 20
    // steady; pid 30 reused by a new process in round 3.
    const int leak[] = {10, 20, 30, 40, 35, 45};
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

// FULL-IN reads the mean rise of the last ten rounds against when they
// were due: an early burst falls out of the window, and the last round's
// own rise, three times the mean, does not decide it.
TEST(WatchMemory, FullInIsTheMeanRateOfTheLastTenRounds) {
    WatchMemory memory;
    std::vector<WatchChange> changes;
    std::vector<GoneProcess> gone;
    const auto round_with = [&](int round, int fds, long long limit) {
        const std::vector<WatchSample> samples = {{10, 5, 1, "leaky", fds, limit},
                                                  {20, 6, 1, "steady", 40, 64},
                                                  {30, 7, 1, "full", 64, 64}};
        take_watch_round(memory, samples, 2.0 * (round - 1), changes, gone);
    };
    // fds of pid 10 by round: 10, 110, 210, 310, then one a round, three in the last.
    int fds = 10;
    for (int round = 1; round <= 13; ++round) {
        SCOPED_TRACE(round);
        if (round > 1) fds += round <= 4 ? 100 : (round == 13 ? 3 : 1);
        round_with(round, fds, 10000);
        if (round == 1) {
            EXPECT_EQ(changes[0].full_in_seconds, no_full_in); // no rise seen yet
        } else if (round <= 4) {
            // 100 a round every 2 s: (10000 - fds) / 50 per second, rounded down.
            EXPECT_EQ(changes[0].full_in_seconds, (10000 - fds) / 50);
        }
        EXPECT_EQ(changes[1].full_in_seconds, no_full_in);
        EXPECT_EQ(changes[2].full_in_seconds, 0);
    }
    // Rounds 4 to 13: 310 to 321 descriptors over 18 s.
    EXPECT_EQ(fds, 321);
    EXPECT_EQ(changes[0].full_in_seconds, (10000LL - 321) * 18 / 11);

    // A fall below the oldest kept count, and a count without a limit, say nothing.
    round_with(14, 300, 10000);
    EXPECT_EQ(changes[0].full_in_seconds, no_full_in);
    round_with(15, 400, no_fd_limit);
    EXPECT_EQ(changes[0].full_in_seconds, no_full_in);
}

TEST(WatchMemory, ListsTheFiveLargestGoneAndForgetsThem) {
    WatchMemory memory;
    std::vector<WatchSample> many;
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
        for (int i = 0; i < 50; ++i) samples.push_back({r * 50 + i, 1, 1 + i, "churn"});
        take(memory, samples);
        ASSERT_EQ(memory.known.size(), 50u);
    }
    EXPECT_LE(memory.known.capacity(), 128u);
}

TEST(WatchMemory, StatusAndGoneLines) {
    EXPECT_EQ(watch_status_line(3, 5, 0.2, 4, 1),
              "watch: round 3 of 5, every 0.2s; 4 growing, 1 of them shown");
    EXPECT_EQ(watch_status_line(12, 0, 5, 0, 0),
              "watch: round 12, every 5s; 0 growing, 0 of them shown");
    GoneProcess gone{4242, "crawler", 1, ""};
    EXPECT_EQ(watch_gone_line(gone), "gone: 4242 crawler (had 1 socket)");
    gone.sockets = 2;
    EXPECT_EQ(watch_gone_line(gone), "gone: 4242 crawler (had 2 sockets)");
}

// A fake /proc tree where pid 30 is replaced by a new process between
// rounds: same pid, another start time, so the watch sees a new process.
TEST(WatchStartTimes, AReusedPidIsNew) {
    TempDir temp;
    add_fake_process(temp.path, "30", "worker\n", fake_sockets(4));
    auto start_at = [&](const char* ticks) {
        write_file(temp.path + "/30/stat", std::string("30 (wor) ker) S 1 30 30 0 -1 4194560 ") +
                                               "1 0 0 0 0 0 0 0 20 0 1 0 " + ticks +
                                               " 1000 10 18446744073709551615\n");
    };
    ScanRequest request;
    request.start_times = true;
    CensusResult result;
    WatchMemory memory;
    std::vector<WatchSample> samples;
    std::vector<WatchChange> changes;
    std::vector<GoneProcess> gone;
    auto take_round = [&] {
        scan_processes(temp.path.c_str(), request, result, 1);
        samples.clear();
        for (const ProcessRow& row : result.rows)
            samples.push_back({row.pid, row.start_time, row.sockets, row.name});
        take_watch_round(memory, samples, memory.round + 1.0, changes, gone);
    };

    start_at("5000");
    take_round();
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].start_time, 5000u);
    take_round();
    EXPECT_EQ(change_text(changes.at(0)), "0");

    start_at("7000");
    take_round();
    EXPECT_EQ(result.rows[0].start_time, 7000u);
    EXPECT_EQ(change_text(changes.at(0)), "new");
    EXPECT_EQ(growth_text(changes.at(0)), "new");
}
