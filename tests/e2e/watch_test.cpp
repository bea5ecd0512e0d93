// Watch mode against the real binary and real children whose socket counts
// the test moves between rounds: growing, steady and gone processes, a stop
// after a whole round, JSON Lines, the output file, a terminal, and the
// intervals a watch takes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
    for (int round = 1; round <= 4; ++round) {
        const std::string status = "watch: round " + std::to_string(round) + " of 5, every 2s; ";
        ASSERT_TRUE(watch.wait_for_out(status, 0, 60000)) << watch.out() << watch.err();
        ASSERT_TRUE(growing.hold(10 * (round + 1)));
        if (round == 2) {
            ASSERT_TRUE(leaving.hold(0));
        }
    }
    ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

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

    // The status line counts the shown rows flagged growing, whoever they are.
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const std::string want = "watch: round " + std::to_string(i + 1) + " of 5, every 2s; " +
                                 std::to_string(rows_flagged_growing(rounds[i])) +
                                 " shown processes growing";
        EXPECT_EQ(status_line_of(rounds[i]), want);
    }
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
// its change and growth (null while new).
TEST(WatchEndToEnd, JsonRoundsAreJsonLines) {
    SteeredSocketChild child;
    ASSERT_TRUE(child.start(7));
    const RunResult run =
        run_fdcensus({"--json", "--watch", "0.2", "--rounds", "3", "--top", "1000000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string query =
        "\"\\(.round) \\(.rows[] | select(.pid == " + std::to_string(child.pid) +
        ") | \"\\(.sockets) \\(.change) \\(.growth)\")\"";
    const char* want[] = {"1 7 null null", "2 7 0 0", "3 7 0 0"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        RunOptions options;
        options.stdin_text = lines[i];
        const RunResult jq = run_program({"jq", "-r", query}, options);
        EXPECT_EQ(jq.exit_code, 0) << jq.err << lines[i];
        EXPECT_EQ(jq.out, std::string(want[i]) + "\n") << lines[i];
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
