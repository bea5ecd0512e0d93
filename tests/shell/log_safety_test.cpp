// Both CSV logs against paths and disks that are not what they seem: FIFOs,
// devices, sockets and directories in place of a file, a file the user may
// write but not read, and a disk that fills up under the log. Whatever the
// path, nothing blocks, nothing is half written, and every lost row is
// reported.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/console_log.h"
#include "shell/event_log.h"
#include "tests/support/full_disk.h"
#include "tests/support/run.h"
#include "tests/support/shared_directory.h"
#include "tests/support/x_client.h"

namespace {

const std::vector<std::string> fdcensus_columns = {"tcp_sockets", "udp_sockets"};
const std::string event_header = "timestamp,app,event,tcp_sockets,udp_sockets";
const std::string console_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";
constexpr uid_t nobody = 65534;

// What one open of each log answered, collected in a child process so that an
// open that blocks cannot hang the suite: the child is killed at the time-out.
struct OpenAnswers {
    bool finished = false;
    std::string event_error;   // empty when open_event_log succeeded
    std::string console_error; // empty when open_console_log succeeded
};

OpenAnswers open_both_in_child(const std::string& path, const std::function<void()>& before = {}) {
    int answers[2];
    if (pipe(answers) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(answers[0]);
        if (before) before();
        std::string event_error;
        if (open_event_log(path, "fdcensus", fdcensus_columns, &event_error)) event_error.clear();
        const std::string console_error = open_console_log(path).value_or("");
        const std::string text = event_error + '\n' + console_error + '\n';
        if (write(answers[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(1);
        _exit(0); // no exit handlers: nothing is written to the path
    }
    close(answers[1]);
    OpenAnswers result;
    int status = 0;
    result.finished = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000);
    if (!result.finished) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(answers[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(answers[0]);
    const std::vector<std::string> lines = split_lines(text);
    if (lines.size() == 2) {
        result.event_error = lines[0];
        result.console_error = lines[1];
    }
    return result;
}

std::string event_row_pattern(const std::string& text) {
    return text.substr(text.find(','));
}

} // namespace

// A FIFO would block an open for reading until a writer comes; the logs look
// at the path's kind first and refuse anything but a regular file or a
// character device: a FIFO, a symlink to one, a directory, a socket and a
// block device (a node of the test's own, so that no fault can reach the
// machine's disks).
TEST(LogPaths, AnythingButAFileOrACharacterDeviceIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(symlink(fifo.c_str(), (dir.path + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path + "/directory").c_str(), 0755), 0);
    const std::string block = dir.path + "/loop";
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    const std::string socket_path = dir.path + "/socket";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& path :
         {fifo, dir.path + "/link", dir.path + "/directory", socket_path, block}) {
        SCOPED_TRACE(path);
        const OpenAnswers answers = open_both_in_child(path);
        ASSERT_TRUE(answers.finished) << "an open blocked";
        EXPECT_EQ(answers.event_error, "cannot open logging file " + path + ": not a regular file");
        EXPECT_EQ(answers.console_error, "fdcensus: error: cannot open logging file " + path);
    }
    close(listener);
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

namespace {

// What the master side of a pseudo-terminal shows until nothing more comes
// for a second, with the terminal's "\r\n" turned back into "\n".
std::string terminal_text(int master) {
    std::string text;
    char buffer[4096];
    for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 1000) == 1; ready.revents = 0) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

} // namespace

// A character device keeps no rows whose header could be checked: /dev/null
// is opened by both logs, and a terminal shows each log's header and rows as
// they are written.
TEST(LogPaths, ACharacterDeviceIsWrittenWithoutAHeaderCheck) {
    const OpenAnswers null = open_both_in_child("/dev/null");
    ASSERT_TRUE(null.finished);
    EXPECT_EQ(null.event_error, "");
    EXPECT_EQ(null.console_error, "");

    int master = -1;
    int slave = -1;
    char name[64] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string error;
    ASSERT_TRUE(open_event_log(name, "fdcensus", fdcensus_columns, &error)) << error;
    write_log_row({"1", "2"}, "sample");
    close_event_log();
    EXPECT_FALSE(event_log_rows_lost());
    std::string text = terminal_text(master);
    ASSERT_EQ(text.find(event_header + "\n"), 0u) << text;
    EXPECT_EQ(split_lines(text).size(), 3u) << text;
    EXPECT_NE(text.find(",fdcensus,sample,1,2\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",fdcensus,shutdown,,\n"), std::string::npos) << text;

    ASSERT_EQ(open_console_log(name), std::nullopt);
    EXPECT_EQ(write_console_sample({"1", "2", "3", "4"}), std::nullopt);
    EXPECT_EQ(finish_console_log(), std::nullopt);
    text = terminal_text(master);
    ASSERT_EQ(text.find(console_header + "\n"), 0u) << text;
    EXPECT_EQ(split_lines(text).size(), 3u) << text;
    EXPECT_NE(text.find(",fdcensus,sample,1,2,3,4\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",fdcensus,shutdown,,,,\n"), std::string::npos) << text;
    close(slave);
    close(master);
}

// In a shared directory what another user planted is neither appended to nor
// read: a symlink to root's file holding the console header, and a file of
// their own, whose first line a header refusal would show them.
TEST(LogPaths, WhatAnotherUserPlantedInASharedDirectoryIsRefusedUnread) {
    // With the kernel's own protections off it is the log's rules that
    // refuse, and the planted link still reads back for the check below;
    // the lock keeps the suite's other tests from turning them on meanwhile.
    FsProtection protection;
    ASSERT_TRUE(protection.held());
    ASSERT_TRUE(protection.set(0));
    for (const Planted what : {Planted::link_to_secret, Planted::own_file}) {
        SCOPED_TRACE(plant_name(what));
        SharedDirectory dir;
        ASSERT_TRUE(dir.made);
        ASSERT_TRUE(plant(dir, what, "log.csv"));
        const std::string path = dir.shared + "/log.csv";
        const std::string victims = victims_state(dir);
        const OpenAnswers answers = open_both_in_child(path);
        ASSERT_TRUE(answers.finished);
        EXPECT_EQ(answers.event_error,
                  "cannot open logging file " + path + ": not owned by you in a shared directory");
        EXPECT_EQ(answers.console_error, "fdcensus: error: cannot open logging file " + path);
        EXPECT_EQ(victims_state(dir), victims);
        EXPECT_EQ(read_file(path), secret_text);
    }
}

// A user's own file with mode 0200 can be appended to but not read, so its
// header cannot be checked: it is refused and left byte for byte as it was.
TEST(LogPaths, AFileWhoseStartCannotBeReadIsRefusedUntouched) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string path = dir.path + "/foreign.csv";
    const std::string contents = "somebody else's data\n";
    write_file(path, contents);
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);

    const OpenAnswers answers = open_both_in_child(path, [] {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    });
    ASSERT_TRUE(answers.finished);
    const std::string reason = "exists but cannot be read: Permission denied; refusing to "
                               "append/truncate";
    EXPECT_EQ(answers.event_error, "logging file " + path + " " + reason);
    EXPECT_EQ(answers.console_error, "fdcensus: error: logging file " + path + " " + reason);
    EXPECT_EQ(read_file(path), contents);
}

struct FullDiskLogTest : ::testing::Test {
    FullDisk disk;
    void TearDown() override {
        close_event_log();
        close_console_log();
    }
    void make(const std::string& contents) {
        std::string error;
        ASSERT_TRUE(make_full_disk(disk, "log.csv", contents, &error)) << error;
    }
};

// A new log on a full disk: the header and the first row go in one write, so
// the file is either a log or empty; the loss is reported and remembered.
TEST_F(FullDiskLogTest, NewLogOnAFullDiskStaysEmptyAndTheLossIsReported) {
    make("");
    std::string error;
    ASSERT_TRUE(open_event_log(disk.path, "fdcensus", fdcensus_columns, &error)) << error;
    EXPECT_FALSE(event_log_rows_lost());
    write_log_row({"1", "2"}, "sample");
    EXPECT_TRUE(event_log_rows_lost());
    EXPECT_TRUE(event_log().closed);
    EXPECT_EQ(read_file(disk.path), "");

    ASSERT_EQ(open_console_log(disk.path), std::nullopt);
    EXPECT_EQ(write_console_sample({"1", "2", "3", "4"}),
              "fdcensus: cannot write logging file " + disk.path + ": " + disk.reason());
    EXPECT_FALSE(console_log_open());
    EXPECT_TRUE(console_log_rows_lost());
    EXPECT_EQ(read_file(disk.path), "");
}

// 20 bytes left: the kernel takes the first 20 bytes of a row and refuses the
// rest. The torn row is cut off again, so the file ends with a whole row.
TEST_F(FullDiskLogTest, ARowThatDoesNotFitIsCutBackOff) {
    std::string contents = event_header + "\n";
    while (contents.size() < 4076) contents += "2026-01-01T00:00:00Z,fdcensus,sample,1,2\n";
    contents.resize(4075);
    contents += "\n";
    make(contents);
    ASSERT_EQ(disk.free_bytes, 20u);
    std::string error;
    ASSERT_TRUE(open_event_log(disk.path, "fdcensus", fdcensus_columns, &error)) << error;
    write_log_row({"12345", "67890"}, "sample");
    EXPECT_TRUE(event_log_rows_lost());
    EXPECT_EQ(read_file(disk.path), contents);
}

// Room for one sample row but not for the shutdown row: the run still learns
// that a row was lost.
TEST_F(FullDiskLogTest, ALostShutdownRowCounts) {
    std::string contents = event_header + "\n";
    const std::string row = "2026-01-01T00:00:00Z,fdcensus,sample,1,2\n";
    while (contents.size() + row.size() < 4096 - row.size()) contents += row;
    contents.resize(4096 - row.size() - 5);
    contents.back() = '\n';
    make(contents);
    ASSERT_EQ(disk.free_bytes, row.size() + 5);
    std::string error;
    ASSERT_TRUE(open_event_log(disk.path, "fdcensus", fdcensus_columns, &error)) << error;
    write_log_row({"1", "2"}, "sample");
    EXPECT_FALSE(event_log_rows_lost());
    close_event_log();
    EXPECT_TRUE(event_log_rows_lost());
    const std::string text = read_file(disk.path);
    ASSERT_EQ(text.size(), contents.size() + row.size());
    EXPECT_EQ(event_row_pattern(text.substr(contents.size())), ",fdcensus,sample,1,2\n");
}
