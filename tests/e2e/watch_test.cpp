// Watch mode against the real binary and real children whose socket counts
// the test moves between rounds: growing, steady and gone processes, a stop
// after a whole round, JSON Lines, the output file, a terminal, and the
// intervals a watch takes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_proc.h"
#include "tests/support/gui_process.h"
#include "tests/support/run.h"
#include "tests/support/steered_child.h"

namespace {

// The name of this test program, which the children it forks keep.
std::string own_name() {
    std::string name = read_file("/proc/self/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The rounds of a watch whose output is not a terminal: blocks of lines
// separated by one empty line.
std::vector<std::vector<std::string>> rounds_of(const std::string& out) {
    std::vector<std::vector<std::string>> rounds(1);
    for (const std::string& line : split_lines(out)) {
        if (line.empty())
            rounds.emplace_back();
        else
            rounds.back().push_back(line);
    }
    return rounds;
}

// PID, PROCESS, SOCKETS, CHANGE, GROWTH and the flag of pid's row, or empty.
struct TrendRow {
    std::string sockets, change, growth, flag;
    bool found = false;
};

TrendRow trend_row(const std::vector<std::string>& round, int pid) {
    TrendRow row;
    const std::string line = census_row_of(round, pid);
    const std::vector<std::string> fields = line_fields(line);
    if (fields.size() < 5) return row;
    row.found = true;
    row.sockets = fields[2];
    row.change = fields[3];
    row.growth = fields[4];
    for (std::size_t i = 5; i < fields.size(); ++i) row.flag += (i > 5 ? " " : "") + fields[i];
    return row;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& line : lines)
        if (line == want) return true;
    return false;
}

int rows_flagged_growing(const std::vector<std::string>& round) {
    int growing = 0;
    for (const std::string& line : round) {
        if (line.rfind("watch: ", 0) != 0 && line.size() >= 7 &&
            line.compare(line.size() - 7, 7, "growing") == 0)
            ++growing;
    }
    return growing;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}

// Sets pid's soft descriptor limit, raising the hard one to it when lower.
bool set_soft_fd_limit(pid_t pid, long long soft) {
    rlimit now{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
    now.rlim_cur = static_cast<rlim_t>(soft);
    now.rlim_max = std::max(now.rlim_max, now.rlim_cur);
    return prlimit(pid, RLIMIT_NOFILE, &now, nullptr) == 0;
}

// Steers a watch of `rounds` rounds every 2 s: right after each round but
// the last is printed, steer(round) moves the children; then the watch
// must end with status 0.
testing::AssertionResult steer_watch(const GuiProcess& watch, int rounds,
                                     const std::function<bool(int round)>& steer) {
    for (int round = 1; round < rounds; ++round) {
        const std::string status = "watch: round " + std::to_string(round) + " of " +
                                   std::to_string(rounds) + ", every 2s; ";
        if (!watch.wait_for_out(status, 0, 60000))
            return testing::AssertionFailure()
                   << "no round " << round << ": " << watch.out() << watch.err();
        if (!steer(round)) return testing::AssertionFailure() << "a child missed round " << round;
    }
    if (watch.wait_exit(60000) != 0) return testing::AssertionFailure() << watch.err();
    return testing::AssertionSuccess();
}

std::string status_line_of(const std::vector<std::string>& round) {
    for (const std::string& line : round)
        if (line.rfind("watch: round ", 0) == 0) return line;
    return {};
}

} // namespace

// One child grows by ten sockets a round, one holds steady, one lets its
// sockets go after round two. Each is moved right after a round is printed,
// two seconds before the next one is due.
TEST(WatchEndToEnd, GrowingSteadyAndGoneChildrenAreToldApart) {
    SteeredSocketChild growing, steady, leaving;
    ASSERT_TRUE(growing.start(10));
    ASSERT_TRUE(steady.start(7));
    ASSERT_TRUE(leaving.start(5));

    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(
        watch, {FDCENSUS_BINARY, "--watch", "2", "--rounds", "5", "--top", "1000000"}, {}));
    ASSERT_TRUE(steer_watch(watch, 5, [&](int round) {
        return growing.hold(10 * (round + 1)) && (round != 2 || leaving.hold(0));
    }));

    const std::vector<std::vector<std::string>> rounds = rounds_of(watch.out());
    ASSERT_EQ(rounds.size(), 5u) << watch.out();
    ASSERT_EQ(rounds[0].front(),
              "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FLAG");

    struct Want {
        int round;
        const char* sockets;
        const char* change;
        const char* growth;
        const char* flag;
    };
    const Want grows[] = {{1, "10", "new", "new", ""},
                          {2, "20", "+10", "+10", ""},
                          {3, "30", "+10", "+20", ""},
                          {4, "40", "+10", "+30", "growing"},
                          {5, "50", "+10", "+40", "growing"}};
    for (const Want& want : grows) {
        const TrendRow row = trend_row(rounds[want.round - 1], growing.pid);
        ASSERT_TRUE(row.found) << "round " << want.round;
        EXPECT_EQ(row.sockets, want.sockets) << "round " << want.round;
        EXPECT_EQ(row.change, want.change) << "round " << want.round;
        EXPECT_EQ(row.growth, want.growth) << "round " << want.round;
        EXPECT_EQ(row.flag, want.flag) << "round " << want.round;
    }
    const TrendRow still = trend_row(rounds[4], steady.pid);
    EXPECT_EQ(still.sockets, "7");
    EXPECT_EQ(still.change, "0");
    EXPECT_EQ(still.growth, "0");

    EXPECT_TRUE(trend_row(rounds[1], leaving.pid).found);
    EXPECT_FALSE(trend_row(rounds[2], leaving.pid).found);
    const std::string gone =
        "gone: " + std::to_string(leaving.pid) + " " + own_name() + " (had 5 sockets)";
    // At most five gone processes are listed, largest first: on a busy host
    // five larger ones may have gone in the same round.
    std::vector<int> had;
    for (const std::string& line : rounds[2])
        if (line.rfind("gone: ", 0) == 0)
            had.push_back(std::atoi(line.c_str() + line.rfind('(') + 5));
    EXPECT_LE(had.size(), 5u);
    EXPECT_TRUE(std::is_sorted(had.rbegin(), had.rend())) << testing::PrintToString(rounds[2]);
    if (!has_line(rounds[2], gone)) {
        EXPECT_EQ(had.size(), 5u) << testing::PrintToString(rounds[2]);
        EXPECT_GE(had.empty() ? 0 : had.back(), 5);
    }
    EXPECT_FALSE(has_line(rounds[3], gone));

    // Every row is shown: the status line counts the rows flagged growing,
    // whoever they are, and no growing process is left out.
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const std::string growing = std::to_string(rows_flagged_growing(rounds[i]));
        const std::string want = "watch: round " + std::to_string(i + 1) + " of 5, every 2s; " +
                                 growing + " growing, " + growing + " of them shown";
        EXPECT_EQ(status_line_of(rounds[i]), want);
        EXPECT_TRUE(lines_starting(rounds[i], "also growing: ").empty());
    }
}

