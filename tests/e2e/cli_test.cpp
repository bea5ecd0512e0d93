// The fdcensus binary as a user meets it: exact output of the fixed texts,
// usage and option errors with their statuses, dispatch between the logic
// commands, the console census and the window, the console log, and output
// that cannot be written.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/census_note.h"
#include "tests/support/expected_texts.h"
#include "tests/support/run.h"

namespace {

// clang-format off
const std::string console_help =
    "fdcensus - which processes have the most sockets open\n"
    "Usage: fdcensus [--top N] [--warn N] [--selftest]\n"
    "  Ranks processes by open socket count; processes at or above\n"
    "  --warn get a WARN flag (default warn level: 100 sockets).\n"
    "  --top N   show top N (default 15)\n"
    "  --warn N  warn threshold (default 100)\n"
    "  --selftest  one snapshot, exit 0\n"
    "  --kinds     split each row's sockets into TCP, UDP, UNIX and other\n"
    "  --limits    show each row's descriptors and soft limit; WARN near it\n"
    "  --json      one JSON object instead of the table\n"
    "  --prometheus  Prometheus text format instead of the table\n"
    "  --output FILE  write the report to FILE, replaced whole or not at all\n"
    "  --watch SECONDS  repeat every SECONDS; show each row's change\n"
    "  --rounds N  stop a watch after N rounds\n"
    "  --scan auto|proc|kernel  how to count (default auto)\n"
    "  --states    split each row's TCP sockets by state\n"
    "  --owner     show each row's user and unit (cgroup)\n"
    "  --cmdline   show each row's command line\n"
    "  --user NAME  only processes of this user (repeatable)\n"
    "  --name GLOB  only processes whose name matches (repeatable)\n"
    "  --pid PID    only this process (repeatable)\n"
    "  --group name|user|unit  sum the rows per name, user or unit\n"
    "  --sort sockets|fds|headroom|growth  what ranks the rows (default sockets)\n"
    "  --catch     in a watch, count calls refused a descriptor or a port\n"
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header "
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n";

// The rows and the summary must agree, as the text is compared byte for byte: 512 + 42 + 3 gives
// the 557 of the closing line. Only 512 reaches the default warn level of 100, so the other two
// rows end in the two spaces that stand before an empty flag.
const std::string mock_output =
    "PID      PROCESS                 SOCKETS  FLAG\n"
    "1234     crawler                     512  WARN socket hog\n"
    "2345     app-server                   42  \n"
    "3456     shell                         3  \n"
    "3 processes hold sockets; top 3 hold 557 of them.\n"
    "example processes, crawler 512 sockets WARN, app-server 42, shell 3\n";

// clang-format on
const std::string census_header = "PID      PROCESS                 SOCKETS  FLAG";

// Cases fill this by position. out and err are both strings, so swapping the two members would
// still compile and would check each text against the wrong stream.
struct ExactCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Runs the binary anew for each case and checks both streams and the status, so text that strays
// to the other stream fails too. The checks are EXPECT, so one mismatch leaves the remaining cases
// running; the trace names the arguments of the case that failed.
void expect_exact(const std::vector<ExactCase>& cases) {
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult run = run_fdcensus(c.args, console_env());
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_code, c.status);
    }
}

// Errors found while reading the window's options are followed by the whole usage text. The
// console's errors are one line without it, and an unknown theme is followed by the theme list, so
// those cases spell out their text themselves.
std::string usage_error(const std::string& message) {
    return "error: " + message + "\n" + fdcensus_usage_text();
}

} // namespace

// The leading words choose which program answers: after --logic run the help is the console's and
// the version 0.1.0, otherwise the help is the general one and the version 1.0.0. Help wins over a
// valid --top beside it, and the console's --version wins over a --help that follows it.
TEST(Cli, FixedTexts) {
    // clang-format off
    expect_exact({
        {{"--logic", "mock"}, mock_output, "", 0},
        {{"--help"}, fdcensus_usage_text(), "", 0},
        {{"-h", "--top", "3"}, fdcensus_usage_text(), "", 0},
        {{"--version"}, "fdcensus 1.0.0\n", "", 0},
        {{"--theme"}, theme_list_text(), "", 0},
        {{"--theme", "--quiet"}, theme_list_text(), "", 0},
        {{"--logic", "run", "--help"}, console_help, "", 0},
        {{"--logic", "run", "--top", "3", "-h"}, console_help, "", 0},
        {{"--logic", "run", "--version"}, "fdcensus 0.1.0\n", "", 0},
        {{"--logic", "run", "--version", "--help"}, "fdcensus 0.1.0\n", "", 0},
    });
    // clang-format on
}

