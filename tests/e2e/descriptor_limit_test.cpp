// The census under low descriptor limits, against real children holding
// real sockets. Where the descriptors left give the walk one to read with,
// every process is counted; where they do not, the census says so as its
// last line on standard error and ends with status 1, never with a shorter
// table and status 0. A soft limit below the hard one is raised first.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/proc_scan.h"
#include "app/scan/proc_texts.h"
#include "tests/support/census_note.h"
#include "tests/support/fake_proc.h"
#include "tests/support/gui_process.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

constexpr int child_count = 10;

// Children holding 2, 4, ... 20 sockets.
struct Holders {
    SocketChild children[child_count];
    bool start() {
        for (int i = 0; i < child_count; ++i)
            if (!children[i].start(2 * (i + 1))) return false;
        return true;
    }
};

RunOptions limited(rlim_t soft, rlim_t hard) {
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    options.descriptor_limit = {soft, hard};
    return options;
}

// A census of every process, words added, under the limit.
RunResult census_under(rlim_t soft, rlim_t hard, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--top", "100000"};
    args.insert(args.end(), words.begin(), words.end());
    return run_fdcensus(args, limited(soft, hard));
}

rlim_t hard_limit_of_tests() {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : 0;
}

std::string last_line(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    return lines.empty() ? std::string() : lines.back();
}

// Every child's row with its name (this test program's, which it
// inherited) and its exact count, in the first table of out.
void expect_every_child(const Holders& holders, const std::string& out) {
    std::string name = read_file("/proc/self/comm");
    name.pop_back(); // the newline
    const std::vector<std::string> lines = split_lines(out);
    for (int i = 0; i < child_count; ++i) {
        const std::vector<std::string> fields =
            line_fields(census_row_of(lines, holders.children[i].pid));
        ASSERT_GE(fields.size(), 3u) << "no row for child " << i << " in\n" << out;
        EXPECT_EQ(fields[1], name) << "child " << i;
        EXPECT_EQ(fields[2], std::to_string(2 * (i + 1))) << "child " << i;
    }
}

class DescriptorLimit : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(holders.start()); }
    Holders holders;
    TempDir temp; // for logs
};

} // namespace

// `ulimit -n N` in bash sets the hard limit too, so nothing can be raised:
// five descriptors are 0 to 2, the /proc root and one worker's. A watch
// holds its wake pipe besides; --kinds and --limits open nothing more.
TEST_F(DescriptorLimit, LowLimitsStillCountEveryProcess) {
    const struct {
        const char* name;
        rlim_t soft, hard;
        std::vector<std::string> words;
    } cases[] = {
        {"soft 10, hard 10", 10, 10, {}},
        {"soft 5, hard 5", 5, 5, {}},
        {"soft 6 with a log", 6, 6, {"--logging", temp.path + "/run.csv"}},
        {"soft 5 with --kinds and --limits", 5, 5, {"--kinds", "--limits"}},
        {"a watch at soft 7", 7, 7, {"--rounds", "2", "--watch", "0.1"}},
        {"soft 4 below a hard limit the run raises it to", 4, hard_limit_of_tests(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = census_under(c.soft, c.hard, c.words);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(without_unreadable_note(run.err), "");
        expect_every_child(holders, run.out);
    }
}

// The kernel scan's program holds descriptors of its own: under a limit it
// either counts every process as the walk would, or cannot load and says
// why, status 1; it never leaves a row or a name out in silence.
TEST_F(DescriptorLimit, KernelScanCountsEveryProcessOrSaysWhyNot) {
    for (rlim_t limit = 5; limit <= 16; ++limit) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const RunResult run = census_under(limit, limit, {"--scan", "kernel"});
        if (run.exit_code == 0) {
            EXPECT_EQ(without_unreadable_note(run.err), "");
            expect_every_child(holders, run.out);
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(last_line(run.err).rfind("fdcensus: kernel scan unavailable: ", 0), 0u)
                << run.err;
            EXPECT_NE(run.err.find("Too many open files"), std::string::npos) << run.err;
        }
    }
}

// With the root open and nothing left, or not even the root, no process can
// be read: the report still comes, and the note ends standard error.
TEST_F(DescriptorLimit, WithoutADescriptorToSpareTheCensusSaysItIsIncomplete) {
    const struct {
        const char* name;
        rlim_t limit;
        std::vector<std::string> words;
        std::size_t notes; // one per census
    } cases[] = {
        {"the root takes the last one", 4, {}, 1},
        {"JSON", 4, {"--json"}, 1},
        {"the log takes the last one", 5, {"--logging", temp.path + "/run.csv"}, 1},
        {"a watch: its wake pipe and the root fill it", 6, {"--rounds", "2", "--watch", "0.1"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = census_under(c.limit, c.limit, c.words);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_FALSE(run.out.empty());
        const std::string note = "fdcensus: out of file descriptors (limit " +
                                 std::to_string(c.limit) + "); the census is incomplete";
        EXPECT_EQ(last_line(run.err), note) << run.err;
        std::size_t notes = 0;
        for (const std::string& line : split_lines(run.err)) notes += line == note ? 1 : 0;
        EXPECT_EQ(notes, c.notes) << run.err;
    }
}

// A soft limit below the hard one is raised at start: a running watch shows
// its limits in /proc.
TEST(SoftDescriptorLimit, IsRaisedToTheHardLimitAtStart) {
    const rlim_t hard = hard_limit_of_tests();
    ASSERT_GT(hard, 10u);
    GuiProcess watch;
    ASSERT_TRUE(start_gui_process(watch, {FDCENSUS_BINARY, "--watch", "60", "--top", "1"},
                                  limited(10, hard)));
    ASSERT_TRUE(watch.wait_for_out("watch: round 1, ")) << watch.err();
    long long soft = 0;
    ASSERT_TRUE(
        parse_limits_open_files(read_file("/proc/" + std::to_string(watch.pid) + "/limits"), soft));
    EXPECT_EQ(soft, static_cast<long long>(hard));
    ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
    EXPECT_EQ(watch.wait_exit(), 0);
}
