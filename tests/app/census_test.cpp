// The census against fake /proc trees (real directories, files and symlinks
// in a temp dir) and against the real /proc with a child holding real sockets.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/census_words.h"
#include "app/report/census_report.h"
#include "app/report/string_printf.h"
#include "app/report/table.h"
#include "app/report/terminal_text.h"
#include "app/scan/proc_scan.h"
#include "app/scan/process_files.h"
#include "shell/decimal.h"
#include "tests/support/fake_proc.h"
#include "tests/support/held_child.h"
#include "tests/support/line_checks.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace fs = std::filesystem;

namespace {

// The table opens with this line even when no row follows it, so a report without rows still has a
// header, a notice and a summary.
const std::string header = "PID      PROCESS                 SOCKETS  FLAG";
// Stands in for the rows both when no process holds a socket and when --top leaves none to show;
// in the second case the summary still counts the processes found.
const std::string empty_table = "(no process holds any sockets)";

// The links become the targets of the process's descriptors. A null comm gives a process without a
// readable name, which the table shows as "?".
void add_process(const std::string& root, const std::string& pid_dir, const char* comm,
                 const std::vector<std::string>& links) {
    add_fake_process(root, pid_dir, comm, links);
}

std::vector<std::string> sockets(int count) {
    return fake_sockets(count);
}

} // namespace

// A root that does not exist and a root that is a plain file end alike: no error line, exit status
// 0 and a census that found nobody.
TEST(Census, UnusableRootGivesEmptyReport) {
    TempDir temp;
    write_file(temp.path + "/plain", "not a directory");
    for (std::string root : {temp.path + "/missing", temp.path + "/plain"}) {
        SCOPED_TRACE(root);
        CensusReport report = run_census({}, root.c_str());
        expect_lines(report.out_lines,
                     {header, empty_table, "0 processes hold sockets; top 0 hold 0 of them."});
        EXPECT_TRUE(report.err_lines.empty());
        EXPECT_EQ(report.exit_code, 0);
    }
}

// Expected order is by socket count, highest first, then by pid, so 13, 14 and 15 with two sockets
// each come before 11 and 16 with one. The summary adds up the six rows: 3 + 2 + 2 + 2 + 1 + 1 =
// 11.
TEST(Census, CountsOnlySocketLinksAndCleansNames) {
    TempDir temp;
    const std::string& root = temp.path;
    // Open descriptors alone do not earn a row: this process holds three and no socket, so it is
    // absent from the table and from the count of 6.
    add_process(root, "10", "files\n", {"/dev/null", "pipe:[5]", "anon_inode:[eventfd]"});
    // "socket:" is one byte short of the prefix; "socket:[" alone is the whole prefix.
    add_process(root, "11", "short\n", {"sock", "socket:", "socket:["});
    // An entry that cannot be read as a link is passed over without spoiling the process's count,
    // which stays at the one "socket:[" link.
    write_file(root + "/11/fd/9", "a regular file, not a link");
    // Three sockets against --warn 3: reaching the threshold is enough for the flag.
    add_process(root, "12", "nginx\n", {"socket:[1]", "pipe:[7]", "socket:[2]", "socket:[3]"});
    // The name is cut to 63 bytes, and at that length it overruns its column and pushes the count
    // to the right instead of being cut again to fit.
    add_process(root, "15", (std::string(70, 'a') + "\n").c_str(), sockets(2));
    add_process(root, "14", "evil\x1b]0;x\x07\x7f\xc3\xa9\n", sockets(2));
    // A raw 0x9b gives one "?" and the same control written as two UTF-8 bytes gives two, hence
    // three in the row; the "[2J" after them is plain text and stays.
    add_process(root, "16", "csi\x9b\xc2\x9b[2J\n", sockets(1));
    add_process(root, "13", nullptr, sockets(2));
    // Only numeric directory names are processes. Counting "self" would add a seventh row with
    // five sockets at the top.
    add_process(root, "self", "self\n", sockets(5));

    CensusReport report = run_census({"--warn", "3"}, root.c_str());
    // clang-format off
    expect_lines(report.out_lines,
                 {header,
                  "12       nginx                         3  WARN socket hog",
                  "13       ?                             2  ",
                  "14       evil?]0;x??\xc3\xa9                 2  ",
                  "15       " + std::string(63, 'a') + "        2  ",
                  "11       short                         1  ",
                  "16       csi???[2J                     1  ",
                  "6 processes hold sockets; top 6 hold 11 of them."});
    // clang-format on
}