// A slow leaker below the top row: from the round it is growing it is
// listed after the rows, and the status line counts it beside the shown
// ones. The largest steady child keeps it out of the top row.
TEST(WatchEndToEnd, ASlowLeakerOutsideTheTopRowsIsAlsoGrowing) {
    SteeredSocketChild big, leaker;
    ASSERT_TRUE(big.start(400));
    ASSERT_TRUE(leaker.start(2));

    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(
        watch, {FDCENSUS_BINARY, "--watch", "2", "--rounds", "4", "--top", "1"}, {}));
    ASSERT_TRUE(steer_watch(watch, 4, [&](int round) { return leaker.hold(2 + 3 * round); }));
    const std::vector<std::vector<std::string>> rounds = rounds_of(watch.out());
    ASSERT_EQ(rounds.size(), 4u) << watch.out();

    const std::string mine = "also growing: " + std::to_string(leaker.pid) + " ";
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::vector<std::string> also = lines_starting(rounds[i], "also growing: ");
        EXPECT_FALSE(trend_row(rounds[i], leaker.pid).found);
        // After the rows, before the status line.
        const std::string status = status_line_of(rounds[i]);
        for (const std::string& line : also) {
            EXPECT_LT(std::find(rounds[i].begin(), rounds[i].end(), line),
                      std::find(rounds[i].begin(), rounds[i].end(), status));
        }
        // The status line: the shown rows growing and every one left out.
        int left_out = 0;
        for (const std::string& line : also) {
            const std::size_t more = line.find(" more");
            left_out += more != std::string::npos && line.find(',') == std::string::npos
                            ? std::atoi(line.c_str() + 14)
                            : 1;
        }
        const int shown = rows_flagged_growing(rounds[i]);
        EXPECT_EQ(status, "watch: round " + std::to_string(i + 1) + " of 4, every 2s; " +
                              std::to_string(shown + left_out) + " growing, " +
                              std::to_string(shown) + " of them shown");
        if (i < 3) {
            EXPECT_TRUE(lines_starting(rounds[i], mine).empty());
            continue;
        }
        // Five lines at most, largest growth first; on a busy host five
        // processes growing faster may fill them.
        const std::string want = mine + own_name() + ", 11 sockets (+9 since round 1)";
        if (!has_line(rounds[i], want)) {
            ASSERT_GE(also.size(), 5u) << testing::PrintToString(rounds[i]);
            EXPECT_GE(std::atoi(also[4].c_str() + also[4].rfind("(+") + 2), 9);
        }
        ASSERT_LE(also.size(), 6u);
        std::vector<int> growth;
        for (const std::string& line : also)
            if (line.find(" since round ") != std::string::npos)
                growth.push_back(std::atoi(line.c_str() + line.rfind("(+") + 2));
        EXPECT_TRUE(std::is_sorted(growth.rbegin(), growth.rend())) << testing::PrintToString(also);
    }
}

