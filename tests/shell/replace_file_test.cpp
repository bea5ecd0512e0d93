// A report file is replaced whole or not at all: readers of the directory
// see the old file or the new one, failures leave the old one and no
// temporary file, streams are written in place and never replaced, and
// nothing at the path is followed: a symlink there is replaced itself.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/path_open.h"
#include "shell/replace_file.h"
#include "tests/support/full_disk.h"
#include "tests/support/run.h"

namespace {

const std::string new_report = "fdcensus_processes_with_sockets 3\n";

TEST(ReplaceFile, NewOrOldFileBecomesTheDataWithNothingBeside) {
    for (const std::string& old_contents : {std::string(), std::string(5000, 'o')}) {
        SCOPED_TRACE(old_contents.empty() ? "new file" : "existing file");
        TempDir dir;
        const std::string path = dir.path + "/fdcensus.prom";
        int old_reader = -1;
        if (!old_contents.empty()) {
            write_file(path, old_contents);
            old_reader = open(path.c_str(), O_RDONLY);
        }
        const mode_t saved_mask = umask(022);
        EXPECT_EQ(replace_file_whole(path, new_report), 0);
        umask(saved_mask);

        EXPECT_EQ(read_file(path), new_report);
        EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"fdcensus.prom"});
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        if (old_reader >= 0) {
            // A reader that had the old file open still reads all of it: the
            // new file took the name, the old one was never written over.
            std::string seen(old_contents.size() + 1, '\0');
            EXPECT_EQ(read(old_reader, seen.data(), seen.size()),
                      static_cast<ssize_t>(old_contents.size()));
            close(old_reader);
        }
    }
}

TEST(ReplaceFile, FailuresLeaveTheOldFileAndNoTemporary) {
    const std::string old_contents = "old report\n";
    const std::string big_report(3 * 4096, 'x');
    struct Case {
        const char* what;
        int expected; // 0: either of ENOSPC and EFBIG, as the disk fills
    };
    for (const Case& c : {Case{"missing parent directory", ENOENT}, Case{"directory", EISDIR},
                          Case{"full disk", 0}}) {
        SCOPED_TRACE(c.what);
        FullDisk disk;
        TempDir dir;
        std::string path = dir.path + "/fdcensus.prom";
        if (c.expected == ENOENT) path = dir.path + "/missing/fdcensus.prom";
        if (c.expected == EISDIR) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        if (c.expected == 0) {
            std::string error;
            ASSERT_TRUE(make_full_disk(disk, "fdcensus.prom", old_contents, &error)) << error;
            path = disk.path;
        }
        const std::string directory = path.substr(0, path.rfind('/'));
        const std::vector<std::string> before = directory_names(directory);

        const int error = replace_file_whole(path, big_report);
        if (c.expected != 0)
            EXPECT_EQ(error, c.expected) << std::strerror(error);
        else
            EXPECT_TRUE(error == ENOSPC || error == EFBIG) << std::strerror(error);

        EXPECT_EQ(directory_names(directory), before);
        if (c.expected == 0) {
            EXPECT_EQ(read_file(path), old_contents);
        }
    }
}

TEST(ReplaceFile, ReadOnlyDirectoryRefusesWithTheOldFileKept) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string path = dir.path + "/fdcensus.prom";
    write_file(path, "old\n");
    // An ordinary user in a directory that only root may write; root itself
    // would pass the permission check, so the write happens in a child that
    // gave its rights up.
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        _exit(replace_file_whole(path, new_report));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES) << std::strerror(WEXITSTATUS(status));
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"fdcensus.prom"});
}