// Bytes a terminal would act on become "?", one per byte; well-formed
// UTF-8 letters stay.
TEST(TerminalSafeText, ReplacesControlsAndMalformedUtf8ByteForByte) {
    // Some literals below are split in two because a hex escape takes every hex digit that follows
    // it: "\x9b2" in one piece would be read as a single escape, not as the byte 0x9b and the
    // character 2.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "nginx: worker-1.2", "nginx: worker-1.2"},
        {"7-bit escape and DEL", "\x1b[31m\x7f\x01", "?[31m??"},
        {"8-bit CSI",
         "a\x9b"
         "2Jb",
         "a?2Jb"},
        {"C1 controls in UTF-8", "\xc2\x9b\xc2\x80\xc2\x9f", "??????"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"letters", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "?????"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"cut at the end", "ab\xe2\x80", "ab??"},
        {"bad continuation", "\xe2\x28\xa1", "?(?"},
        {"lone continuation and invalid bytes", "\x80\xff\xfe", "???"},
        {"right-to-left override",
         "a\xe2\x80\xae"
         "gp.exe",
         "a???gp.exe"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "????????"},
        {"embeddings, overrides and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "????????????"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????????????"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a???b???"},
        // Their neighbours are letters and spaces a terminal only shows.
        {"joiners and spaces beside them",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(terminal_safe_text(row.in), row.out);
    }
}

// comm holds what the owner set and one newline after it: the name is all
// of it but that last newline, cut to 63 bytes.
TEST(ProcessName, IsTheWholeCommWithoutItsFinalNewline) {
    TempDir temp;
    // Names are read relative to an open directory descriptor, so the root must be open before the
    // first read and stay open through the last one.
    const int root_fd = open(temp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    const struct {
        const char* name;
        std::string comm;
        std::string want;
        ProcessFileRead read;
    } cases[] = {
        {"newlines inside", "x\ny\r\nz\n", "x\ny\r\nz", ProcessFileRead::read},
        {"only the last newline goes", "two\n\n", "two\n", ProcessFileRead::read},
        {"no final newline", "plain", "plain", ProcessFileRead::read},
        {"longer than the field", std::string(70, 'a') + "\n", std::string(63, 'a'),
         ProcessFileRead::read},
        {"a newline alone", "\n", "?", ProcessFileRead::unreadable},
        {"empty", "", "?", ProcessFileRead::unreadable},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each case gets a process directory of its own, pids 1 to 6, so no comm file is left over
        // from the case before.
        add_process(temp.path, std::to_string(i + 1), cases[i].comm.c_str(), {});
        char name[process_name_size];
        // The result and the buffer are checked together because a comm without any name, empty or
        // a lone newline, counts as unreadable yet still fills the buffer with a printable "?".
        EXPECT_EQ(read_process_name(root_fd, static_cast<int>(i + 1), name), cases[i].read);
        EXPECT_EQ(std::string(name), cases[i].want);
    }
    char name[process_name_size];
    // No directory 99 exists. A failed read must still leave a terminated string, since callers
    // print the buffer whatever the result says.
    EXPECT_EQ(read_process_name(root_fd, 99, name), ProcessFileRead::unreadable);
    EXPECT_STREQ(name, "?");
    close(root_fd);
}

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
        // The callback has to run in the child, as PR_SET_NAME renames the thread that calls it.
        // The socket pair is left open on purpose: its two descriptors are what give the child a
        // row in the census. Each name is below the kernel's limit of 15 bytes, so none is cut
        // before it is read.
        ASSERT_TRUE(child.start_holding([&c] {
            int pair[2];
            return prctl(PR_SET_NAME, c.set.c_str(), 0, 0, 0) == 0 &&
                   socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
        }));
        RunOptions options;
        // Without a display the run stays on the console, also when the tests themselves are
        // started from a desktop.
        options.unset_env = {"DISPLAY"};
        // The huge --top keeps the child, with only its few sockets, from being cut off the table
        // by busier processes.
        const RunResult run = run_fdcensus({"--top", "1000000"}, options);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Splitting on blanks works because none of these names holds a space once its newlines
        // have become "?". The fields are then pid, name and count; the flag may be missing, so
        // three is the least to expect.
        const std::vector<std::string> fields =
            line_fields(census_row_of(split_lines(run.out), child.pid));
        ASSERT_GE(fields.size(), 3u) << run.out;
        EXPECT_EQ(fields[1], c.table);
        const RunResult json = run_fdcensus({"--json", "--top", "1000000"}, options);
        // The pid is part of the searched text, so the same name on another process cannot satisfy
        // the check, and the closing comma proves that the name ends there.
        const std::string name_member =
            "\"pid\":" + std::to_string(child.pid) + ",\"name\":" + c.json + ",";
        EXPECT_NE(json.out.find(name_member), std::string::npos) << json.out;
    }
}

