// The real binary's census against the real /proc: a child holding real
// sockets is counted and flagged, and names a process chose are shown whole
// where they are safe and as "?" where a terminal would act on them.
#include <sys/prctl.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/report/string_printf.h"
#include "tests/support/fake_proc.h"
#include "tests/support/held_child.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

const std::string header = "PID      PROCESS                 SOCKETS  FLAG";
const std::string empty_table = "(no process holds any sockets)";

} // namespace

// Names a process gives itself with prctl, as the table shows them: every
// byte after a newline kept, and the characters that would reorder or break
// the row as one "?" per byte. JSON carries the name as it is.
TEST(CensusRealSystem, NamesAreShownWholeAndSafe) {
    const struct {
        const char* name;
        std::string set;
        std::string table;
        std::string json;
    } cases[] = {
        {"newlines", "x\ny\r\nz", "x?y??z", "\"x\\u000ay\\u000d\\u000az\""},
        {"right-to-left override",
         "\xe2\x80\xae"
         "exe.txt",
         "???exe.txt",
         "\"\xe2\x80\xae"
         "exe.txt\""},
        {"isolate and line separator",
         "a\xe2\x81\xa6"
         "b\xe2\x80\xa8"
         "c",
         "a???b???c",
         "\"a\xe2\x81\xa6"
         "b\xe2\x80\xa8"
         "c\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldChild child;
        ASSERT_TRUE(child.start_holding([&c] {
            int pair[2];
            return prctl(PR_SET_NAME, c.set.c_str(), 0, 0, 0) == 0 &&
                   socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
        }));
        RunOptions options;
        options.unset_env = {"DISPLAY"};
        const RunResult run = run_fdcensus({"--top", "1000000"}, options);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> fields =
            line_fields(census_row_of(split_lines(run.out), child.pid));
        ASSERT_GE(fields.size(), 3u) << run.out;
        EXPECT_EQ(fields[1], c.table);
        const RunResult json = run_fdcensus({"--json", "--top", "1000000"}, options);
        const std::string name_member =
            "\"pid\":" + std::to_string(child.pid) + ",\"name\":" + c.json + ",";
        EXPECT_NE(json.out.find(name_member), std::string::npos) << json.out;
    }
}

namespace {

// The report line of pid, or empty.
std::string row_of(const std::vector<std::string>& lines, pid_t pid) {
    std::string prefix = string_printf("%-8d ", static_cast<int>(pid));
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return {};
}

} // namespace

TEST(CensusRealSystem, ChildWithSocketsIsCountedAndFlagged) {
    SocketChild child;
    ASSERT_TRUE(child.start(150));
    const std::vector<std::string> args = {"--top", "1000000"};

    CensusReport report = run_census(args);
    RunOptions options;
    options.unset_env = {"DISPLAY"};
    RunResult run = run_fdcensus(args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::vector<std::string> sources[] = {report.out_lines, split_lines(run.out)};
    for (const auto& lines : sources) {
        std::string row = row_of(lines, child.pid);
        ASSERT_FALSE(row.empty()) << "child " << child.pid << " not listed";
        const std::string tail = "     150  WARN socket hog";
        ASSERT_GE(row.size(), tail.size());
        EXPECT_EQ(row.substr(row.size() - tail.size()), tail) << row;
    }
}