// Everything written to the FIFO whose read end is fd, once a writer came
// and went. poll waits for the first writer: a read before it would end at once.
std::string read_until_writer_closes(int fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0) break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// replace_file_whole in a child with an alarm, so that a call that blocks
// fails the test instead of hanging it; the errno it returned.
int replace_in_child(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        _exit(replace_file_whole(path, new_report));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t kind_of(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// Streams take the bytes in place and are never replaced: a device, and a
// FIFO whose reader has a pipe of one page, so a large report only gets
// through when it is written blocking; without a reader a FIFO answers at
// once. A block device is neither written into nor replaced.
TEST(ReplaceFile, StreamsAreWrittenInPlaceAndBlockDevicesRefused) {
    TempDir dir;
    // Device nodes of the test's own, so that a fault here cannot replace
    // the machine's /dev/null or write into a real disk.
    const std::string device = dir.path + "/null";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    EXPECT_EQ(replace_file_whole(device, new_report), 0);
    EXPECT_EQ(kind_of(device), S_IFCHR);

    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    const std::string big_report(256 * 1024, 'x');
    std::string received;
    std::thread reading([&] { received = read_until_writer_closes(reader); });
    EXPECT_EQ(replace_file_whole(fifo, big_report), 0);
    reading.join();
    close(reader);
    EXPECT_TRUE(received == big_report) << received.size() << " of " << big_report.size();
    EXPECT_EQ(replace_in_child(fifo), ENXIO);
    EXPECT_EQ(kind_of(fifo), S_IFIFO);

    const std::string block = dir.path + "/block";
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0) << std::strerror(errno);
    EXPECT_EQ(replace_file_whole(block, new_report), refused_not_regular);
    EXPECT_EQ(kind_of(block), S_IFBLK);
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"block", "fifo", "null"}));
}

// A symlink at the path is what gets replaced; what it names, existing or
// not, is never written or made.
TEST(ReplaceFile, ASymlinkIsReplacedItselfNotFollowed) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        TempDir dir;
        const std::string target = dir.path + "/target.prom";
        const std::string link = dir.path + "/link.prom";
        if (!dangling) write_file(target, "old\n");
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(replace_file_whole(link, new_report), 0);
        EXPECT_EQ(kind_of(link), S_IFREG);
        EXPECT_EQ(read_file(link), new_report);
        if (dangling) {
            EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"link.prom"});
        } else {
            EXPECT_EQ(read_file(target), "old\n");
        }
    }
}

// Whoever could read the old report can read the new one, and nobody else;
// set-user-ID and the like never go over.
TEST(ReplaceFile, TheReplacementKeepsTheOldFilesPermissionsAndOwner) {
    ASSERT_EQ(geteuid(), 0u) << "the owner is kept only for root";
    const struct {
        mode_t mode;
        uid_t owner;
        mode_t kept;
    } cases[] = {{0640, 65534, 0640}, {0600, 0, 0600}, {04755, 0, 0755}, {0444, 65534, 0444}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " of uid " << std::dec << c.owner);
        TempDir dir;
        const std::string path = dir.path + "/fdcensus.prom";
        write_file(path, "old\n");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(replace_file_whole(path, new_report), 0);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.kept);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_gid, c.owner);
        EXPECT_EQ(read_file(path), new_report);
    }
}

// "-" and "/dev/stdout" are standard output itself, "/dev/stderr" standard
// error, whatever they are: a file opened for appending keeps what it held
// and gets the data after it. The child has a /dev of its own, an empty
// tmpfs, so that a fault which took the names for files to replace would
// make them there, never replace the machine's links.
TEST(ReplaceFile, StandardStreamsAreWrittenNotReplaced) {
    const struct {
        const char* name;
        int fd;
    } cases[] = {
        {"-", STDOUT_FILENO}, {"/dev/stdout", STDOUT_FILENO}, {"/dev/stderr", STDERR_FILENO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string log = dir.path + "/history.log";
        write_file(log, "earlier\n");
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0)
                _exit(100);
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || dup2(fd, c.fd) < 0) _exit(101);
            _exit(replace_file_whole(c.name, new_report));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(log), "earlier\n" + new_report);
        EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{"history.log"});
    }
}

} // namespace
