// Both CSV logs on real files in a temp dir, directory creation ahead of
// them, and the timestamps in their rows. The logs are process-wide, so every
// fixture closes them again; what happens at process exit is watched from a
// forked child.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/console_log.h"
#include "shell/event_log.h"
#include "shell/parent_dirs.h"
#include "shell/timestamp.h"
#include "tests/support/run.h"

namespace {

// Drives both logs through open, write and close on files in a temporary directory and compares
// each whole file with a literal expected text. Expected rows carry "T" where the real ones have a
// time, so files that were written to go through mask_timestamps first, while refused files are
// compared byte for byte. Shutdown rows come from closing a log, so a test closes before it reads.
// The remaining tests check create_parent_directories by the directories it leaves, and
// utc_timestamp by turning its text back into a time.
const std::string event_header = "timestamp,app,event,tcp_sockets,udp_sockets";
const std::vector<std::string> fdcensus_columns = {"tcp_sockets", "udp_sockets"};
const std::string console_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";

// Checks the shape only: four-digit year, two-digit fields, a literal T and a closing Z, with
// nothing before or after, since regex_match must cover the whole text. Month 99 would pass; the
// value itself is checked in the UtcTimestamp test. The static pattern is built once, on the first
// call.
bool is_timestamp(const std::string& text) {
    static const std::regex format("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    return std::regex_match(text, format);
}

// The file's text with every leading timestamp replaced by "T", so whole
// files can be compared; a malformed timestamp stays and shows in the diff.
std::string mask_timestamps(const std::string& text) {
    std::string masked;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        // A last line without a newline has end == npos, and npos as a length means "the rest".
        // For "a\nb" the second round has start 2 and takes "b".
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        std::string::size_type comma = line.find(',');
        // The header's first field is the word "timestamp", so it fails the check and stays as it
        // is. So does a "T" that a case wrote into the file beforehand, which is why old and new
        // rows look alike after masking.
        if (comma != std::string::npos && is_timestamp(line.substr(0, comma)))
            line = "T" + line.substr(comma);
        masked += line;
        // Leaving before the newline is added keeps a missing final newline missing, so a log that
        // forgot to end its last row fails the comparison.
        if (end == std::string::npos) break;
        masked += "\n";
        start = end + 1;
    }
    return masked;
}

// The member order matters: path is built from dir, and members are initialised in the order they
// are declared. TearDown runs before the members are destroyed, and also after a failed ASSERT, so
// the process-wide log is closed while dir still exists and the next test starts with none open.
struct EventLogTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.path + "/log.csv";
    void TearDown() override { close_event_log(); }
};

// Same arrangement as the fixture above, with the same dependence of path on dir. Tests that have
// already closed the log, or whose open was refused, reach TearDown with nothing open, so closing
// then has to be harmless.
struct ConsoleLogTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.path + "/console.csv";
    void TearDown() override { close_console_log(); }
};

// An existing file, and what it holds after one sample row and the shutdown.
struct AppendCase {
    const char* name;
    // Written to the file as it stands before the log is opened; rows in it may already use "T"
    // for the time.
    std::string before;
    // Compared with the whole file after masking, so it includes the text from before.
    std::string after;
};

// A file the log must refuse, and the first line its message quotes.
struct ForeignCase {
    const char* name;
    // May hold a NUL byte. Such cases build the string with an explicit length, 6 for "\0junk\n",
    // because construction from a plain literal would stop at the NUL and add nothing.
    std::string contents;
    std::string quoted;
};

// The directories a and b do not exist beforehand, so opening has to create them. The shutdown row
// has an empty field for each column, hence two commas after the word for two columns.
TEST_F(EventLogTest, NewFileInNewDirectoriesGetsHeaderRowsAndOneShutdown) {
    std::string nested = dir.path + "/a/b/log.csv";
    std::string error;
    ASSERT_TRUE(open_event_log(nested, "fdcensus", fdcensus_columns, &error)) << error;
    EXPECT_FALSE(event_log().closed);
    write_log_row({"12", "3"}, "sample");
    close_event_log();
    // A second close must add nothing; the expected text has a single shutdown row.
    close_event_log();
    write_log_row({"1", "1"}, "sample"); // dropped: the log is closed
    EXPECT_TRUE(event_log().closed);
    // -1 marks the sink as holding no descriptor, so the late row above had nowhere to go.
    EXPECT_EQ(event_log().sink.fd, -1);
    EXPECT_EQ(mask_timestamps(read_file(nested)),
              event_header + "\nT,fdcensus,sample,12,3\nT,fdcensus,shutdown,,\n");
}

