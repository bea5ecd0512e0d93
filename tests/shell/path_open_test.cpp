// The rules for opening a path someone else may control, in process: what
// uid 65534 planted in a shared directory is refused for every kind of
// open, whatever the kernel's own protections say; what the caller or the
// directory's owner made there is used; elsewhere a file with a second name
// is written only when the caller owns it, and nothing is emptied before
// every check has passed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/path_open.h"
#include "tests/support/run.h"
#include "tests/support/shared_directory.h"

namespace {

// Puts the same open request to two judges, the real open run in a forked child and
// path_open_refusal asked directly, and holds both to one expected answer. Requests are PathOpen
// values built by a small helper and listed in tables, so each case is a path prepared on disk
// plus a request. The shared-directory tests build a fresh directory per case, record the victims'
// state once it is prepared, and compare it again after the opens. The last test uses a plain
// temporary directory and two files with second names. Changing owners and the fs.protected_*
// settings needs a privileged caller.
PathOpen opening(int flags, PathKind kind = PathKind::regular_file, bool truncate = false) {
    PathOpen how;
    how.flags = flags;
    how.kind = kind;
    how.truncate = truncate;
    return how;
}

struct Access {
    const char* what;
    PathOpen how;
};

// Truncation is asked for through the truncate field and not with O_TRUNC in the flags, because
// the kernel would empty the file during open(), before anything about it could be checked.
const std::vector<Access>& every_access() {
    static const std::vector<Access> accesses = {
        {"read", opening(O_RDONLY)},
        {"append", opening(O_WRONLY | O_APPEND | O_CREAT)},
        {"truncate", opening(O_WRONLY | O_CREAT, PathKind::regular_file, true)},
        {"write a stream", opening(O_WRONLY, PathKind::stream)},
        {"append to a file or device",
         opening(O_WRONLY | O_APPEND | O_CREAT, PathKind::regular_or_device)},
    };
    return accesses;
}

// The open in a child, so that one that blocks fails the test instead of
// hanging it; the error, or 0 with the opened file's inode in *inode.
int open_in_child(const std::string& path, const PathOpen& how, ino_t* inode = nullptr) {
    int answer[2];
    if (pipe(answer) != 0) return -100;
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        // The default action of SIGALRM kills the child, so an open stuck on a FIFO ends after 20
        // seconds as a signal the parent can recognise.
        alarm(20);
        const OpenedPath opened = open_path_checked(path, how);
        const long long reply[2] = {opened.error, static_cast<long long>(opened.info.st_ino)};
        // _exit leaves the test framework's state and buffered output, copied by fork, untouched.
        // The reply is far smaller than PIPE_BUF, so it arrives whole in the parent's single read.
        _exit(write(answer[1], reply, sizeof reply) == sizeof reply ? 0 : 1);
    }
    // The parent must drop its own write end before reading: if the child dies without replying,
    // the read then returns end of file instead of waiting forever.
    close(answer[1]);
    long long reply[2] = {-100, 0};
    const bool read_whole = read(answer[0], reply, sizeof reply) == sizeof reply;
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Tested before the short read, since a child killed by the alarm also leaves no reply and
    // would otherwise be reported as -100.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return -101; // blocked
    if (!read_whole) return -100;
    if (inode != nullptr) *inode = static_cast<ino_t>(reply[1]);
    return static_cast<int>(reply[0]);
}

// Follows symlinks, so a path that is a link gives its target's inode; 0 means the path could not
// be resolved.
ino_t inode_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST(PathOpen, InASharedDirectoryWhatAnotherUserPlantedIsRefused) {
    FsProtection protection;
    ASSERT_TRUE(protection.held());
    for (const int setting : {0, 1}) {
        for (const Planted what : every_plant()) {
            SharedDirectory dir;
            ASSERT_TRUE(dir.made);
            // The protections are off while planting, because the kernel could otherwise refuse to
            // make some plants, such as a hard link to a file the planter does not own. The
            // setting under test applies only from the later call.
            ASSERT_TRUE(protection.set(0));
            ASSERT_TRUE(plant(dir, what, "x"));
            ASSERT_TRUE(protection.set(setting));
            const std::string path = dir.shared + "/x";
            const std::string victims = victims_state(dir);
            for (const Access& access : every_access()) {
                SCOPED_TRACE(std::string(access.what) + " a " + plant_name(what) +
                             ", fs.protected_* " + std::to_string(setting));
                EXPECT_EQ(path_open_refusal(path, access.how), refused_not_owned);
                EXPECT_EQ(open_in_child(path, access.how), refused_not_owned);
            }
            ASSERT_TRUE(protection.set(0));
            EXPECT_EQ(victims_state(dir), victims);
            // Several requests carry O_CREAT, so this also shows that a refused open left no
            // further name behind.
            EXPECT_EQ(directory_names(dir.shared), std::vector<std::string>{"x"});
        }
    }
}

