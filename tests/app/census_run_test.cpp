// One census run in the process, against fake /proc trees (real
// directories, files and symlinks in a temp dir) and the real /proc: what
// the words make of the table, the detail columns, and the note on
// processes that could not be read, as run_census puts them into a report.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/scan/census_result.h"
#include "tests/support/fake_proc.h"
#include "tests/support/line_checks.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"
#include "tests/support/unprivileged_user.h"

namespace fs = std::filesystem;

namespace {

// Header of a run without extra columns. Tests that ask for --kinds, --limits or --owner spell out
// their own wider header instead.
const std::string header = "PID      PROCESS                 SOCKETS  FLAG";
// Stands in for the rows when none is shown. That includes --top 0, where processes do hold
// sockets but the table has no room for them.
const std::string empty_table = "(no process holds any sockets)";

void add_process(const std::string& root, const std::string& pid_dir, const char* comm,
                 const std::vector<std::string>& links) {
    add_fake_process(root, pid_dir, comm, links);
}

// The tests rely on the count alone: sockets(2) must show up as 2 in the SOCKETS column.
std::vector<std::string> sockets(int count) {
    return fake_sockets(count);
}

} // namespace

// A root that is missing or is not a directory counts as a system without processes: header, empty
// table and a summary of zeros, with nothing on the error side and exit code 0.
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

