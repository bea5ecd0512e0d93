/*
 * Builds a directory open to all users with root's files beside it, plants links, FIFOs and files
 * there as an unprivileged user, and renders the state of root's files as text that can be
 * compared before and after. The fixture is made by the calling process, which needs the right to
 * create device nodes, while planting goes through a forked child that has given up root. A
 * separate guard object changes kernel settings under a file lock and writes the old values back.
 */
#include "tests/support/shared_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The order ties in with FsProtection::saved, whose entry i is the value of name i here.
const char* const protection_names[] = {"protected_symlinks", "protected_regular",
                                        "protected_fifos", "protected_hardlinks"};
// A fixed path, since processes exclude each other only when they lock the same file.
const char lock_path[] = "/tmp/fdcensus-test-fs-protection.lock";

std::string protection_path(const char* name) {
    return std::string("/proc/sys/fs/") + name;
}

// Succeeds only when the whole value went in with one write and close reported no error.
bool write_setting(const char* name, const std::string& value) {
    const int fd = open(protection_path(name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return close(fd) == 0 && written;
}

bool make_directory(const std::string& path, mode_t mode) {
    // chmod after mkdir: the umask would take the sticky and other bits.
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

bool make_secret(const std::string& path) {
    // O_EXCL fails on any existing name, a dangling symlink included. The file belongs to whoever
    // calls: root for the fixture, nobody for Planted::own_file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = secret_text;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

std::string describe(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a target replaced by a symlink shows up as one.
    if (lstat(path.c_str(), &info) != 0) return path + " missing\n";
    // The mode includes the file type: a regular 0600 file prints as 100600.
    char line[200];
    (void)std::snprintf(line, sizeof line, " mode %o owner %u:%u size %lld device %llx\n",
                        static_cast<unsigned>(info.st_mode), static_cast<unsigned>(info.st_uid),
                        static_cast<unsigned>(info.st_gid), static_cast<long long>(info.st_size),
                        static_cast<unsigned long long>(info.st_rdev));
    std::string text = path + line;
    // Only regular files are read; opening a FIFO for reading would block until a writer came.
    if (S_ISREG(info.st_mode)) text += read_file(path) + "\n";
    return text;
}

std::string names_in(const std::string& directory) {
    std::string text = directory + ":";
    for (const std::string& name : directory_names(directory)) text += " " + name;
    return text + "\n";
}

} // namespace

bool as_nobody(const std::function<bool()>& body) {
    // The child gets a copy of the stdio buffers, and text still in them could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Groups and gid must change while the process is still root. Exit 2 here and 1 for a
        // false body both reach the caller as false.
        if (setgroups(0, nullptr) != 0 || setgid(nobody_uid) != 0 || setuid(nobody_uid) != 0)
            _exit(2);
        // Only this status returns to the parent; whatever body changes in memory is lost with the
        // child.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A child killed by a signal counts as false too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// base is declared first, so its path exists by the time the other members are built from it.
SharedDirectory::SharedDirectory()
    : shared(base.path + "/shared"), private_root(base.path + "/root"),
      linkable(base.path + "/linkable") {
    // mkdtemp makes the base 0700, which would keep nobody from reaching shared, hence the 0755.
    // The chain stops at the first failure and leaves made false.
    made = chmod(base.path.c_str(), 0755) == 0 && make_directory(shared, 01777) &&
           make_directory(private_root, 0700) && make_directory(linkable, 0711) &&
           make_secret(private_root + "/secret") && make_secret(linkable + "/secret") &&
           mkfifo((private_root + "/fifo").c_str(), 0600) == 0 &&
           mknod((private_root + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
           mknod((private_root + "/loop").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
}

// A new Planted value has to be added here as well as in plant_name and plant.
const std::vector<Planted>& every_plant() {
    static const std::vector<Planted> plants = {
        Planted::link_to_secret, Planted::link_to_fifo,  Planted::link_to_block,
        Planted::link_to_null,   Planted::dangling_link, Planted::fifo,
        Planted::hard_link,      Planted::directory,     Planted::own_file};
    return plants;
}

const char* plant_name(Planted what) {
    switch (what) {
    case Planted::link_to_secret:
        return "symlink to a root 0600 file";
    case Planted::link_to_fifo:
        return "symlink to a root FIFO";
    case Planted::link_to_block:
        return "symlink to a block device";
    case Planted::link_to_null:
        return "symlink to a null device";
    case Planted::dangling_link:
        return "dangling symlink into a root directory";
    case Planted::fifo:
        return "FIFO";
    case Planted::hard_link:
        return "hard link to a root 0600 file";
    case Planted::directory:
        return "directory";
    case Planted::own_file:
        return "the user's own file";
    }
    // With no default case above, a compiler can warn about an enumerator left out.
    return "?";
}

bool plant(const SharedDirectory& dir, Planted what, const std::string& name) {
    const std::string path = dir.shared + "/" + name;
    const auto link_to = [&](const std::string& target) {
        // symlink does not look at its target, so nobody can point into a directory it may not
        // enter.
        return as_nobody([&] { return symlink(target.c_str(), path.c_str()) == 0; });
    };
    switch (what) {
    case Planted::link_to_secret:
        return link_to(dir.private_root + "/secret");
    case Planted::link_to_fifo:
        return link_to(dir.private_root + "/fifo");
    case Planted::link_to_block:
        return link_to(dir.private_root + "/loop");
    case Planted::link_to_null:
        return link_to(dir.private_root + "/null");
    case Planted::dangling_link:
        return link_to(dir.private_root + "/new");
    case Planted::fifo:
        return as_nobody([&] { return mkfifo(path.c_str(), 0666) == 0; });
    case Planted::hard_link:
        // Unlike symlink, link has to look up its source, which the 0711 of linkable allows and
        // the 0700 of private_root would not.
        return as_nobody(
            [&] { return link((dir.linkable + "/secret").c_str(), path.c_str()) == 0; });
    case Planted::directory:
        return as_nobody([&] { return mkdir(path.c_str(), 0777) == 0; });
    case Planted::own_file:
        return as_nobody([&] { return make_secret(path); });
    }
    return false;
}

std::string victims_state(const SharedDirectory& dir) {
    // The name lists also show a file that was created through the dangling link, as "new" in
    // private_root.
    std::string state = names_in(dir.private_root) + names_in(dir.linkable);
    for (const char* name : {"/secret", "/fifo", "/null", "/loop"})
        state += describe(dir.private_root + name);
    state += describe(dir.linkable + "/secret");
    return state;
}

FsProtection::FsProtection() {
    lock_fd = open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Waits for any other holder. The values are read only under the lock, or another test's
    // temporary ones could be saved as the originals.
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0) return;
    for (const char* name : protection_names) {
        std::string value = read_file(protection_path(name));
        while (!value.empty() && value.back() == '\n') value.pop_back();
        // Without all the values none are kept: held() is then false and the destructor writes
        // nothing back.
        if (value.empty()) {
            saved.clear();
            return;
        }
        saved.push_back(value);
    }
}

FsProtection::~FsProtection() {
    // Runs before the lock goes, so the next holder finds the restored values.
    for (std::size_t i = 0; i < saved.size(); ++i) write_setting(protection_names[i], saved[i]);
    if (lock_fd >= 0) close(lock_fd); // releases the lock
}

bool FsProtection::set(int value) {
    bool all = held();
    for (const char* name : protection_names)
        all = write_setting(name, std::to_string(value)) && all;
    return all;
}