// The header is written only when the file is empty. A header ending in "\r\n" is accepted and
// kept, though new rows end in "\n". If the last line has no newline, one is added first, so a
// torn "T,fdcensus,sample,9" stays as its own line and the new row does not run into it.
TEST_F(EventLogTest, AppendsToExistingFilesWithTheHeader) {
    const AppendCase cases[] = {
        {"header with \\n", event_header + "\n",
         event_header + "\nT,fdcensus,sample,1,2\nT,fdcensus,shutdown,,\n"},
        {"header with \\r\\n", event_header + "\r\nT,fdcensus,sample,5,6\r\n",
         event_header + "\r\nT,fdcensus,sample,5,6\r\nT,fdcensus,sample,1,2\n"
                        "T,fdcensus,shutdown,,\n"},
        {"empty file", "", event_header + "\nT,fdcensus,sample,1,2\nT,fdcensus,shutdown,,\n"},
        {"header without final newline", event_header,
         event_header + "\nT,fdcensus,sample,1,2\nT,fdcensus,shutdown,,\n"},
        {"partial last row", event_header + "\nT,fdcensus,sample,9",
         event_header + "\nT,fdcensus,sample,9\nT,fdcensus,sample,1,2\nT,fdcensus,shutdown,,\n"},
    };
    for (const AppendCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case reuses the same path, which works because the previous round closed the log
        // before the file is written again.
        write_file(path, row.before);
        std::string error;
        ASSERT_TRUE(open_event_log(path, "fdcensus", fdcensus_columns, &error)) << error;
        write_log_row({"1", "2"}, "sample");
        close_event_log();
        EXPECT_EQ(mask_timestamps(read_file(path)), row.after);
    }
}

// A row has exactly as many values as there are columns: missing ones become empty fields and
// surplus ones are dropped. With two columns, {"7"} gives "7," and {"7", "8", "9"} gives "7,8".
TEST_F(EventLogTest, ValueListsAreFittedToTheColumns) {
    std::string error;
    ASSERT_TRUE(open_event_log(path, "fdcensus", fdcensus_columns, &error)) << error;
    write_log_row({}, "sample");
    write_log_row({"7"}, "sample");
    write_log_row({"7", "8", "9"}, "sample");
    close_event_log();
    EXPECT_EQ(mask_timestamps(read_file(path)),
              event_header + "\nT,fdcensus,sample,,\nT,fdcensus,sample,7,\nT,fdcensus,sample,7,8\n"
                             "T,fdcensus,shutdown,,\n");
}

// With no columns every value is surplus, so a row ends after the event name without a trailing
// comma. The app name given at opening appears in the sample and the shutdown row alike.
TEST_F(EventLogTest, OtherColumnsGiveTheirOwnHeader) {
    std::string error;
    ASSERT_TRUE(open_event_log(path, "viewer", {}, &error)) << error;
    write_log_row({"ignored"}, "sample");
    close_event_log();
    EXPECT_EQ(mask_timestamps(read_file(path)),
              "timestamp,app,event\nT,viewer,sample\nT,viewer,shutdown\n");
}

// Only the first line counts: a correct header on the second line does not help, and neither does
// a first line that merely starts with the header.
TEST_F(EventLogTest, ForeignHeaderIsRefusedAndTheFileUntouched) {
    const ForeignCase cases[] = {
        {"console log", console_header + "\nT,fdcensus,sample,,,,\n", console_header},
        {"fewer columns", "timestamp,app,event,tcp_sockets\r\n", "timestamp,app,event,tcp_sockets"},
        {"blank first line", "\n" + event_header + "\n", ""},
        {"extra trailing space", event_header + " \n", event_header + " "},
        // The first line is the header only when a line end or the end of
        // the file follows it at once.
        {"NUL after the header", event_header + std::string("\0junk\n", 6), event_header + "?junk"},
        {"\\r inside the line", event_header + "\rjunk\n", event_header + "?junk"},
        {"several \\r", event_header + "\r\r\r", event_header + "??"},
        {"longer header", event_header + ",extra\n", event_header + ",extra"},
    };
    for (const ForeignCase& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(path, row.contents);
        std::string error;
        EXPECT_FALSE(open_event_log(path, "fdcensus", fdcensus_columns, &error));
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" + row.quoted +
                             "', expected '" + event_header + "'; refusing to append/truncate");
        EXPECT_TRUE(event_log().closed);
        // Neither a write nor a close after a refused open may reach the file, not even with a
        // shutdown row; the unmasked comparison below would show a single extra byte.
        write_log_row({"1", "2"}, "sample");
        close_event_log();
        EXPECT_EQ(read_file(path), row.contents);
    }
}