TEST(PathOpen, InASharedDirectoryTheCallersAndTheOwnersOwnAreUsed) {
    struct Case {
        const char* what;
        std::function<bool(const SharedDirectory&, const std::string& path)> make;
        PathOpen how;
        // 0 for success, a positive errno from the open itself, or a negative refusal from the
        // checks.
        int error;
        std::string opened; // the file expected open, when error is 0
    };
    const auto root_link_to = [](const char* target) {
        return [target](const SharedDirectory& dir, const std::string& path) {
            return symlink((dir.private_root + "/" + target).c_str(), path.c_str()) == 0;
        };
    };
    const auto root_fifo = [](const SharedDirectory&, const std::string& path) {
        return mkfifo(path.c_str(), 0600) == 0;
    };
    // The directory's owner is trusted as the caller is: in a shared
    // directory of uid 65534, its symlink is followed and its file opened.
    const auto nobody_owns_directory = [](const SharedDirectory& dir) {
        return chown(dir.shared.c_str(), nobody_uid, nobody_uid) == 0 &&
               chmod(dir.shared.c_str(), 01777) == 0;
    };
    const std::vector<Case> cases = {
        {"the caller's symlink", root_link_to("secret"), opening(O_RDONLY), 0, "/root/secret"},
        {"the caller's dangling symlink", root_link_to("new"), opening(O_WRONLY | O_CREAT), 0,
         "/root/new"},
        {"the caller's FIFO as a file", root_fifo, opening(O_WRONLY | O_APPEND | O_CREAT),
         refused_not_regular, ""},
        {"the caller's FIFO without a reader", root_fifo, opening(O_WRONLY, PathKind::stream),
         ENXIO, ""},
        {"the caller's symlink to a character device", root_link_to("null"),
         opening(O_WRONLY | O_APPEND | O_CREAT, PathKind::regular_or_device), 0, "/root/null"},
        {"the caller's symlink to a block device", root_link_to("loop"),
         opening(O_WRONLY | O_APPEND | O_CREAT, PathKind::regular_or_device), refused_not_regular,
         ""},
        {"the caller's FIFO as a file or device", root_fifo,
         opening(O_WRONLY | O_APPEND | O_CREAT, PathKind::regular_or_device), refused_not_regular,
         ""},
        {"the caller's file with a second name",
         [](const SharedDirectory& dir, const std::string& path) {
             // A hard link shares its inode, and so its owner, with the original name. Ownership
             // therefore cannot tell who added the second name, and even the caller's own is
             // refused here.
             return link((dir.private_root + "/secret").c_str(), path.c_str()) == 0;
         },
         opening(O_RDONLY), refused_not_owned, ""},
        {"a missing file, not created",
         [](const SharedDirectory&, const std::string&) { return true; }, opening(O_WRONLY), ENOENT,
         ""},
        {"the directory owner's symlink",
         [&](const SharedDirectory& dir, const std::string& path) {
             const std::string target = dir.private_root + "/secret";
             return nobody_owns_directory(dir) &&
                    as_nobody([&] { return symlink(target.c_str(), path.c_str()) == 0; });
         },
         opening(O_WRONLY | O_APPEND), 0, "/root/secret"},
        {"the directory owner's file",
         [&](const SharedDirectory& dir, const std::string&) {
             return nobody_owns_directory(dir) && plant(dir, Planted::own_file, "x");
         },
         opening(O_RDONLY), 0, "/shared/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDirectory dir;
        ASSERT_TRUE(dir.made);
        const std::string path = dir.shared + "/x";
        ASSERT_TRUE(c.make(dir, path));
        const std::string victims = victims_state(dir);
        ino_t inode = 0;
        EXPECT_EQ(open_in_child(path, c.how, &inode), c.error);
        // The check alone foresees only refusals. For a missing file the open gives ENOENT, a
        // positive value, so 0 is expected here, while refused_not_regular is expected unchanged.
        EXPECT_EQ(path_open_refusal(path, c.how), c.error < 0 ? c.error : 0);
        if (c.error == 0) {
            // Equal inodes prove that the descriptor refers to the expected target and not merely
            // that some open succeeded.
            EXPECT_EQ(inode, inode_of(dir.base.path + c.opened));
        }
        // The dangling link's case creates its target, so the state before and after may rightly
        // differ.
        if (c.opened != "/root/new") {
            EXPECT_EQ(victims_state(dir), victims);
        }
    }
}

TEST(PathOpen, ElsewhereASecondNameIsWrittenOnlyWhenTheCallerOwnsTheFile) {
    TempDir dir;
    const std::string theirs = dir.path + "/theirs";
    const std::string mine = dir.path + "/mine";
    for (const std::string& path : {theirs, mine}) {
        write_file(path, "contents\n");
        ASSERT_EQ(link(path.c_str(), (path + ".second").c_str()), 0);
    }
    // Ownership belongs to the inode, so changing it through one name changes it for the ".second"
    // name as well.
    ASSERT_EQ(chown(theirs.c_str(), nobody_uid, nobody_uid), 0);
    const struct {
        std::string path;
        PathOpen how;
        int error;
    } cases[] = {
        {theirs + ".second", opening(O_RDONLY), 0},
        {theirs + ".second", opening(O_WRONLY | O_APPEND), refused_not_owned},
        {theirs + ".second", opening(O_WRONLY, PathKind::regular_file, true), refused_not_owned},
        {mine + ".second", opening(O_WRONLY | O_APPEND), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.how.truncate ? " truncated" : ""));
        EXPECT_EQ(open_in_child(c.path, c.how), c.error);
        // No case here expects an errno, so both answers can be compared with the same value.
        EXPECT_EQ(path_open_refusal(c.path, c.how), c.error);
        // A refused truncation has not emptied the file first.
        EXPECT_EQ(read_file(c.path), "contents\n");
    }
}
