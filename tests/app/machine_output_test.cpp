// The census for machines: --json read back by a real decoder (jq) and held
// against the table of the same result, --prometheus checked by promtool,
// names that no decoder would take raw, and --output, which replaces a file
// whole or leaves it as it was.
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/census_words.h"
#include "app/report/census_report.h"
#include "app/report/report_request.h"
#include "app/report/table.h"
#include "app/scan/census_result.h"
#include "shell/console_log.h"
#include "shell/options.h"
#include "shell/timestamp.h"
#include "tests/support/census_note.h"
#include "tests/support/fake_proc.h"
#include "tests/support/full_disk.h"
#include "tests/support/held_child.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> every_row = {"--top", "1000000"};

std::vector<std::string> words_with(std::vector<std::string> words,
                                    const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// jq's raw output of filter over the document; fails the test when jq refuses it.
std::string jq(const std::string& document, const std::string& filter, const char* mode = "-r") {
    RunOptions options;
    options.stdin_text = document;
    const RunResult run = run_program({"jq", mode, filter}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err << "\nfilter: " << filter << "\n" << document;
    return run.out;
}

void expect_promtool_accepts(const std::string& text) {
    RunOptions options;
    options.stdin_text = text;
    const RunResult run = run_program({"promtool", "check", "metrics"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err << "\n" << text;
    EXPECT_EQ(run.out + run.err, "");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string this_host() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A process named with a control byte, a quote, a backslash and bytes that
// are not UTF-8 (a lone 0xff, and a lead byte cut off by the end), holding
// one socket pair.
const char hostile_name[] = "q\"b\\\x01\xffz\xc3";
const std::string hostile_decoded = "q\"b\\\x01\xef\xbf\xbdz\xef\xbf\xbd";
const std::string hostile_label = "q\\\"b\\\\\x01\xef\xbf\xbdz\xef\xbf\xbd";

bool start_hostile(HeldChild& child) {
    return child.start_holding([] {
        int pair[2];
        return prctl(PR_SET_NAME, hostile_name) == 0 &&
               socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
    });
}

// One row of the table as the JSON rows are rendered below: pid, sockets,
// the sum of the kind columns, fds, limit, warn and near-limit flags. The
// numbers start after the fixed-width name column.
std::string table_row_digest(const std::string& line) {
    const std::vector<std::string> head = line_fields(line.substr(0, 8));
    const std::vector<std::string> f = line_fields(line.substr(32));
    if (head.empty() || f.size() < 7) return "unparsed: " + line;
    const long long kinds =
        std::stoll(f[1]) + std::stoll(f[2]) + std::stoll(f[3]) + std::stoll(f[4]);
    const bool hog = line.find("socket hog") != std::string::npos;
    const bool near = line.find("fd limit") != std::string::npos;
    return head[0] + " " + f[0] + " " + std::to_string(kinds) + " " + f[5] + " " + f[6] + " " +
           (hog ? "true" : "false") + " " + (near ? "true" : "false");
}

const char json_row_digest[] =
    ".rows[] | \"\\(.pid) \\(.sockets) \\(.kinds | add // 0) \\(.fds) \\(.fd_limit // \"-\") "
    "\\(.warn) \\(.near_limit)\"";

TEST(JsonOutput, RealCensusDecodesAndAgreesWithTheTableOfTheSameResult) {
    SocketChild child;
    ASSERT_TRUE(child.start(12));
    ReportRequest options;
    options.top = 1000000;
    options.warn = 10;
    options.kinds = true;
    options.limits = true;
    const CensusReport report =
        run_census(words_with({"--json", "--kinds", "--limits", "--warn", "10"}, every_row));
    ASSERT_EQ(report.exit_code, 0);
    ASSERT_EQ(report.out_lines.size(), 1u) << "one line";
    const std::string document = report.out_lines[0] + "\n";
    std::vector<std::string> table;
    append_table(census_result(), options, table);

    EXPECT_EQ(jq(document, "[keys_unsorted[]] | join(\",\")"),
              "version,time,host,top,warn,processes,unreadable,scan,shown,shown_sockets,rows\n");
    const std::string pid = std::to_string(child.pid);
    const std::string mine = ".rows[] | select(.pid == " + pid + ")";
    EXPECT_EQ(jq(document, mine + " | [keys_unsorted[]] | join(\",\")"),
              "pid,name,sockets,warn,kinds,fds,fd_limit,near_limit\n");
    EXPECT_EQ(jq(document, mine + " | [.sockets, .warn, (.kinds | tojson)] | @tsv"),
              "12\ttrue\t{\"UNIX-STREAM\":12}\n");
    EXPECT_EQ(jq(document, "[.version, .time, .host, .top, .warn, .unreadable] | @tsv"),
              "1\t" + utc_timestamp_of(census_result().time) + "\t" + this_host() +
                  "\t1000000\t10\t" + std::to_string(census_result().unreadable) + "\n");
    EXPECT_TRUE(std::regex_match(jq(document, ".time"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n")));

    // Every row and the summary, as the table of the same result shows them.
    std::string table_rows;
    for (std::size_t i = 1; i + 1 < table.size(); ++i)
        table_rows += table_row_digest(table[i]) + "\n";
    EXPECT_EQ(jq(document, json_row_digest), table_rows);
    EXPECT_EQ(jq(document, "\"\\(.processes) processes hold sockets; top \\(.shown) hold "
                           "\\(.shown_sockets) of them.\""),
              table.back() + "\n");
}

TEST(JsonOutput, HostileNameDecodesWithEscapesAndReplacements) {
    HeldChild child;
    ASSERT_TRUE(start_hostile(child));
    const RunResult run =
        run_fdcensus(words_with({"--json", "--selftest"}, every_row), console_env());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    const std::string mine = ".rows[] | select(.pid == " + std::to_string(child.pid) + ")";
    EXPECT_EQ(jq(run.out, mine + " | .name", "-j"), hostile_decoded);
    EXPECT_EQ(jq(run.out, mine + " | .sockets"), "2\n");
    EXPECT_EQ(jq(run.out, "[keys_unsorted[]][-1] + \" \" + .selftest"), "selftest OK\n");
    // Control bytes are escaped, so the document itself is plain text.
    EXPECT_EQ(run.out.find('\x01'), std::string::npos);
}

// The families in their fixed order, each announced by HELP then TYPE.
std::vector<std::string> family_order(const std::string& text) {
    std::vector<std::string> families;
    std::string help;
    for (const std::string& line : split_lines(text)) {
        const std::vector<std::string> f = line_fields(line);
        if (f.size() >= 3 && f[0] == "#" && f[1] == "HELP") help = f[2];
        if (f.size() == 4 && f[0] == "#" && f[1] == "TYPE")
            families.push_back(f[2] == help ? f[2] + " " + f[3] : "TYPE before HELP: " + f[2]);
    }
    return families;
}

TEST(PrometheusOutput, PromtoolAcceptsEveryVariantWithAHostileName) {
    HeldChild hostile;
    ASSERT_TRUE(start_hostile(hostile));
    SocketChild plain;
    ASSERT_TRUE(plain.start(6));
    const std::string host_wide[] = {"fdcensus_processes_with_sockets gauge",
                                     "fdcensus_unreadable_processes gauge",
                                     "fdcensus_process_sockets gauge"};
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> detail_families;
        bool rows_shown;
    } cases[] = {
        {every_row, {}, true},
        {words_with({"--kinds"}, every_row), {"fdcensus_process_sockets_by_kind gauge"}, true},
        {words_with({"--limits", "--kinds"}, every_row),
         {"fdcensus_process_sockets_by_kind gauge", "fdcensus_process_fds gauge",
          "fdcensus_process_fd_limit gauge"},
         true},
        {{"--top", "0", "--limits"},
         {"fdcensus_process_fds gauge", "fdcensus_process_fd_limit gauge"},
         false},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> words = words_with({"--prometheus"}, c.words);
        SCOPED_TRACE(testing::PrintToString(words));
        const RunResult run = run_fdcensus(words, console_env());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        expect_promtool_accepts(run.out);
        std::vector<std::string> want(std::begin(host_wide), std::end(host_wide));
        want.insert(want.end(), c.detail_families.begin(), c.detail_families.end());
        want.push_back("fdcensus_census_duration_seconds gauge");
        EXPECT_EQ(family_order(run.out), want);
        const bool shown = c.rows_shown;
        const std::string plain_labels = "{pid=\"" + std::to_string(plain.pid) + "\",name=\"";
        EXPECT_EQ(run.out.find("\nfdcensus_process_sockets" + plain_labels) != std::string::npos,
                  shown);
        if (!shown) continue;
        const std::string labels =
            "{pid=\"" + std::to_string(hostile.pid) + "\",name=\"" + hostile_label + "\"";
        EXPECT_NE(run.out.find("\nfdcensus_process_sockets" + labels + "} 2\n"), std::string::npos);
        if (c.detail_families.size() == 3) {
            EXPECT_NE(
                run.out.find("\nfdcensus_process_sockets_by_kind" + labels + ",kind=\"unix\"} 2\n"),
                std::string::npos);
            EXPECT_NE(run.out.find("\nfdcensus_process_fd_limit" + labels + "} "),
                      std::string::npos);
        }
    }
}

// A fixed tree pins every member and line: names, order, null and "?".
TEST(MachineFormats, FakeTreeGivesTheExactDocuments) {
    TempDir temp;
    std::vector<std::string> links = fake_sockets(3);
    links.emplace_back("/dev/null");
    add_fake_process(temp.path, "100", "crawler\n", links);
    add_fake_process(temp.path, "200", "shell\n", fake_sockets(1));
    const std::vector<std::string> words = {"--kinds", "--limits", "--selftest", "--warn", "2"};
    const CensusReport json = run_census(words_with({"--json"}, words), temp.path.c_str());
    ASSERT_EQ(json.out_lines.size(), 1u);
    const std::string time = utc_timestamp_of(census_result().time);
    EXPECT_EQ(json.out_lines[0],
              "{\"version\":1,\"time\":\"" + time + "\",\"host\":\"" + this_host() +
                  "\",\"top\":15,\"warn\":2,\"processes\":2,\"unreadable\":0,\"scan\":\"proc\","
                  "\"shown\":2,"
                  "\"shown_sockets\":4,\"rows\":["
                  "{\"pid\":100,\"name\":\"crawler\",\"sockets\":3,\"warn\":true,"
                  "\"kinds\":{\"?\":3},\"fds\":4,\"fd_limit\":null,\"near_limit\":false},"
                  "{\"pid\":200,\"name\":\"shell\",\"sockets\":1,\"warn\":false,"
                  "\"kinds\":{\"?\":1},\"fds\":1,\"fd_limit\":null,\"near_limit\":false}],"
                  "\"selftest\":\"OK\"}");

    const CensusReport prometheus =
        run_census(words_with({"--json", "--prometheus", "--top", "1"}, words), temp.path.c_str());
    ASSERT_FALSE(prometheus.out_lines.empty());
    const std::string duration = prometheus.out_lines.back();
    EXPECT_TRUE(
        std::regex_match(duration, std::regex("fdcensus_census_duration_seconds \\d+\\.\\d{6}")))
        << duration;
    // clang-format off
    EXPECT_EQ(joined(prometheus.out_lines),
        "# HELP fdcensus_processes_with_sockets Processes holding at least one socket.\n"
        "# TYPE fdcensus_processes_with_sockets gauge\n"
        "fdcensus_processes_with_sockets 2\n"
        "# HELP fdcensus_unreadable_processes Processes whose descriptors could not be read.\n"
        "# TYPE fdcensus_unreadable_processes gauge\n"
        "fdcensus_unreadable_processes 0\n"
        "# HELP fdcensus_process_sockets Sockets a process holds, for the processes with the most.\n"
        "# TYPE fdcensus_process_sockets gauge\n"
        "fdcensus_process_sockets{pid=\"100\",name=\"crawler\"} 3\n"
        "# HELP fdcensus_process_sockets_by_kind Sockets a shown process holds, by kind (tcp, udp, unix, other).\n"
        "# TYPE fdcensus_process_sockets_by_kind gauge\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"tcp\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"udp\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"unix\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"other\"} 3\n"
        "# HELP fdcensus_process_fds Descriptors a shown process holds, sockets included.\n"
        "# TYPE fdcensus_process_fds gauge\n"
        "fdcensus_process_fds{pid=\"100\",name=\"crawler\"} 4\n"
        "# HELP fdcensus_process_fd_limit Soft limit on open descriptors of a shown process; none when unlimited.\n"
        "# TYPE fdcensus_process_fd_limit gauge\n"
        "# HELP fdcensus_census_duration_seconds Wall time of the census's scan.\n"
        "# TYPE fdcensus_census_duration_seconds gauge\n" + duration + "\n");
    // clang-format on
    expect_promtool_accepts(joined(prometheus.out_lines));
}

TEST(MachineFormats, WordsAndTheirErrors) {
    const struct {
        std::vector<std::string> args;
        std::string out_start; // what standard output starts with
        std::string err;       // without the unreadable note
        int status;
    } cases[] = {
        {{"--prometheus", "--json", "--top", "1"}, "{\"version\":1,", "", 0},
        {{"--json", "--prometheus", "--top", "1"},
         "# HELP fdcensus_processes_with_sockets ",
         "",
         0},
        {{"--json", "--output"}, "", "fdcensus: unknown option --output\n", 2},
        {{"--output"}, "", "fdcensus: unknown option --output\n", 2},
        {{"--logic", "run", "--json", "--top", "0"}, "{\"version\":1,", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_fdcensus(c.args, console_env());
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start.empty()) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(without_unreadable_note(run.err), c.err);
        EXPECT_EQ(run.exit_code, c.status);
    }
}

// fdcensus in a mount namespace of its own whose /dev is an empty tmpfs: a
// fault that took /dev/stdout for a file to replace would make one there,
// never replace the machine's link.
RunResult run_with_private_dev(const std::vector<std::string>& args,
                               RunOptions options = console_env()) {
    std::vector<std::string> argv = {"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount -t tmpfs tmpfs /dev && exec \"$0\" \"$@\"",
                                     FDCENSUS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

TEST(OutputFile, ReplacesTheFileWholeAndWritesDevicesInPlace) {
    TempDir dir;
    const std::string path = dir.path + "/fdcensus.prom";
    write_file(path, "old contents\n");
    const mode_t saved = umask(0);
    const RunResult run = run_fdcensus(
        words_with({"--prometheus", "--kinds", "--output", path}, every_row), console_env());
    umask(saved);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(without_unreadable_note(run.err), "");
    const std::string written = read_file(path);
    EXPECT_EQ(written.rfind("# HELP fdcensus_processes_with_sockets ", 0), 0u) << written;
    expect_promtool_accepts(written);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"fdcensus.prom"});

    // The table goes to the file as it would to standard output.
    SocketChild child;
    ASSERT_TRUE(child.start(4));
    const RunResult table = run_fdcensus({"--top", "1", "--output", path}, console_env());
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_EQ(table.out, "");
    const std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_EQ(lines.size(), 3u) << read_file(path);
    EXPECT_EQ(lines[0], "PID      PROCESS                 SOCKETS  FLAG");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\d+ processes hold sockets; top 1 hold "
                                                      "\\d+ of them\\.")))
        << lines[2];

    // Standard output is a pipe here: written into, not replaced.
    const RunResult piped = run_with_private_dev({"--json", "--output", "/dev/stdout"});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("{\"version\":1,", 0), 0u) << piped.out;
}

// A directory the census may not write into, holding FILE: a read-only
// mount where the test may make one, else (an ordinary user) mode 0555.
struct ReadOnlyDirectory {
    TempDir temp;
    bool mounted = false;
    std::string reason;

    ReadOnlyDirectory() = default;
    ~ReadOnlyDirectory() {
        if (mounted)
            umount2(temp.path.c_str(), MNT_DETACH);
        else
            chmod(temp.path.c_str(), 0755);
    }
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;
};

bool make_read_only(ReadOnlyDirectory& dir, const std::string& name, const std::string& contents) {
    if (geteuid() != 0) {
        write_file(dir.temp.path + "/" + name, contents);
        dir.reason = std::strerror(EACCES);
        return chmod(dir.temp.path.c_str(), 0555) == 0;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.temp.path.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        return false;
    dir.mounted = true;
    write_file(dir.temp.path + "/" + name, contents);
    dir.reason = std::strerror(EROFS);
    return mount("none", dir.temp.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TEST(OutputFile, FailuresKeepTheOldFileAndLeaveNothingBehind) {
    // Enough rows that the report outgrows the last page of a full disk's file.
    SocketChildren children(30);
    ASSERT_TRUE(children.started());
    const std::string old_contents = "# the previous report\nfdcensus_processes_with_sockets 1\n";
    const std::vector<std::string> words =
        words_with({"--prometheus", "--kinds", "--limits"}, every_row);

    TempDir plain;
    const std::string existing = plain.path + "/fdcensus.prom";
    write_file(existing, old_contents);
    ReadOnlyDirectory read_only;
    ASSERT_TRUE(make_read_only(read_only, "fdcensus.prom", old_contents)) << std::strerror(errno);
    FullDisk full;
    std::string error;
    ASSERT_TRUE(make_full_disk(full, "fdcensus.prom", old_contents, &error)) << error;
    // Streams are written in place: a FIFO without a reader answers at once.
    // A block device (a node of the test's own) is never written into.
    const std::string fifo = plain.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string block = plain.path + "/block";
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0) << std::strerror(errno);

    const struct {
        const char* what;
        std::string directory;
        std::string path;
        std::string reason;
    } cases[] = {
        {"missing directory", plain.path, plain.path + "/typo/fdcensus.prom",
         std::strerror(ENOENT)},
        {"a directory", plain.path, plain.path, std::strerror(EISDIR)},
        {"read-only directory", read_only.temp.path, read_only.temp.path + "/fdcensus.prom",
         read_only.reason},
        {"full file system", full.temp.path, full.path, full.reason()},
        {"a FIFO without a reader", plain.path, fifo, std::strerror(ENXIO)},
        {"a block device", plain.path, block, "not a regular file"},
    };
    RunOptions options = console_env();
    options.timeout_ms = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = directory_names(c.directory);
        const RunResult run = run_fdcensus(words_with(words, {"--output", c.path}), options);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(without_unreadable_note(run.err),
                  "fdcensus: cannot write " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(directory_names(c.directory), before);
        const std::string kept = c.directory + "/fdcensus.prom";
        if (fs::is_regular_file(kept)) {
            EXPECT_EQ(read_file(kept), old_contents);
        }
    }
    EXPECT_EQ(read_file(existing), old_contents);
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(lstat(block.c_str(), &status), 0);
    EXPECT_TRUE(S_ISBLK(status.st_mode));
}

// "-" and /dev/stdout are standard output itself: `>> history` keeps the
// lines before and adds the report after them.
TEST(OutputFile, StandardOutputIsWrittenWhereItPoints) {
    for (const std::string name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        RunOptions options = console_env();
        options.working_directory = dir.path;
        options.stdout_path = dir.path + "/history.log";
        options.stdout_append = true;
        write_file(options.stdout_path, "an earlier line\n");
        const RunResult run =
            run_with_private_dev({"--json", "--top", "1", "--output", name}, options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::string history = read_file(options.stdout_path);
        EXPECT_EQ(history.rfind("an earlier line\n{\"version\":1,", 0), 0u) << history;
        EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"history.log"});
    }
}

// The report written over the log would take the log's rows with it: the
// run is refused before the log gets a row, however the two are spelled,
// on the command line, in a watch and in the window's fields.
TEST(OutputFile, TheSameFileAsTheLogIsRefusedBeforeTheLogGetsARow) {
    TempDir dir;
    const std::string log = dir.path + "/census.csv";
    const std::string old_log = std::string(console_log_header) + "\n";
    ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(log.c_str(), (dir.path + "/log-link.csv").c_str()), 0);
    const struct {
        const char* what;
        bool log_exists;
        std::vector<std::string> words;
    } cases[] = {
        {"a new file, spelled twice",
         false,
         {"--logging", log, "--output", dir.path + "/./census.csv"}},
        {"an existing log", true, {"--logging", log, "--output", dir.path + "/sub/../census.csv"}},
        {"the log through a symlink",
         true,
         {"--logging", dir.path + "/log-link.csv", "--output", log}},
        {"a watch", true, {"--logging", log, "--rounds", "2", "--output", log}},
        {"after --logic run", true, {"--logic", "run", "--output", log, "--logging=" + log}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(log);
        if (c.log_exists) write_file(log, old_log);
        const RunResult run = run_fdcensus(words_with(c.words, {"--top", "1"}), console_env());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "fdcensus: --output and --logging name the same file\n");
        if (c.log_exists) {
            EXPECT_EQ(read_file(log), old_log);
        } else {
            EXPECT_FALSE(fs::exists(log));
        }
    }

    // The window's event log is the common --logging; --output typed into
    // its fields must not name it either.
    write_file(log, old_log);
    const std::string saved = common_options().logging_path;
    common_options().logging_path = log;
    const CensusReport report = run_window_census({"--output", dir.path + "/./census.csv"});
    common_options().logging_path = saved;
    EXPECT_EQ(report.err_lines,
              std::vector<std::string>{"fdcensus: --output and --logging name the same file"});
    EXPECT_EQ(report.exit_code, 2);
    EXPECT_EQ(read_file(log), old_log);

    // A symlink to the log is another file to --output: the link is
    // replaced and the log keeps its rows, one more among them.
    const RunResult run = run_fdcensus(
        {"--logging", log, "--top", "1", "--output", dir.path + "/log-link.csv"}, console_env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(log).rfind(old_log, 0), 0u);
    EXPECT_EQ(split_lines(read_file(log)).size(), 3u);
    EXPECT_EQ(read_file(dir.path + "/log-link.csv").rfind("PID ", 0), 0u);
}

} // namespace