TEST(Census, CountsMoreThanAThousandProcesses) {
    TempDir temp;
    // Pids 100 to 1199 make 1100 processes with one socket each; with the hog the summary must say
    // 1101, although only three rows are printed.
    for (int pid = 100; pid < 1200; ++pid)
        add_process(temp.path, std::to_string(pid), "w\n", sockets(1));
    // The highest pid has the most sockets, so it leads only if the count is compared before the
    // pid. The rest tie, and the lowest pids fill the table: 2 + 1 + 1 = 4 sockets shown.
    add_process(temp.path, "5000", "hog\n", sockets(2));

    CensusReport report = run_census({"--top", "3"}, temp.path.c_str());
    // clang-format off
    expect_lines(report.out_lines,
                 {header,
                  "5000     hog                           2  ",
                  "100      w                             1  ",
                  "101      w                             1  ",
                  "1101 processes hold sockets; top 3 hold 4 of them."});
    // clang-format on
}

// The number of processes in the summary ignores --top, while the sockets it adds up are those of
// the shown rows. A threshold of 4 flags the process with 4 sockets and 5 does not; a negative one
// flags every row. Text that is no number counts as 0, a repeated option takes its last value, and
// values beyond int are clamped, so the very large --top shows both rows.
TEST(Census, OptionsShapeTheTable) {
    TempDir temp;
    add_process(temp.path, "21", "web\n", sockets(4));
    add_process(temp.path, "22", "cli\n", sockets(1));
    const std::string web = "21       web                           4  ";
    const std::string cli = "22       cli                           1  ";
    const std::string flag = "WARN socket hog";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out;
    };
    // clang-format off
    const Case cases[] = {
        {{"--top", "0"}, {header, empty_table, "2 processes hold sockets; top 0 hold 0 of them."}},
        {{"--top", "abc"}, {header, empty_table, "2 processes hold sockets; top 0 hold 0 of them."}},
        {{"--top", "1", "--warn", "4"}, {header, web + flag, "2 processes hold sockets; top 1 hold 4 of them."}},
        {{"--warn", "5"}, {header, web, cli, "2 processes hold sockets; top 2 hold 5 of them."}},
        {{"--warn", "-1"}, {header, web + flag, cli + flag, "2 processes hold sockets; top 2 hold 5 of them."}},
        {{"--top", "5", "--top", "1"}, {header, web, "2 processes hold sockets; top 1 hold 4 of them."}},
        {{"--top", "99999999999", "--warn", "-99999999999"},
         {header, web + flag, cli + flag, "2 processes hold sockets; top 2 hold 5 of them."}},
        {{"--selftest"},
         {header, web, cli, "2 processes hold sockets; top 2 hold 5 of them.",
          "selftest: ranked 2 processes \xE2\x80\x94 OK"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CensusReport report = run_census(c.args, temp.path.c_str());
        expect_lines(report.out_lines, c.out);
        EXPECT_TRUE(report.err_lines.empty());
        EXPECT_EQ(report.exit_code, 0);
    }
}

// Options and values are separate words: an option without its value is refused under the same
// message as an unknown one, and so is the form with "=". In "--top 3 --logic mock" the valid pair
// passes and the line names only the word that stopped the parsing.
TEST(Census, UnknownOptionStopsBeforeScanning) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {{"--top"}, "fdcensus: unknown option --top"},
        {{"--top", "3", "--warn"}, "fdcensus: unknown option --warn"},
        {{"--top=5"}, "fdcensus: unknown option --top=5"},
        {{"--selftest=1"}, "fdcensus: unknown option --selftest=1"},
        {{"--top", "3", "--logic", "mock"}, "fdcensus: unknown option --logic"},
        {{"extra"}, "fdcensus: unknown option extra"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The real /proc would produce a table if the scan went ahead, so the empty output shows
        // that the refusal comes first.
        CensusReport report = run_census(c.args, "/proc");
        EXPECT_TRUE(report.out_lines.empty());
        expect_lines(report.err_lines, {c.error});
        EXPECT_EQ(report.exit_code, 2);
    }
}