// Eight directories go in and six rows come out: 10 holds no socket and self is not a pid. The
// rows add up to 3+2+2+2+1+1 = 11 sockets. The pids are created out of order, so the expected
// order has to come from sorting by sockets, then by pid.
TEST(Census, CountsOnlySocketLinksAndCleansNames) {
    TempDir temp;
    const std::string& root = temp.path;
    add_process(root, "10", "files\n", {"/dev/null", "pipe:[5]", "anon_inode:[eventfd]"});
    // "socket:" is one byte short of the prefix; "socket:[" alone is the whole prefix.
    add_process(root, "11", "short\n", {"sock", "socket:", "socket:["});
    // Pid 11 must stay at one socket: an entry of fd that is not a symlink adds nothing.
    write_file(root + "/11/fd/9", "a regular file, not a link");
    add_process(root, "12", "nginx\n", {"socket:[1]", "pipe:[7]", "socket:[2]", "socket:[3]"});
    // Of the 70 letters 63 are kept. That is still wider than the PROCESS column, so the count
    // moves to the right in this row instead of the name being cut to the column.
    add_process(root, "15", (std::string(70, 'a') + "\n").c_str(), sockets(2));
    // Names reach a terminal, so ESC, BEL and DEL each become a question mark, which leaves the
    // title sequence as plain text. The two bytes c3 a9 are valid UTF-8 for a printable letter and
    // pass unchanged.
    add_process(root, "14", "evil\x1b]0;x\x07\x7f\xc3\xa9\n", sockets(2));
    add_process(root, "16", "csi\x9b\xc2\x9b[2J\n", sockets(1));
    // Without a comm there is no name to read, yet the process is still counted and listed as "?".
    add_process(root, "13", nullptr, sockets(2));
    // Its five sockets must not appear, neither as a row nor in the total: directory names that
    // are not numbers are skipped.
    add_process(root, "self", "self\n", sockets(5));

    // The warn level is inclusive: nginx is flagged with exactly 3 sockets, while the rows with 2
    // are not.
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

// Guards against a fixed limit on the number of processes: 1100 with one socket each plus one with
// two make 1101 in the summary, though three rows are shown.
TEST(Census, CountsMoreThanAThousandProcesses) {
    TempDir temp;
    for (int pid = 100; pid < 1200; ++pid)
        add_process(temp.path, std::to_string(pid), "w\n", sockets(1));
    // Created last and with the highest pid, so it can lead the table only by its socket count.
    // The three rows shown then hold 2+1+1 = 4 sockets.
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

TEST(Census, OptionsShapeTheTable) {
    TempDir temp;
    add_process(temp.path, "21", "web\n", sockets(4));
    add_process(temp.path, "22", "cli\n", sockets(1));
    // The rows end in the two spaces that precede FLAG, so a flagged row is simply this string
    // with the flag text appended.
    const std::string web = "21       web                           4  ";
    const std::string cli = "22       cli                           1  ";
    const std::string flag = "WARN socket hog";
    // Numbers are read leniently: "abc" acts as 0, values beyond the int range act as very large
    // or very small ones, and a repeated option takes its last value. With --warn -1 even one
    // socket is enough for the flag. The summary's first number counts all holders, its second and
    // third just the rows shown.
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
        // Even the odd values are accepted without a complaint, and the selftest line belongs to
        // the normal output.
        EXPECT_TRUE(report.err_lines.empty());
        EXPECT_EQ(report.exit_code, 0);
    }
}

namespace {

// Searches the shared result behind the latest report, which also has the rows that --top left
// out. The pointer leads into that result, so use it before the next run_census; null means the
// pid has no row.
const ProcessRow* result_row(int pid) {
    for (const ProcessRow& row : census_result().rows)
        if (row.pid == pid) return &row;
    return nullptr;
}

} // namespace

// Runs on the real /proc, since no root is passed. The children give it known rows to look for
// among whatever else the machine is running.
TEST(CensusKinds, EveryRowsColumnsAddUpToItsSockets) {
    SocketChildren load(4, 6);
    ASSERT_TRUE(load.started());
    const CensusReport report = run_census(with_every_row({"--kinds"}));
    // A header, at least one row and the summary. Stopping here also keeps front() below from
    // being called on an empty report.
    ASSERT_GE(report.out_lines.size(), 3u);
    EXPECT_EQ(report.out_lines.front(),
              "PID      PROCESS                 SOCKETS     TCP     UDP    UNIX   OTHER  FLAG");
    // The header and the summary are the two extra lines. The sum works only because
    // with_every_row keeps --top from hiding rows.
    EXPECT_EQ(report.out_lines.size(), census_result().rows.size() + 2);
    for (const ProcessRow& row : census_result().rows) {
        // Each socket has to land in exactly one kind: one counted twice or dropped would make the
        // sum differ from the row's total.
        int sum = 0;
        for (int count : row.kinds) sum += count;
        EXPECT_EQ(sum, row.sockets) << row.pid << " " << row.name;
    }
    for (const auto& child : load.children) {
        const ProcessRow* row = result_row(child->pid);
        ASSERT_NE(row, nullptr);
        // Six is the number of sockets asked for per child above, and all of them must be
        // recognised as unix sockets.
        EXPECT_EQ(row->kinds[kind_unix], 6);
    }
}

TEST(CensusKinds, FakeTreeProtocolsThatCannotBeReadCountAsOther) {
    TempDir temp;
    add_fake_process(temp.path, "21", "web\n", fake_sockets(4));
    // The pipe is left out of the kinds as well: OTHER takes sockets of unknown protocol, not
    // other descriptors, so this row shows 1 and not 2.
    add_fake_process(temp.path, "22", "cli\n", {"pipe:[3]", "socket:[8]"});
    const CensusReport report = run_census({"--kinds", "--warn", "4"}, temp.path.c_str());
    // clang-format off
    expect_lines(report.out_lines, {
        "PID      PROCESS                 SOCKETS     TCP     UDP    UNIX   OTHER  FLAG",
        "21       web                           4       0       0       0       4  WARN socket hog",
        "22       cli                           1       0       0       0       1  ",
        "2 processes hold sockets; top 2 hold 5 of them."});
    // clang-format on
    const ProtocolCounts* protocols = row_protocols(census_result(), census_result().rows[0]);
    // The first row is pid 21. Its four sockets share a single slot named "?", so the protocol
    // detail agrees with the 4 under OTHER.
    ASSERT_NE(protocols, nullptr);
    ASSERT_EQ(protocols->used, 1);
    EXPECT_STREQ(protocols->slots[0].name, "?");
    EXPECT_EQ(protocols->slots[0].count, 4);
}

namespace {

// <root>/<pid>/limits as the kernel writes it, with soft as the open files' soft limit.
void write_limits(const std::string& root, const char* pid, const char* soft) {
    // The neighbouring rows carry other numbers, so the right one has to be found by its name. The
    // hard limit of 4096 differs from the soft values used in the tests, which shows that LIMIT is
    // taken from the soft one.
    write_file(root + "/" + pid + "/limits",
               std::string("Limit                     Soft Limit           Hard Limit           "
                           "Units     \n"
                           "Max processes             96344                96344                "
                           "processes \n"
                           "Max open files            ") +
                   soft +
                   "                 4096                 files     \n"
                   "Max locked memory         8388608              8388608              bytes "
                   "    \n");
}

// A process of the fake tree holding `sockets` sockets and `files` other descriptors.
void add_holder(const std::string& root, const char* pid, const char* comm, int sockets, int files,
                const char* soft_limit) {
    std::vector<std::string> links = fake_sockets(sockets);
    // These raise the descriptor count but not the socket count, which lets a test set the two
    // apart.
    links.insert(links.end(), static_cast<std::size_t>(files), "/dev/null");
    add_fake_process(root, pid, comm, links);
    // A null soft_limit leaves the process without a limits file, which is not the same input as a
    // file that says "unlimited".
    if (soft_limit != nullptr) write_limits(root, pid, soft_limit);
}

} // namespace

TEST(CensusLimits, FakeTreeShowsLimitsDashesAndBothColumnSets) {
    TempDir temp;
    const auto limits = [&](const char* pid, const char* soft) {
        write_limits(temp.path, pid, soft);
    };
    // Three sockets and six files: 9 of 10 descriptors is exactly 90 %, the lowest share that gets
    // the fd limit flag.
    std::vector<std::string> nine = fake_sockets(3);
    nine.insert(nine.end(), 6, "/dev/null");
    add_fake_process(temp.path, "50", "at90\n", nine);
    limits("50", "10");
    // Drops one /dev/null from the end, so the three sockets stay and the share falls to 80 %,
    // below the flag.
    std::vector<std::string> eight(nine.begin(), nine.begin() + 8);
    add_fake_process(temp.path, "51", "at80\n", eight);
    limits("51", "10");
    add_fake_process(temp.path, "52", "free\n", fake_sockets(2));
    // No number to compare with: LIMIT shows a dash, as it does for pid 53, which has no limits
    // file at all.
    limits("52", "unlimited");
    add_fake_process(temp.path, "53", "nofile\n", fake_sockets(1));
    add_fake_process(temp.path, "54", "hidden\n", fake_sockets(1));
    // One of one is 100 %, but four rows rank before this one. With --top 4 it can therefore show
    // up only in an "also near" line.
    limits("54", "1");
    // Without a socket: listed at 90 % of the limit, not below it.
    add_holder(temp.path, "55", "filer\n", 0, 9, "10");
    add_holder(temp.path, "56", "calm\n", 0, 8, "10");
    // clang-format off
    const CensusReport report = run_census({"--limits", "--top", "4"}, temp.path.c_str());
    // Pids 55 and 56 hold no sockets, so the summary still says 5 processes, and the four rows
    // hold 3+3+2+1 = 9. Pid 56 at 80 % gets no line of its own.
    expect_lines(report.out_lines, {
        "PID      PROCESS                 SOCKETS      FDS    LIMIT  FLAG",
        "50       at90                          3        9       10  WARN fd limit",
        "51       at80                          3        8       10  ",
        "52       free                          2        2        -  ",
        "53       nofile                        1        1        -  ",
        "also near the fd limit: 54 hidden, 1 of 1 descriptor",
        "also near the fd limit: 55 filer, 9 of 10 descriptors",
        "5 processes hold sockets; top 4 hold 9 of them."});
    // The limits of rows that are not shown are read too.
    const ProcessRow* hidden = result_row(54);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->fd_limit, 1);
    EXPECT_EQ(hidden->fds, 1);

    // The columns keep a fixed order, kinds before limits, although the words come the other way
    // round. Pid 50 meets both conditions and gets one WARN with the two reasons joined by a
    // comma.
    const CensusReport both =
        run_census({"--top", "2", "--limits", "--warn", "3", "--kinds"}, temp.path.c_str());
    expect_lines(both.out_lines, {
        "PID      PROCESS                 SOCKETS     TCP     UDP    UNIX   OTHER      FDS    LIMIT  FLAG",
        "50       at90                          3       0       0       0       3        9       10  WARN socket hog, fd limit",
        "51       at80                          3       0       0       0       3        8       10  WARN socket hog",
        "also near the fd limit: 54 hidden, 1 of 1 descriptor",
        "also near the fd limit: 55 filer, 9 of 10 descriptors",
        "5 processes hold sockets; top 2 hold 6 of them."});
    // clang-format on

    // Six near the limit: five lines, fullest first, equal shares by pid.
    for (const char* pid : {"57", "58", "59", "60"})
        add_holder(temp.path, pid, "full\n", 0, 5, "5");
    // With no rows shown, the five lines go to 54 and 57 to 60, all at 100 %. Pid 55 at 90 % had a
    // line in the runs above and now loses it to fuller processes.
    const CensusReport crowded = run_census({"--limits", "--top", "0"}, temp.path.c_str());
    std::vector<std::string> near;
    for (const std::string& line : crowded.out_lines)
        if (line.rfind("also near", 0) == 0) near.push_back(line);
    expect_lines(near, {"also near the fd limit: 54 hidden, 1 of 1 descriptor",
                        "also near the fd limit: 57 full, 5 of 5 descriptors",
                        "also near the fd limit: 58 full, 5 of 5 descriptors",
                        "also near the fd limit: 59 full, 5 of 5 descriptors",
                        "also near the fd limit: 60 full, 5 of 5 descriptors"});
}