// An option that ends in "=" counts as one without a value. 199x150 is one short of the least
// width while its height is just allowed, so the width alone must cause the refusal. A bad
// --geometry is reported even when --help follows, and a flag such as --fullscreen accepts no
// value.
TEST(Cli, UsageErrors) {
    // clang-format off
    expect_exact({
        {{"--geometry"}, "", usage_error("--geometry needs WxH"), 2},
        {{"--geometry", "199x150"}, "",
         usage_error("invalid --geometry '199x150' (want WxH, 200x150..7680x4320)"), 2},
        {{"--geometry", "1x1", "--help"}, "",
         usage_error("invalid --geometry '1x1' (want WxH, 200x150..7680x4320)"), 2},
        {{"--screenshot="}, "", usage_error("--screenshot needs a file"), 2},
        {{"--logging"}, "", usage_error("--logging needs a file"), 2},
        {{"--interval"}, "", usage_error("--interval needs seconds"), 2},
        {{"--interval", "5s"}, "", usage_error("invalid --interval '5s' (must be a number > 0)"), 2},
        {{"--render-mode="}, "", usage_error("--render-mode needs immediate|dirty|retained"), 2},
        {{"--render-mode", "fast"}, "",
         usage_error("invalid --render-mode 'fast' (want immediate|dirty|retained)"), 2},
        {{"--topx"}, "", usage_error("unknown option --topx"), 2},
        {{"--fullscreen=1"}, "", usage_error("unknown option --fullscreen=1"), 2},
        {{"--theme=nope"}, "", "error: unknown theme 'nope'\n" + theme_list_text(), 2},
    });
    // clang-format on
}

// --logic is not recognised once a census word has come: after --top 3 it is an unknown option.
// Among the intervals, 2.5x has a valid number in front, so the whole word must be consumed, and
// nan compares false with everything, so a check for "zero or less" alone would let it through.
TEST(Cli, LogicAndConsoleErrors) {
    // clang-format off
    expect_exact({
        {{"--logic"}, "", "fdcensus: unknown logic command\n", 2},
        {{"--logic", "foo"}, "", "fdcensus: unknown logic command\n", 2},
        {{"--top", "3", "--logic", "mock"}, "", "fdcensus: unknown option --logic\n", 2},
        {{"--top=5"}, "", "fdcensus: unknown option --top=5\n", 2},
        {{"--warn"}, "", "fdcensus: unknown option --warn\n", 2},
        {{"--logic", "run", "--theme", "nord"}, "",
         "fdcensus: error: console-only app: GUI option --theme is not supported\n", 2},
        {{"--logic", "run", "--screenshot=a.png"}, "",
         "fdcensus: error: console-only app: GUI option --screenshot is not supported\n", 2},
        {{"--logic", "run", "--interval", "0"}, "",
         "fdcensus: error: invalid --interval '0' (want seconds > 0)\n", 2},
        {{"--logic", "run", "--interval=2.5x"}, "",
         "fdcensus: error: invalid --interval '2.5x' (want seconds > 0)\n", 2},
        {{"--logic", "run", "--interval=nan"}, "",
         "fdcensus: error: invalid --interval 'nan' (want seconds > 0)\n", 2},
        {{"--logic", "run", "--interval"}, "",
         "fdcensus: error: --interval needs a value (seconds > 0)\n", 2},
        {{"--logic", "run", "--logging="}, "", "fdcensus: error: --logging needs a file\n", 2},
        {{"--logic", "run", "--logging"}, "", "fdcensus: error: --logging needs a file\n", 2},
    });
    // clang-format on
}