TEST_F(EventLogTest, UnopenablePathNamesTheSystemError) {
    write_file(dir.path + "/plain", "x");
    mkdir((dir.path + "/taken").c_str(), 0755);
    // The first reason is the log's own wording for a path that exists as a directory. The second
    // is the system's text for ENOTDIR, since "plain" is a file and cannot be a parent directory.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.path + "/taken", "not a regular file"},
        {dir.path + "/plain/log.csv", "Not a directory"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        std::string error;
        EXPECT_FALSE(open_event_log(row.path, "fdcensus", fdcensus_columns, &error));
        EXPECT_EQ(error, "cannot open logging file " + row.path + ": " + row.reason);
        EXPECT_TRUE(event_log().closed);
    }
}

// No value from the open means success; a value would be the error message. An empty sample still
// gets its four fields, so "sample" is followed by four commas.
TEST_F(ConsoleLogTest, NewFileInNewDirectoriesGetsHeaderSampleAndOneShutdown) {
    std::string nested = dir.path + "/a/b/log.csv";
    EXPECT_EQ(open_console_log(nested), std::nullopt);
    write_console_sample({});
    close_console_log();
    close_console_log();
    write_console_sample({}); // dropped: no log is open
    EXPECT_EQ(mask_timestamps(read_file(nested)),
              console_header + "\nT,fdcensus,sample,,,,\nT,fdcensus,shutdown,,,,\n");
}

TEST_F(ConsoleLogTest, AppendsToExistingFilesWithTheHeader) {
    // What one open, sample and close adds to a file, whatever was there before.
    const std::string rows = "T,fdcensus,sample,,,,\nT,fdcensus,shutdown,,,,\n";
    const AppendCase cases[] = {
        {"header with \\n", console_header + "\n", console_header + "\n" + rows},
        {"header with \\r\\n", console_header + "\r\n", console_header + "\r\n" + rows},
        {"empty file", "", console_header + "\n" + rows},
        {"header without final newline", console_header, console_header + "\n" + rows},
        {"partial last row", console_header + "\nT,fdcensus,sam",
         console_header + "\nT,fdcensus,sam\n" + rows},
    };
    for (const AppendCase& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(path, row.before);
        EXPECT_EQ(open_console_log(path), std::nullopt);
        write_console_sample({});
        close_console_log();
        EXPECT_EQ(mask_timestamps(read_file(path)), row.after);
    }
}

// The same first-line rule as for the event log, but the message is returned instead of stored,
// and it starts with "fdcensus: error: ". An event log counts as foreign here, just as a console
// log does there.
TEST_F(ConsoleLogTest, ForeignHeaderIsRefusedAndTheFileUntouched) {
    const ForeignCase cases[] = {
        {"event log", event_header + "\nT,fdcensus,shutdown,,\n", event_header},
        {"\\r inside the first line", "timestamp\rapp\n", "timestamp?app"},
        {"blank first line", "\r\n" + console_header + "\n", ""},
        {"NUL after the header", console_header + std::string("\0junk\n", 6),
         console_header + "?junk"},
        {"\\r inside the line", console_header + "\rjunk\n", console_header + "?junk"},
        {"several \\r", console_header + "\r\r\r", console_header + "??"},
    };
    for (const ForeignCase& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(path, row.contents);
        EXPECT_EQ(open_console_log(path), "fdcensus: error: logging file " + path +
                                              " exists with different header '" + row.quoted +
                                              "', expected '" + console_header +
                                              "'; refusing to append/truncate");
        write_console_sample({});
        close_console_log();
        EXPECT_EQ(read_file(path), row.contents);
    }
}

// Unlike the event log's message, this one ends after the path and gives no reason.
TEST_F(ConsoleLogTest, DirectoryInTheWayNamesOnlyThePath) {
    EXPECT_EQ(open_console_log(dir.path), "fdcensus: error: cannot open logging file " + dir.path);
    write_console_sample({}); // nothing open, nothing to write
}

// The second open must neither close the log nor write a header: the file ends up with two samples
// in a row and one shutdown.
TEST_F(ConsoleLogTest, ReopeningTheSamePathKeepsTheFileOpen) {
    EXPECT_EQ(open_console_log(path), std::nullopt);
    write_console_sample({});
    EXPECT_EQ(open_console_log(path), std::nullopt);
    write_console_sample({});
    close_console_log();
    EXPECT_EQ(mask_timestamps(read_file(path)),
              console_header +
                  "\nT,fdcensus,sample,,,,\nT,fdcensus,sample,,,,\nT,fdcensus,shutdown,,,,\n");
}