// Each key over one tree whose counts tie in pairs: the order of the rows'
// pids, equal values by pid whatever their sockets.
TEST(CensusSort, EveryKeyRanksTheRowsAndBreaksTiesByPid) {
    // Headroom ranks by the share of the limit in use, not by free descriptors: 61 (8 of 10) ties
    // with 63 (4 of 5) at 80 %, and 62 with its 8 of 100 comes after 60 with 4 of 8. Rows without
    // a usable limit go last.
    TempDir temp;
    add_holder(temp.path, "60", "a\n", 4, 0, "8");         // 4 fds, 50 %
    add_holder(temp.path, "61", "b\n", 2, 6, "10");        // 8 fds, 80 %
    add_holder(temp.path, "62", "c\n", 4, 4, "100");       // 8 fds, 8 %
    add_holder(temp.path, "63", "d\n", 1, 3, "5");         // 4 fds, 80 %
    add_holder(temp.path, "64", "e\n", 3, 0, nullptr);     // no limits file
    add_holder(temp.path, "65", "f\n", 1, 0, "unlimited"); // no limit
    add_holder(temp.path, "66", "g\n", 1, 1, "0");         // a limit of 0: fuller than any
    struct Case {
        const char* key;
        std::vector<std::string> pids;
    };
    const Case cases[] = {
        {"sockets", {"60", "62", "64", "61", "63", "65", "66"}},
        {"fds", {"61", "62", "60", "63", "64", "66", "65"}},
        {"headroom", {"66", "61", "63", "60", "62", "64", "65"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const CensusReport report =
            run_census(with_every_row({"--sort", c.key}), temp.path.c_str());
        ASSERT_EQ(report.exit_code, 0);
        // All rows are shown, so besides them there are just the header and the summary, even
        // though pid 66 is over its limit. The loop below starts at 1 to step over the header.
        ASSERT_EQ(report.out_lines.size(), c.pids.size() + 2);
        const bool limits = std::string(c.key) != "sockets";
        // Sorting by fds or headroom brings in the FDS and LIMIT columns without --limits being
        // given, while sorting by sockets leaves them out.
        EXPECT_EQ(report.out_lines[0].find("FDS    LIMIT") != std::string::npos, limits);
        std::vector<std::string> pids;
        for (std::size_t i = 1; i <= c.pids.size(); ++i)
            pids.push_back(line_fields(report.out_lines[i]).at(0));
        EXPECT_EQ(pids, c.pids);
    }
}

// With --limits the summary is followed by the host's open files against
// file-max; above 90 % the line warns, and a tree without the files says nothing.
TEST(CensusLimits, FakeTreeHostLineFromFileNrAndFileMax) {
    TempDir temp;
    // One descriptor of ten keeps this process far from its limit, so no "also near" line upsets
    // the line counts checked below.
    add_holder(temp.path, "70", "one\n", 1, 0, "10");
    // Open files are the first number of file-nr minus the second: 1210 - 10 = 1200. The maximum
    // comes from file-max, not from file-nr's third number. The percentage is cut to a whole
    // number but the warning is not based on that: 901 of 1000 prints 90% and warns, exactly 900
    // prints 90% and does not. A field that is no number, or an empty file-max, drops the line.
    struct Case {
        const char* file_nr;
        const char* file_max;
        const char* line; // empty: none
    };
    const Case cases[] = {
        {"1210\t10\t9223372036854775807\n", "1000\n", "host: 1200 of 1000 open files (120%) WARN"},
        {"901\t0\t1000\n", "1000\n", "host: 901 of 1000 open files (90%) WARN"},
        {"950\t50\t1000\n", "1000\n", "host: 900 of 1000 open files (90%)"},
        {"1344\t0\t9223372036854775807\n", "9223372036854775807\n",
         "host: 1344 of 9223372036854775807 open files (0%)"},
        {"12 x 1000\n", "1000\n", ""},
        {"12\t0\t1000\n", "", ""},
    };
    fs::create_directories(temp.path + "/sys/fs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_nr);
        write_file(temp.path + "/sys/fs/file-nr", c.file_nr);
        write_file(temp.path + "/sys/fs/file-max", c.file_max);
        const CensusReport report = run_census({"--limits"}, temp.path.c_str());
        const std::vector<std::string>& lines = report.out_lines;
        const bool host = *c.line != '\0';
        // Header, one row and summary, plus the host line where one is expected. The ASSERT keeps
        // the indexing below within bounds.
        ASSERT_EQ(lines.size(), host ? 4u : 3u);
        EXPECT_EQ(lines[2], "1 processes hold sockets; top 1 hold 1 of them.");
        if (host) {
            EXPECT_EQ(lines[3], c.line);
        }
        // The same files are still in place, so this shows that the host line depends on --limits
        // and not just on the files being there.
        const CensusReport plain = run_census({}, temp.path.c_str());
        EXPECT_EQ(plain.out_lines.back().rfind("host:", 0), std::string::npos);
    }
}

namespace {

struct ReportLines {
    std::vector<std::string> out, err;
};

// run_census over root in a forked child that has dropped to uid and gid
// `id` (as root) or runs as it is; the report's lines come back through a pipe.
bool census_as(uid_t id, const std::vector<std::string>& words, const std::string& root,
               ReportLines& lines) {
    // The fork is needed because a process that gives up root with setuid cannot take it back, and
    // the remaining tests still need their own rights.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(pipe_fds[0]);
        // The order matters: groups first, then gid, then uid, because after setuid the process
        // may no longer change its groups. Any failure ends the child, so the census never runs
        // with more rights than the test assumes.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0))
            _exit(3);
        const CensusReport report = run_census(words, root.c_str());
        // One pipe carries both lists, so each line gets a four-character tag that the parent uses
        // to sort them apart again.
        std::string text;
        for (const std::string& line : report.out_lines) text += "out " + line + "\n";
        for (const std::string& line : report.err_lines) text += "err " + line + "\n";
        // A write to a pipe may take just part of the text, so the loop goes on from where the
        // last one stopped.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(pipe_fds[1], text.data() + done, text.size() - done);
            if (wrote <= 0) _exit(4);
            done += static_cast<std::size_t>(wrote);
        }
        // Leaves at once, without the exit handlers and buffered output inherited from the test
        // program, and without returning into the test a second time.
        _exit(0);
    }
    // The parent has to drop its own copy of the write end, or the read below would never see the
    // end of the data.
    close(pipe_fds[1]);
    // Reading comes before waitpid: a report larger than the pipe's buffer would otherwise block
    // the child in write while the parent waits for it to exit.
    std::string text = read_to_end(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    for (const std::string& line : split_lines(text))
        (line.compare(0, 4, "out ") == 0 ? lines.out : lines.err).push_back(line.substr(4));
    // False also covers a child that could not drop its rights (exit 3) or could not write its
    // report (exit 4).
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(CensusUnreadable, FakeTreeDirectoriesWithoutPermissionAreNoted) {
    TempDir temp;
    // Lets other users enter the top directory. The loop below changes only what lies beneath it,
    // so without this the other user would not get in at all.
    fs::permissions(temp.path, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    add_fake_process(temp.path, "60", "open\n", fake_sockets(2));
    add_fake_process(temp.path, "61", "closed\n", fake_sockets(5));
    add_fake_process(temp.path, "62", "closed2\n", fake_sockets(1));
    add_fake_process(temp.path, "63", "gone\n", {});
    fs::remove_all(temp.path + "/63/fd"); // a process that vanished: not counted
    // The census runs as another user, who must reach everything but the two directories.
    for (const auto& entry : fs::recursive_directory_iterator(
             temp.path, fs::directory_options::skip_permission_denied)) {
        // fs::permissions follows symlinks, and the fake socket links point at nothing, so trying
        // to change them would throw.
        if (entry.is_symlink()) continue;
        const std::string name = entry.path().string();
        const bool refused = name == temp.path + "/61/fd" || name == temp.path + "/62/fd";
        // The iterator enters a directory only on its next step, after the permissions are gone.
        // For a user other than root that would fail, which is why the loop skips denied
        // directories.
        fs::permissions(entry.path(), refused                ? fs::perms::none
                                      : entry.is_directory() ? fs::perms(0755)
                                                             : fs::perms(0644));
    }
    const uid_t id = unprivileged_id();
    ReportLines lines;
    ASSERT_TRUE(census_as(id, {}, temp.path, lines));
    // clang-format off
    expect_lines(lines.out, {
        "PID      PROCESS                 SOCKETS  FLAG",
        "60       open                          2  ",
        "1 processes hold sockets; top 1 hold 2 of them."});
    // clang-format on
    expect_lines(lines.err, {"fdcensus: 2 processes could not be read (permission denied); their "
                             "sockets are not counted"});

    // Now 61 alone is refused, which switches the note to its singular wording: "1 process" and
    // "its".
    fs::permissions(temp.path + "/62/fd", fs::perms::owner_all);
    // Run as root, the tree belongs to root, and owner rights alone would not help the user the
    // child becomes. Otherwise the child keeps the same user, who already owns the directory.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((temp.path + "/62/fd").c_str(), id, id), 0);
    }
    ReportLines one;
    ASSERT_TRUE(census_as(id, {"--kinds"}, temp.path, one));
    expect_lines(one.err, {"fdcensus: 1 process could not be read (permission denied); its "
                           "sockets are not counted"});
}

TEST(CensusThreads, FakeTreeEmptyDescriptorDirectoryWithTwoTasks) {
    TempDir temp;
    add_fake_process(temp.path, "30", "leaderless\n", {});
    // The second task directory beside 31. The process's own fd directory is empty, and having
    // more than one task is what makes the census look into the tasks.
    fs::create_directories(temp.path + "/30/task/30/fd");
    // Task 31 supplies the three sockets, but the row appears under pid 30 and its name, not under
    // the task.
    add_fake_process(temp.path + "/30/task", "31", nullptr, fake_sockets(3));
    add_fake_process(temp.path, "40", "kthread\n", {});
    add_fake_process(temp.path + "/40/task", "40", nullptr, fake_sockets(2)); // one task: not read
    // Pid 40 is missing from the report although its task directory holds two sockets: an empty fd
    // directory with a single task is taken as it is.
    const CensusReport report = run_census({}, temp.path.c_str());
    // clang-format off
    expect_lines(report.out_lines, {
        "PID      PROCESS                 SOCKETS  FLAG",
        "30       leaderless                    3  ",
        "1 processes hold sockets; top 1 hold 3 of them."});
    // clang-format on
}

// The window's census runs on its only thread: a watch is refused there,
// whichever field its words were typed into.
TEST(WatchWords, TheWindowRefusesAWatch) {
    // The refused words sit between the fields' own options in one case and after them in the
    // other. The entries pair by index with the errors below, so both arrays need the same order.
    const std::vector<std::vector<std::string>> asks = {
        {"--top", "5", "--watch", "1", "--warn", "100"},
        {"--top", "5", "--warn", "100", "--rounds", "3"},
    };
    const char* errors[] = {"fdcensus: error: --watch runs only on the command line",
                            "fdcensus: error: --rounds runs only on the command line"};
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const CensusReport report = run_window_census(asks[i]);
        EXPECT_EQ(report.exit_code, 2);
        // A refusal leaves no partial report: no header and no table, just the one error line and
        // exit code 2.
        EXPECT_TRUE(report.out_lines.empty());
        EXPECT_EQ(report.err_lines, std::vector<std::string>{errors[i]});
    }
    // The counterpart: the same fields with a permitted extra word are accepted, so the refusals
    // above are due to the watch words.
    EXPECT_EQ(run_window_census({"--top", "5", "--kinds", "--warn", "100"}).exit_code, 0);
}

// The window's fields take the words of whose sockets as the command line does.
TEST(WhoseWords, TheWindowTakesThemInItsFields) {
    // Both runs read the real /proc, so the rows differ between machines and only the header is
    // compared. The first case widens the process table with owner and command columns; in the
    // second, --group replaces it with a table of groups.
    const struct {
        std::vector<std::string> words;
        const char* header;
    } cases[] = {
        // No row reaches the warn level, so FLAG keeps its own width.
        {{"--top", "5", "--owner", "--cmdline", "--warn", "2147483647"},
         "PID      PROCESS                USER         UNIT                          SOCKETS  FLAG "
         "COMMAND"},
        {{"--top", "5", "--warn", "100", "--group", "unit", "--user", "root", "--name", "*"},
         "GROUP                         PROCS  SOCKETS  FLAG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const CensusReport report = run_window_census(c.words);
        EXPECT_EQ(report.exit_code, 0);
        // Stops before out_lines[0] is read from an empty report.
        ASSERT_FALSE(report.out_lines.empty());
        EXPECT_EQ(report.out_lines[0], c.header);
    }
}