// Several ways lead to the same console census: no words at all, a theme beside census words,
// --logic run, and the self test. The counts come from the live host, so only the header, the
// closing line and standard error are compared.
TEST(Cli, CensusRunsPrintTheTable) {
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        // Empty stands for the usual summary line. The text is searched for anywhere in the last
        // line, not only at its start, because the summary begins with a count that varies.
        std::string last_line_start; // of standard output
        std::string err;
    };
    // DISPLAY is set but empty here. With --top 2 the census must still run; the same environment
    // without arguments goes to the window instead, as EmptyDisplayWithoutArgumentsTriesTheWindow
    // checks.
    RunOptions empty_display = console_env();
    empty_display.set_env = {{"DISPLAY", ""}};
    const Case cases[] = {
        {{}, console_env(), "", ""},
        {{"--theme", "nord", "--top", "3"}, console_env(), "", ""},
        {{"--logic", "run", "--top", "3"}, console_env(), "", ""},
        {{"--top", "2"}, empty_display, "", ""},
        {{"--logic", "selftest"}, console_env(), "selftest: ranked ", ""},
        {{"--logic", "run", "--interval=1e-3", "--selftest"},
         console_env(),
         "selftest: ranked ",
         ""},
        {{"--logic", "run", "--verbose", "--interval", "2", "--scan", "proc"},
         console_env(),
         "",
         "fdcensus: console options: logging=off interval=2s verbosity=1\n"
         "fdcensus: scan: proc (--scan proc)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult run = run_fdcensus(c.args, c.options);
        EXPECT_EQ(run.exit_code, 0);
        // Whether some processes cannot be read depends on who runs the tests, so that note is
        // taken out before the exact comparison.
        EXPECT_EQ(without_unreadable_note(run.err), c.err);
        std::vector<std::string> lines = split_lines(run.out);
        // Must stop the test on failure: front() and back() on an empty vector are undefined.
        // Three lines are the least a table has: the header, one line below it and the closing
        // line.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), census_header);
        EXPECT_NE(lines.back().find(c.last_line_start.empty() ? " processes hold sockets; top "
                                                              : c.last_line_start),
                  std::string::npos)
            << lines.back();
    }
}