// The first file's shutdown row can only come from the second open, because the explicit close at
// the end concerns the other file.
TEST_F(ConsoleLogTest, AnotherPathClosesTheOldWithItsShutdownRow) {
    std::string other = dir.path + "/other.csv";
    EXPECT_EQ(open_console_log(path), std::nullopt);
    write_console_sample({});
    EXPECT_EQ(open_console_log(other), std::nullopt);
    write_console_sample({});
    close_console_log();
    const std::string expected =
        console_header + "\nT,fdcensus,sample,,,,\nT,fdcensus,shutdown,,,,\n";
    EXPECT_EQ(mask_timestamps(read_file(path)), expected);
    EXPECT_EQ(mask_timestamps(read_file(other)), expected);
}

// In a child: the first open registers the exit handler; then a handler of
// our own that writes a sample row, then many more opens. Handlers run in
// reverse order, so a second registration of close_console_log would close
// the log before the sample could be written.
TEST(ConsoleLogAtExit, ShutdownRowAtExitWithTheHandlerRegisteredOnce) {
    // Belongs to the parent. The child leaves through exit or _exit, neither of which destroys
    // local objects, so the directory is still there when the parent reads the file.
    TempDir dir;
    std::string path = dir.path + "/console.csv";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A value means the open failed. _exit skips the exit handlers, and the separate codes 3
        // and 4 tell which open it was.
        if (open_console_log(path)) _exit(3);
        std::atexit([] { write_console_sample({}); });
        // Each round closes with a shutdown row and opens the same file again, whose header
        // already matches, so 50 rounds add 50 shutdown rows and no second header.
        for (int i = 0; i < 50; ++i) {
            close_console_log();
            if (open_console_log(path)) _exit(4);
        }
        // Runs the exit handlers, which _exit would not: first the sample, then the closing of the
        // log that is still open.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string expected = console_header + "\n";
    for (int i = 0; i < 50; ++i) expected += "T,fdcensus,shutdown,,,,\n";
    expected += "T,fdcensus,sample,,,,\nT,fdcensus,shutdown,,,,\n";
    EXPECT_EQ(mask_timestamps(read_file(path)), expected);
}

// The part after the last slash is taken as a file name and not created, so "a.csv" makes nothing,
// while "deep/" makes "deep" because nothing follows its slash. A doubled slash counts as one.
TEST(CreateParentDirectories, CreatesEveryDirectoryBeforeTheLastSlash) {
    const struct {
        std::string path;
        std::vector<std::string> created;
    } cases[] = {
        {"logs/2024/run.csv", {"logs", "logs/2024"}},
        {"./out/a.csv", {"out"}},
        {"a.csv", {}},
        {"/a.csv", {}},
        {"x//y/z.csv", {"x", "x/y"}},
        {"deep/", {"deep"}},
    };
    // The relative paths need the temporary directory as working directory, and that setting is
    // process-wide, so each round goes back here before its directory is destroyed.
    std::string saved = std::filesystem::current_path().string();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        TempDir dir;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        create_parent_directories(row.path);
        EXPECT_EQ(directory_tree(dir.path), row.created);
        ASSERT_EQ(chdir(saved.c_str()), 0);
    }
}

// The second call finds both directories in place and must leave them as they are.
TEST(CreateParentDirectories, AbsolutePathsAndExistingDirectories) {
    TempDir dir;
    create_parent_directories(dir.path + "/p/q/r.png");
    create_parent_directories(dir.path + "/p/q/s.png");
    EXPECT_EQ(directory_tree(dir.path), (std::vector<std::string>{"p", "p/q"}));
}

// The row time is UTC whatever the local zone, between the clock readings
// taken around the call.
TEST(UtcTimestamp, FormatsTheCurrentUtcSecond) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned. Afterwards the pointer is
    // only tested for null, to tell an unset variable from an empty one.
    std::string saved_zone = saved ? saved : "";
    // In POSIX notation this is a zone five hours ahead of UTC, so a local time in the row would
    // be off by 18000 seconds and miss the window below.
    setenv("TZ", "XYZ-5", 1);
    tzset();
    std::time_t before = std::time(nullptr);
    std::string text = utc_timestamp();
    std::time_t after = std::time(nullptr);
    if (saved)
        setenv("TZ", saved_zone.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone is restored before the first assertion, since a failed ASSERT leaves the function
    // at once and would pass the changed zone on to later tests.
    tzset();

    ASSERT_TRUE(is_timestamp(text)) << text;
    std::tm fields{};
    ASSERT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &fields.tm_year, &fields.tm_mon,
                          &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec),
              6);
    // struct tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // timegm reads the fields as UTC whatever the zone, whereas mktime would apply the local one.
    std::time_t parsed = timegm(&fields);
    // Both bounds are inclusive: when the three readings fall within one second, all are equal.
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, after);
}

} // namespace