// FULL-IN with --limits: children gain descriptors each round against soft
// limits the test sets, so that each unit, the ten-minute edge of "fd limit
// soon" and the mean of uneven rises have a known value. Rounds are due 2 s
// apart.
TEST(WatchEndToEnd, FullInProjectsEachRowsLimitInEveryUnit) {
    struct Want {
        const char* what;
        int steps[3];   // sockets gained after rounds 1, 2 and 3
        long long room; // limit less descriptors in round 1
        const char* full_in[4];
        std::string flag[4];
    };
    const std::string soon = "WARN fd limit soon";
    const std::string full = "WARN fd limit";
    const Want wants[] = {
        {"seconds",
         {2, 2, 2},
         2 + 45,
         {"-", "45s", "43s", "41s"},
         {"", soon, soon, soon + ", growing"}},
        {"the edge",
         {2, 2, 2},
         2 + 601,
         {"-", "10m", "9m", "9m"},
         {"", "", soon, soon + ", growing"}},
        // Half a descriptor a second over rounds 1 to 3, one over rounds 1 to 4.
        {"uneven", {1, 1, 4}, 6 + 720, {"-", "24m", "24m", "12m"}, {"", "", "", "growing"}},
        // Half a descriptor a second, and one in 6 s: well inside a hard limit.
        {"hours", {1, 1, 1}, 1 + 3 * 1800 + 3, {"-", "3h", "3h", "3h"}, {"", "", "", "growing"}},
        {"days", {0, 0, 1}, 1 + 86400 / 6 + 5, {"-", "-", "-", "1d"}, {"", "", "", ""}},
        {"steady", {0, 0, 0}, 100, {"-", "-", "-", "-"}, {"", "", "", ""}},
        {"at the limit", {0, 0, 0}, 0, {"now", "now", "now", "now"}, {full, full, full, full}},
    };
    constexpr std::size_t count = std::size(wants);
    SteeredSocketChild children[count];
    int sockets[count];
    for (std::size_t i = 0; i < count; ++i) {
        sockets[i] = 8;
        ASSERT_TRUE(children[i].start(sockets[i])) << wants[i].what;
        const std::string fd_dir = "/proc/" + std::to_string(children[i].pid) + "/fd";
        const auto fds = static_cast<long long>(directory_names(fd_dir).size());
        ASSERT_TRUE(set_soft_fd_limit(children[i].pid, fds + wants[i].room)) << wants[i].what;
    }

    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(
        watch, {FDCENSUS_BINARY, "--watch", "2", "--rounds", "4", "--limits", "--top", "1000000"},
        {}));
    ASSERT_TRUE(steer_watch(watch, 4, [&](int round) {
        for (std::size_t i = 0; i < count; ++i) {
            sockets[i] += wants[i].steps[round - 1];
            if (!children[i].hold(sockets[i])) return false;
        }
        return true;
    }));
    const std::vector<std::vector<std::string>> rounds = rounds_of(watch.out());
    ASSERT_EQ(rounds.size(), 4u) << watch.out();
    EXPECT_EQ(rounds[0].front(), "PID      PROCESS                 SOCKETS   CHANGE   GROWTH      "
                                 "FDS    LIMIT FULL-IN  FLAG");
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(std::string(wants[i].what) + ", round " + std::to_string(r + 1));
            const std::vector<std::string> fields =
                line_fields(census_row_of(rounds[r], children[i].pid));
            ASSERT_GE(fields.size(), 8u) << testing::PrintToString(rounds[r]);
            EXPECT_EQ(fields[7], wants[i].full_in[r]);
            std::string flag;
            for (std::size_t f = 8; f < fields.size(); ++f) flag += (f > 8 ? " " : "") + fields[f];
            EXPECT_EQ(flag, wants[i].flag[r]);
        }
    }
}