// A DISPLAY that is set but empty still selects the window when no words are given. The failure to
// open it ends with status 1, unlike the status 2 of a wrong option, and no table is printed in
// its place.
TEST(Cli, EmptyDisplayWithoutArgumentsTriesTheWindow) {
    RunOptions options = console_env();
    options.set_env = {{"DISPLAY", ""}};
    RunResult run = run_fdcensus({}, options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fdcensus: cannot open display\n");
    EXPECT_EQ(run.exit_code, 1);
}

TEST(Cli, LoggingOptionWritesTheConsoleLog) {
    // tcp_established, tcp_time_wait, tcp_listen and udp_sockets of the host
    const std::regex sample_with_values("Z,fdcensus,sample,[0-9]+,[0-9]+,[0-9]+,[0-9]+$");
    // The log option is tried in both spellings and on both sides of --logic, since words before
    // --logic and words after run take different ways to the same log.
    const std::vector<std::vector<std::string>> cases = {
        {"--logging", "logs/out.csv", "--top", "5"},
        {"--logging=logs/out.csv", "--logic", "selftest"},
        {"--logging", "logs/out.csv", "--logic", "run", "--top", "2"},
        {"--logic", "run", "--logging", "logs/out.csv", "--top", "2"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A new directory for each case, because the log is appended to: a shared one would give
        // the second case more than three lines. Nothing here creates logs/, so the run has to
        // make it.
        TempDir temp;
        RunOptions options = console_env();
        options.working_directory = temp.path;
        RunResult run = run_fdcensus(args, options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(split_lines(run.out).front(), census_header);
        std::vector<std::string> log = split_lines(read_file(temp.path + "/logs/out.csv"));
        // One header, one sample and one shutdown row. The indexing below relies on this count,
        // hence ASSERT.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0],
                  "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets");
        EXPECT_TRUE(std::regex_search(log[1], sample_with_values)) << log[1];
        // The four commas after the event leave the four count columns empty, so this row still
        // has the seven columns of the header.
        EXPECT_NE(log[2].find("Z,fdcensus,shutdown,,,,"), std::string::npos) << log[2];
    }
}

// The first line of an existing file must equal the log's own header before anything is appended.
// On a mismatch the run ends before the census prints, and the file keeps its bytes.
TEST(Cli, ForeignLogIsRefusedAndUntouched) {
    TempDir temp;
    const std::string path = temp.path + "/foreign.csv";
    write_file(path, "name,value\n1,2\n");
    RunResult run = run_fdcensus({"--logging", path, "--top", "1"}, console_env());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fdcensus: error: logging file " + path +
                           " exists with different header 'name,value', expected "
                           "'timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_"
                           "sockets'; refusing to append/truncate\n");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(read_file(path), "name,value\n1,2\n");
}

TEST(Cli, UnwritableOutputFailsTheRunWithTheWritesReason) {
    const std::vector<std::vector<std::string>> cases = {
        {"--logic", "mock"}, {"--top", "3"}, {"--logic", "run", "--help"},
        {"--version"},       {"--help"},     {"--theme"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions options = console_env();
        // This device opens normally and fails each write with ENOSPC. Short texts may sit in a
        // buffer until the end, so the error can first appear at the final flush, and even
        // --version has to check that.
        options.stdout_path = "/dev/full";
        RunResult run = run_fdcensus(args, options);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(without_unreadable_note(run.err),
                  "fdcensus: write error: No space left on device\n");
    }
}

// A screenshot is taken of the window only; a run without one does nothing
// else rather than quietly ignore the request.
TEST(Cli, ScreenshotWithoutTheWindowIsRefused) {
    RunOptions with_display = console_env();
    with_display.set_env = {{"DISPLAY", ":65000"}};
    // The first two cases have no display. The last two have one, but --top or --logic mock sends
    // the run to the console, so the screenshot is refused all the same.
    const struct {
        std::vector<std::string> args;
        RunOptions options;
    } cases[] = {
        {{"--screenshot", "x.png"}, console_env()},
        {{"--screenshot", "x.png", "--logging", "log.csv"}, console_env()},
        {{"--screenshot", "x.png", "--top", "3"}, with_display},
        {{"--screenshot=x.png", "--logging", "log.csv", "--logic", "mock"}, with_display},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir temp;
        RunOptions options = c.options;
        options.working_directory = temp.path;
        RunResult run = run_fdcensus(c.args, options);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "fdcensus: --screenshot needs the window (DISPLAY set and no census words)\n");
        EXPECT_EQ(run.exit_code, 2);
        // Neither the picture nor the log may appear: the refusal comes before the log is opened,
        // even where --logging was given.
        EXPECT_TRUE(std::filesystem::is_empty(temp.path));
    }
}

// What stands at the screenshot's path and is no regular file is refused
// before the window opens (this display cannot even be reached) and before
// the log gets a row; a FIFO would otherwise hold the capture for good.
TEST(Cli, ScreenshotPathThatIsNoRegularFileIsRefusedBeforeTheWindow) {
    TempDir temp;
    const std::string fifo = temp.path + "/fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to the FIFO, so the check has to follow links: looking at the link alone
    // would not show what an open would reach.
    ASSERT_EQ(symlink(fifo.c_str(), (temp.path + "/link.png").c_str()), 0);
    ASSERT_EQ(mkdir((temp.path + "/directory.png").c_str(), 0755), 0);
    // A null device of the test's own: a fault must not replace the machine's.
    const std::string device = temp.path + "/null.png";
    // Major 1, minor 3 is the null device on Linux. Making a device node needs the privilege for
    // it, so without that the test stops here and prints the reason.
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    RunOptions options = console_env();
    options.set_env = {{"DISPLAY", ":65000"}};
    // Turns a run that blocks on the FIFO into a failed case instead of a test that hangs.
    options.timeout_ms = 20000;
    // All four cases share this path, and it must still be absent after each of them.
    const std::string log = temp.path + "/run.csv";
    for (const std::string& path :
         {fifo, temp.path + "/link.png", temp.path + "/directory.png", device}) {
        SCOPED_TRACE(path);
        const RunResult run = run_fdcensus({"--screenshot", path, "--logging", log}, options);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: cannot write screenshot " + path + "\n");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_FALSE(std::filesystem::exists(log));
    }
    struct stat info {};
    // lstat looks at the name itself without following a link, so it would notice if a run had
    // replaced the FIFO by a file or a link.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A FIFO as the log would block an open for reading until a writer came.
TEST(Cli, LogPathThatIsAFifoIsRefusedAtOnce) {
    TempDir temp;
    const std::string fifo = temp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    RunOptions options = console_env();
    options.timeout_ms = 20000;
    // No reader or writer is ever attached to the FIFO, so a plain blocking open would wait until
    // the timeout. The refusal has to come before the census, as standard output must stay empty.
    RunResult run = run_fdcensus({"--logging", fifo, "--top", "1"}, options);
    ASSERT_FALSE(run.timed_out) << "the run blocked on the FIFO";
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fdcensus: error: cannot open logging file " + fifo + "\n");
    EXPECT_EQ(run.exit_code, 2);
}

// A character device takes the log as it is: the census runs and its report
// is printed, whether the log was asked for before the census words or
// among them.
TEST(Cli, LogPathThatIsACharacterDeviceIsWritten) {
    // The vector type is written out because a range-for cannot deduce it from nested braces.
    // Nothing can be read back from /dev/null, so the printed summary and status 0 are the
    // evidence that the log was accepted.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--logging", "/dev/null", "--top", "1"},
          std::vector<std::string>{"--logic", "run", "--logging=/dev/null", "--top", "1"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult run = run_fdcensus(args, console_env());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(" processes hold sockets; top "), std::string::npos) << run.out;
    }
}
