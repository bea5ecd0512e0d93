// A report file is replaced whole or not at all: readers of the directory
// see the old file or the new one, failures leave the old one and no
// temporary file, and paths that are not regular files are never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST(ReplaceFile, NonRegularPathsAreWrittenInPlaceNeverReplaced) {
    TempDir dir;
    // A null device of the test's own, so that a fault here cannot replace
    // the machine's /dev/null with a regular file.
    const std::string device = dir.path + "/null";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    EXPECT_EQ(replace_file_whole(device, new_report), 0);
    struct stat status {};
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    EXPECT_EQ(replace_file_whole(fifo, new_report), 0);
    reader.join();
    EXPECT_EQ(received, new_report);
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));

    // A symlink is followed: the file it names is replaced, the link stays.
    const std::string target = dir.path + "/target.prom";
    const std::string link = dir.path + "/link.prom";
    write_file(target, "old\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(replace_file_whole(link, new_report), 0);
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(target), new_report);
    EXPECT_EQ(directory_names(dir.path),
              (std::vector<std::string>{"fifo", "link.prom", "null", "target.prom"}));
}

} // namespace