// Parsing skips leading blanks, takes one sign and stops at the first character that is no digit,
// so "12x" is 12 and text without digits is 0. The limits are tested on both sides: 2147483647 is
// exact and 2147483648 is clamped to it. Overflow depends on the value, not on the length, as the
// long run of zeros before 42 shows.
TEST(CensusNumbers, SaturateBeyondIntRange) {
    struct Case {
        const char* text;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        {"abc", 0},          {"", 0},
        {"-", 0},            {"12x", 12},
        {"-1", -1},          {" \t+7", 7},
        {"2147483647", INT_MAX},   {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},  {"-2147483649", INT_MIN},
        {"000000000000000000042", 42}, {"99999999999999999999999", INT_MAX},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_int_saturating(c.text), c.value);
    }
}

namespace {

// The report line of pid, or empty.
std::string row_of(const std::vector<std::string>& lines, pid_t pid) {
    // The padding and the space after it belong to the match. For pid 12 the prefix is "12" and
    // seven spaces, which the row of pid 123 does not start with.
    std::string prefix = string_printf("%-8d ", static_cast<int>(pid));
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return {};
}

} // namespace

TEST(CensusRealSystem, ChildWithSocketsIsCountedAndFlagged) {
    SocketChild child;
    // 150 sockets must reach the default threshold, because no --warn is given and the row is
    // expected to carry the flag.
    ASSERT_TRUE(child.start(150));
    const std::vector<std::string> args = {"--top", "1000000"};

    // The function and the program each scan the live system at their own moment, so the two
    // reports as a whole may differ. Only the child's row is compared, and the child keeps its
    // sockets through both.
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
        // The sizes are unsigned: for a row shorter than the tail the subtraction below would wrap
        // around, so the test stops here first.
        ASSERT_GE(row.size(), tail.size());
        EXPECT_EQ(row.substr(row.size() - tail.size()), tail) << row;
    }
}

namespace {

using RowText = std::tuple<int, std::string, int>; // pid, name, sockets

// Turns the rows into tuples that compare by value and print readably on failure, keeping the
// order of the table, since the order is part of what the scans must agree on.
std::vector<RowText> rows_of(const CensusResult& table) {
    std::vector<RowText> rows;
    for (const ProcessRow& row : table.rows) rows.emplace_back(row.pid, row.name, row.sockets);
    return rows;
}

} // namespace

