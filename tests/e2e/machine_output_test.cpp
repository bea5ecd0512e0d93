// The census for machines through the real binary: names that no decoder
// would take raw, --prometheus checked by promtool, the words and their
// errors, and --output, which replaces a file whole or leaves it as it was.
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "shell/console_log.h"
#include "shell/options.h"
#include "tests/support/census_note.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_proc.h"
#include "tests/support/full_disk.h"
#include "tests/support/held_child.h"
#include "tests/support/socket_child.h"

namespace fs = std::filesystem;

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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