// --sort growth ranks by the growth since round 1, equal growth by pid: in
// round 1 every child is new, so only their pids order them.
TEST(WatchEndToEnd, SortGrowthRanksByGrowthThenPid) {
    SteeredSocketChild fast, slow, also_slow, steady;
    ASSERT_TRUE(fast.start(1));
    ASSERT_TRUE(slow.start(2));
    ASSERT_TRUE(also_slow.start(3));
    ASSERT_TRUE(steady.start(300));
    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(
        watch,
        {FDCENSUS_BINARY, "--sort", "growth", "--watch", "2", "--rounds", "3", "--top", "1000000"},
        {}));
    ASSERT_TRUE(steer_watch(watch, 3, [&](int round) {
        return fast.hold(1 + 20 * round) && slow.hold(2 + 5 * round) &&
               also_slow.hold(3 + 5 * round);
    }));
    const std::vector<std::vector<std::string>> rounds = rounds_of(watch.out());
    ASSERT_EQ(rounds.size(), 3u) << watch.out();

    const auto order_of = [](const std::vector<std::string>& round, std::vector<pid_t> pids) {
        std::vector<pid_t> order;
        for (const std::string& line : round)
            for (pid_t pid : pids)
                if (line.rfind(std::to_string(pid) + " ", 0) == 0) order.push_back(pid);
        return order;
    };
    std::vector<pid_t> by_pid = {fast.pid, slow.pid, also_slow.pid, steady.pid};
    std::sort(by_pid.begin(), by_pid.end());
    EXPECT_EQ(order_of(rounds[0], by_pid), by_pid);
    std::vector<pid_t> ties = {slow.pid, also_slow.pid};
    std::sort(ties.begin(), ties.end());
    const std::vector<pid_t> want = {fast.pid, ties[0], ties[1], steady.pid};
    EXPECT_EQ(order_of(rounds[2], by_pid), want) << testing::PrintToString(rounds[2]);
    EXPECT_EQ(trend_row(rounds[2], fast.pid).growth, "+40");
}

// SIGTERM in the middle of an endless watch: the run ends after a whole
// round with status 0, the log has a sample row per round and its
// shutdown row.
TEST(WatchEndToEnd, StopEndsAfterAWholeRoundWithTheLogFinished) {
    SteeredSocketChild child;
    ASSERT_TRUE(child.start(3));
    TempDir temp;
    const std::string log = temp.path + "/watch.csv";
    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(
        watch, {FDCENSUS_BINARY, "--logging", log, "--watch", "0.2", "--top", "5"}, {}));
    ASSERT_TRUE(watch.wait_for_out("watch: round 3, every 0.2s; ", 0, 60000)) << watch.err();
    ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
    ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

    const std::string out = watch.out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::vector<std::string>> rounds = rounds_of(out);
    ASSERT_GE(rounds.size(), 3u);
    const std::vector<std::string>& last = rounds.back();
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(last.front(), rounds.front().front());
    const std::string status = status_line_of(last);
    EXPECT_EQ(status.rfind("watch: round " + std::to_string(rounds.size()) + ", every 0.2s; ", 0),
              0u)
        << status;

    const std::vector<std::string> log_lines = split_lines(read_file(log));
    ASSERT_EQ(log_lines.size(), rounds.size() + 2) << read_file(log); // header, samples, shutdown
    EXPECT_NE(log_lines.back().find(",fdcensus,shutdown,"), std::string::npos);
    for (std::size_t i = 1; i + 1 < log_lines.size(); ++i)
        EXPECT_NE(log_lines[i].find(",fdcensus,sample,"), std::string::npos) << log_lines[i];
}