// The expected table is worked out here while the tree is built, not taken from a scan, so an
// error shared by every worker count would still show.
TEST(ParallelScan, FakeTreeGivesTheSameTableForEveryWorkerCount) {
    TempDir temp;
    std::vector<RowText> want;
    for (int pid = 2; pid < 302; ++pid) {
        // Counts 0 to 8, so most counts are shared and the pid decides the order.
        int count = pid * 7 % 9;
        std::vector<std::string> links = sockets(count);
        // Two links that are no sockets go into the middle of the list: with five sockets, two
        // come before them and three after. Counting must carry on past them.
        links.insert(links.begin() + count / 2, {"pipe:[9]", "/dev/null"});
        std::string name = "p" + std::to_string(pid);
        bool has_comm = pid % 10 != 0;
        // The temporary string behind c_str() lives until the end of this whole call, so the
        // pointer is valid only while add_process runs.
        add_process(temp.path, std::to_string(pid), has_comm ? (name + "\n").c_str() : nullptr,
                    links);
        if (count > 0) want.emplace_back(pid, has_comm ? name : "?", count);
    }
    // Pid 7 has 7 * 7 % 9 = 4 sockets and must keep exactly that count with the extra file beside
    // them.
    write_file(temp.path + "/7/fd/extra", "a regular file, never counted");
    // Process 9 is left with a plain file where its descriptor directory should be. Its failure to
    // open must not cost any other process its row.
    fs::remove_all(temp.path + "/9/fd");
    write_file(temp.path + "/9/fd", "not a directory");
    want.erase(std::remove_if(want.begin(), want.end(),
                              [](const RowText& row) { return std::get<0>(row) == 9; }),
               want.end());
    add_process(temp.path, "self", "self\n", sockets(3));
    // The same ranking the scan promises: more sockets first, then the lower pid. It leaves no
    // ties, so the result cannot depend on which worker finished first.
    std::sort(want.begin(), want.end(), [](const RowText& a, const RowText& b) {
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::get<0>(a) < std::get<0>(b);
    });

    // One worker is checked against the same expectation as the others, and a count of 0 must be
    // accepted and give the full table too.
    for (int workers : {1, 2, 3, 8, 0}) {
        SCOPED_TRACE(workers);
        CensusResult table;
        scan_processes(temp.path.c_str(), {}, table, workers);
        EXPECT_EQ(rows_of(table), want);
    }
}

TEST(ParallelScan, MoreWorkersThanProcesses) {
    TempDir temp;
    // A single process for eight workers: those that find nothing to do must end without adding a
    // row or repeating this one.
    add_process(temp.path, "40", "one\n", sockets(1));
    const std::vector<RowText> want = {{40, "one", 1}};
    for (int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        CensusResult table;
        scan_processes(temp.path.c_str(), {}, table, workers);
        EXPECT_EQ(rows_of(table), want);
    }
    TempDir empty;
    CensusResult table;
    // With no process at all, eight workers must still finish and leave the table empty.
    scan_processes(empty.path.c_str(), {}, table, 8);
    EXPECT_TRUE(table.rows.empty());
}

TEST(ParallelScan, RealSystemGivesTheSameRowsForEveryWorkerCount) {
    // Pairs of children with equal counts, so their order comes from the pid alone.
    SocketChild children[12];
    std::vector<int> pids;
    for (int i = 0; i < 12; ++i) {
        // Children i and i + 6 get the same count, from 2 for the first pair to 12 for the last.
        ASSERT_TRUE(children[i].start(2 * (i % 6 + 1)));
        pids.push_back(children[i].pid);
    }
    // The rest of the system may change between two scans; the children do not.
    auto child_rows = [&](const CensusResult& table) {
        std::vector<RowText> rows;
        for (const RowText& row : rows_of(table))
            if (std::find(pids.begin(), pids.end(), std::get<0>(row)) != pids.end())
                rows.push_back(row);
        return rows;
    };

    // The names and pids of the children are known only at run time, so the scan with one worker
    // serves as the reference. Its size and counts are checked before the others are held against
    // it.
    CensusResult single;
    scan_processes("/proc", {}, single, 1);
    std::vector<RowText> want = child_rows(single);
    ASSERT_EQ(want.size(), 12u);
    // Two neighbours share each count: places 0 and 1 expect 12, places 2 and 3 expect 10, and so
    // on down to 2 at places 10 and 11.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::get<2>(want[i]), 12 - 2 * static_cast<int>(i / 2));
    for (int workers : {2, 3, 8, 0}) {
        SCOPED_TRACE(workers);
        CensusResult table;
        scan_processes("/proc", {}, table, workers);
        EXPECT_EQ(child_rows(table), want);
    }
}

