// A catching watch's rounds from the catcher's cumulative counts: each
// round the difference of two reads, the shown rows found by pid and start
// time, the other failing processes listed most first and told gone by a
// /proc tree of real stat files.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/watch/watch_refusals.h"
#include "tests/support/run.h"

namespace {

std::uint64_t ns_per_tick() {
    return 1000000000ULL / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
}

// A catcher's entry: its start a little past the tick, as the kernel's
// start times are, which the tick of /proc/PID/stat rounds down.
RefusedProcess entry(int pid, unsigned long long ticks, const char* name,
                     std::vector<std::uint64_t> counts) {
    RefusedProcess process;
    process.pid = pid;
    process.start_ns = ticks * ns_per_tick() + ns_per_tick() - 1;
    std::strncpy(process.name, name, sizeof process.name - 1);
    counts.resize(refusal_causes);
    for (int cause = 0; cause < refusal_causes; ++cause) process.refused[cause] = counts[cause];
    return process;
}

ProcessRow row(int pid, unsigned long long ticks) {
    ProcessRow made;
    made.pid = pid;
    made.start_time = ticks;
    made.sockets = 1;
    return made;
}

// pid's stat file under root, started at ticks.
void add_stat(const std::string& root, int pid, unsigned long long ticks) {
    const std::string dir = root + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::string stat = std::to_string(pid) + " (p) S";
    for (int field = 4; field < 22; ++field) stat += " 0";
    write_file(dir + "/stat", stat + " " + std::to_string(ticks) + " 0 0\n");
}

std::vector<std::uint64_t> counts_of(const RefusedCalls& calls) {
    return {std::begin(calls.by_cause), std::end(calls.by_cause)};
}

std::vector<std::string> lines_of(const RoundRefusals& refusals) {
    std::vector<std::string> lines;
    for (const FailingProcess& process : refusals.also_failing)
        lines.push_back(also_failing_line(process));
    return lines;
}

// A catching watch over rows, with a /proc tree of their stat files.
struct Watching {
    TempDir proc;
    CensusResult result;
    RefusalMemory memory;
    RoundRefusals refusals;

    // Rows of (pid, start), each with its stat file.
    explicit Watching(const std::vector<std::pair<int, unsigned long long>>& rows) {
        for (const auto& [pid, ticks] : rows) {
            result.rows.push_back(row(pid, ticks));
            add_stat(proc.path, pid, ticks);
        }
    }
    // One round: now sorted by pid and start, as the catcher reads them.
    void take(const std::vector<RefusedProcess>& now, std::size_t shown) {
        memory.now.processes = now;
        take_refusal_round(memory, result, shown, proc.path.c_str(), refusals);
    }
};

} // namespace

TEST(WatchRefusals, CountsEachRoundAsTheDifferenceOfTwoReads) {
    Watching watch({{10, 5}});
    const RoundRefusals& refusals = watch.refusals;
    struct Round {
        std::vector<std::uint64_t> cumulative, round;
    };
    const Round rounds[] = {
        {{3, 0, 0, 0}, {3, 0, 0, 0}}, // the first counts everything since the catcher's open
        {{5, 1, 0, 0}, {2, 1, 0, 0}},
        {{5, 1, 0, 0}, {0, 0, 0, 0}},
        {{5, 1, 4, 2}, {0, 0, 4, 2}},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(testing::PrintToString(r.cumulative));
        watch.take({entry(10, 5, "leaky", r.cumulative)}, 1);
        ASSERT_EQ(refusals.shown.size(), 1u);
        EXPECT_EQ(counts_of(refusals.shown[0].round), r.round);
        EXPECT_EQ(counts_of(refusals.shown[0].since_start), r.cumulative);
        EXPECT_TRUE(refusals.also_failing.empty());
    }
}

// Rows 1 (shown) and 2 (not shown). Entries: pid 1 started later than row
// 1's process (its pid reused since), 2 alive, 3 alive with no sockets, 4's
// pid now another process's, 5 with no /proc entry left, 6 and 7 refused
// once each. Five of the seven are listed: most calls first, equal counts
// by pid.
TEST(WatchRefusals, ListsTheOtherFailingProcessesMostFirstAndTellsTheGone) {
    Watching watch({{1, 1}, {2, 2}});
    for (int pid : {3, 6, 7}) add_stat(watch.proc.path, pid, pid);
    add_stat(watch.proc.path, 4, 99);
    const RoundRefusals& refusals = watch.refusals;
    const std::vector<RefusedProcess> now = {
        entry(1, 1, "shown", {9}),      entry(1, 50, "later", {0, 0, 0, 2}),
        entry(2, 2, "ranked-low", {4}), entry(3, 3, "no-sockets", {0, 0, 6}),
        entry(4, 4, "reused", {6}),     entry(5, 5, "vanished", {0, 1}),
        entry(6, 6, "six", {1}),        entry(7, 7, "seven", {1}),
    };
    watch.take(now, 1);
    ASSERT_EQ(refusals.shown.size(), 1u);
    EXPECT_EQ(counts_of(refusals.shown[0].round), (std::vector<std::uint64_t>{9, 0, 0, 0}));
    EXPECT_EQ(lines_of(refusals),
              (std::vector<std::string>{
                  "also failing: 3 no-sockets, 6 calls refused (EADDRNOTAVAIL)",
                  "also failing: 4 reused (exited), 6 calls refused (EMFILE)",
                  "also failing: 2 ranked-low, 4 calls refused (EMFILE)",
                  "also failing: 1 later (exited), 2 calls refused (EADDRINUSE)",
                  "also failing: 5 vanished (exited), 1 calls refused (ENFILE)",
              }));
    EXPECT_EQ(counts_of(refusals.also_failing[0].since_start),
              (std::vector<std::uint64_t>{0, 0, 6, 0}));

    // Nobody refused anything more: nothing is listed, and no row fails.
    watch.take(now, 1);
    EXPECT_TRUE(refusals.also_failing.empty());
    EXPECT_EQ(counts_of(refusals.shown[0].round), (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_EQ(counts_of(refusals.shown[0].since_start), (std::vector<std::uint64_t>{9, 0, 0, 0}));
}

// A shown row the catcher has no entry of fails nothing; its pid's entry
// of an earlier process is listed as gone.
TEST(WatchRefusals, AShownRowWithoutAnEntryFailsNothing) {
    Watching watch({{8, 20}});
    const RoundRefusals& refusals = watch.refusals;
    watch.take({entry(8, 19, "before", {1})}, 1);
    ASSERT_EQ(refusals.shown.size(), 1u);
    EXPECT_EQ(refused_total(refusals.shown[0].round), 0u);
    EXPECT_EQ(
        lines_of(refusals),
        (std::vector<std::string>{"also failing: 8 before (exited), 1 calls refused (EMFILE)"}));
}