// JSON Lines: one object per round, read back by jq, each shown row with
// its change and growth (null while new), whether it is growing and, with
// --limits, when it reaches its limit (null while it does not rise); the
// document with the growing processes left out, the ones near their limit
// and the host's files.
TEST(WatchEndToEnd, JsonRoundsAreJsonLines) {
    SteeredSocketChild child;
    ASSERT_TRUE(child.start(7));
    const RunResult run =
        run_fdcensus({"--json", "--watch", "0.2", "--rounds", "3", "--limits", "--top", "1000000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string row = ".rows[] | select(.pid == " + std::to_string(child.pid) + ")";
    const std::string query =
        "\"\\(.round) \\(" + row +
        " | \"\\(.sockets) \\(.change) \\(.growth) \\(.growing) \\(.full_in_seconds)\")\"";
    const char* want[] = {"1 7 null null false null", "2 7 0 0 false null", "3 7 0 0 false null"};
    const auto jq = [](const std::string& document, const std::string& filter) {
        RunOptions options;
        options.stdin_text = document;
        const RunResult result = run_program({"jq", "-r", filter}, options);
        EXPECT_EQ(result.exit_code, 0) << result.err << document;
        return result.out;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(jq(lines[i], query), std::string(want[i]) + "\n") << lines[i];
        EXPECT_EQ(jq(lines[i], "[keys_unsorted[]] | join(\",\")"),
                  "version,time,host,top,warn,processes,unreadable,scan,shown,shown_sockets,rows,"
                  "round,gone,also_growing,also_near_limit,host_files\n");
        EXPECT_EQ(jq(lines[i], row + " | [keys_unsorted[]] | join(\",\")"),
                  "pid,name,sockets,change,growth,growing,warn,fds,fd_limit,near_limit,"
                  "full_in_seconds\n");
        EXPECT_EQ(jq(lines[i], ".also_growing | length"), "0\n"); // every row is shown
        EXPECT_EQ(jq(lines[i], ".host_files | (.open >= 0 and .max > 0)"), "true\n");
    }
}

// With --prometheus --output every round replaces the file; what is left
// is the last round's text and nothing beside it.
TEST(WatchEndToEnd, EveryRoundReplacesTheOutputFile) {
    SteeredSocketChild child;
    ASSERT_TRUE(child.start(9));
    TempDir temp;
    const std::string file = temp.path + "/fdcensus.prom";
    const RunResult run = run_fdcensus(
        {"--prometheus", "--output", file, "--watch", "0.2", "--rounds", "3", "--top", "1000000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string text = read_file(file);
    EXPECT_NE(text.find("fdcensus_process_sockets{pid=\"" + std::to_string(child.pid) +
                        "\",name=\"" + own_name() + "\"} 9\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("# HELP fdcensus_processes_with_sockets"),
              text.rfind("# HELP fdcensus_processes_with_sockets"));
    const RunResult listing = run_program({"ls", "-A", temp.path});
    EXPECT_EQ(listing.out, "fdcensus.prom\n");
}

namespace {

// What a watch of three rounds wrote to a pseudo-terminal, with TERM set to
// term (unset for null); empty when it did not end with status 0.
std::string watch_on_a_terminal(const char* term) {
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        if (term != nullptr ? setenv("TERM", term, 1) != 0 : unsetenv("TERM") != 0) _exit(126);
        execl(FDCENSUS_BINARY, FDCENSUS_BINARY, "--watch", "0.1", "--rounds", "3", "--top", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60000) != 1) break;
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break; // EIO once the child has closed its side
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return out;
}

} // namespace

// On a terminal each round replaces the last: the screen is cleared and the
// cursor homed before every round, and no empty line separates them. A
// terminal that takes no escape codes (TERM "dumb", or no TERM at all) gets
// none: its rounds follow each other with an empty line between them.
TEST(WatchEndToEnd, OnATerminalEachRoundReplacesTheLastWhereEscapesWork) {
    struct Case {
        const char* term;
        bool clears;
    };
    const Case cases[] = {{"xterm", true}, {"dumb", false}, {nullptr, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.term != nullptr ? row.term : "TERM unset");
        const std::string out = watch_on_a_terminal(row.term);
        ASSERT_NE(out.find("watch: round 3 of 3, every 0.1s; "), std::string::npos) << out;
        // The terminal turns \n into \r\n.
        if (row.clears) {
            const std::string clear = "\x1b[H\x1b[2J";
            EXPECT_EQ(occurrences(out, clear), 3u) << out;
            EXPECT_EQ(out.rfind(clear, 0), 0u) << out;
            EXPECT_EQ(out.find("\r\n\r\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
            EXPECT_EQ(occurrences(out, "\r\n\r\n"), 2u) << out;
            EXPECT_EQ(out.rfind("PID ", 0), 0u) << out;
        }
    }
}

// Short intervals are raised to a tenth of a second; --rounds alone
// repeats once a second.
TEST(WatchWords, IntervalsBelowATenthAreRaisedAndRoundsAloneWatch) {
    const RunResult fast = run_fdcensus({"--watch", "0.001", "--rounds", "2", "--top", "1"});
    EXPECT_EQ(fast.exit_code, 0) << fast.err;
    EXPECT_NE(fast.out.find("watch: round 2 of 2, every 0.1s; "), std::string::npos) << fast.out;
    const RunResult plain = run_fdcensus({"--rounds", "1", "--top", "1"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(plain.out.find("watch: round 1 of 1, every 1s; "), std::string::npos) << plain.out;
}