TEST(ParallelScan, BigDescriptorDirectoryGivesTheSameTableForEveryWorkerCount) {
    // One process with 20000 entries, two thirds of them sockets, among small
    // ones; a low threshold also opens the small directories to helpers.
    TempDir temp;
    std::vector<RowText> want;
    fs::create_directories(temp.path + "/70/fd");
    int big = 0;
    for (int i = 0; i < 20000; ++i) {
        // Sockets and pipes alternate through the numbering. Of 0 to 19999, 6667 leave the
        // remainder 1 and are pipes, so the big process must come out at exactly 13333; a part of
        // the directory skipped or counted twice would change that.
        bool socket = i % 3 != 1;
        std::string link = socket ? "socket:[" + std::to_string(i) + "]" : "pipe:[1]";
        ASSERT_EQ(symlink(link.c_str(), (temp.path + "/70/fd/" + std::to_string(i)).c_str()), 0);
        big += socket;
    }
    write_file(temp.path + "/70/comm", "hog\n");
    want.emplace_back(70, "hog", big);
    for (int pid = 100; pid < 140; ++pid) {
        int count = pid % 7;
        add_process(temp.path, std::to_string(pid), "small\n", sockets(count));
        if (count > 0) want.emplace_back(pid, "small", count);
    }
    // The first row stays out of the sort, as no small process, with six sockets at most, can pass
    // the big one.
    std::sort(want.begin() + 1, want.end(), [](const RowText& a, const RowText& b) {
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::get<0>(a) < std::get<0>(b);
    });

    // Sharing a directory among workers is a matter of speed only: both thresholds and all worker
    // counts must give one and the same table.
    for (std::size_t share_above : {shared_directory_entries, std::size_t{2}}) {
        for (int workers : {1, 2, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, share above " << share_above);
            CensusResult table;
            scan_processes(temp.path.c_str(), {}, table, workers, share_above);
            EXPECT_EQ(rows_of(table), want);
        }
    }
}

TEST(ParallelScan, RealChildWithThousandsOfSocketsIsCountedByEveryWorkerCount) {
    SocketChild hog, small;
    ASSERT_TRUE(hog.start(4000));
    ASSERT_TRUE(small.start(6));
    auto child_rows = [&](const CensusResult& table) {
        std::vector<RowText> rows;
        for (const RowText& row : rows_of(table))
            if (std::get<0>(row) == hog.pid || std::get<0>(row) == small.pid) rows.push_back(row);
        return rows;
    };
    CensusResult single;
    scan_processes("/proc", {}, single, 1);
    const std::vector<RowText> want = child_rows(single);
    // Both children must be present before the rows are indexed below.
    ASSERT_EQ(want.size(), 2u);
    // The name is copied from the row itself, so this line pins the pid, the count and the place
    // but makes no claim about what the child is called.
    EXPECT_EQ(want[0], RowText(hog.pid, std::get<1>(want[0]), 4000));
    EXPECT_EQ(want[1], RowText(small.pid, std::get<1>(want[1]), 6));
    // At a threshold of 64 the 4000 descriptors of the big child are far above the limit for
    // sharing, so helpers may join in on a live /proc directory as well.
    for (std::size_t share_above : {shared_directory_entries, std::size_t{64}}) {
        for (int workers : {2, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, share above " << share_above);
            CensusResult table;
            scan_processes("/proc", {}, table, workers, share_above);
            EXPECT_EQ(child_rows(table), want);
        }
    }
}
