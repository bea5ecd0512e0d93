// The temporary file is named ".<name>.<random>" in the target's own
// directory, the directory as given: the rename must not cross file
// systems, and a collector that reads "*.prom" or skips dot files never
// picks up a file still being written. Both the temporary file and the
// rename work relative to one descriptor of that directory.
#include "shell/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "shell/path_open.h"
#include "shell/write_all.h"

namespace {

constexpr int create_attempts = 16;
// Room for the dot, the random part and its separator within NAME_MAX.
constexpr std::size_t kept_name_bytes = 200;

// Devices and FIFOs take the bytes as they come; there is nothing to replace.
int write_in_place(const std::string& path, std::string_view data) {
    PathOpen how;
    how.flags = O_WRONLY;
    how.kind = PathKind::stream;
    how.follow_links = false;
    const OpenedPath opened = open_path_checked(path, how);
    if (opened.fd < 0) return opened.error;
    int error = write_all(opened.fd, data);
    if (close(opened.fd) != 0 && error == 0) error = errno;
    return error;
}

std::string random_suffix() {
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
        bits = static_cast<unsigned long long>(getpid()) * 2654435761ULL ^
               static_cast<unsigned long long>(time(nullptr));
    char text[24];
    (void)std::snprintf(text, sizeof text, "%012llx", bits & 0xffffffffffffULL); // always fits
    return text;
}

// Creates the hidden temporary file for name in directory; the fd, or -1
// with errno set.
int create_temporary(int directory, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        temporary = "." + name.substr(0, kept_name_bytes) + "." + random_suffix();
        const int fd =
            openat(directory, temporary.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whoever could read the old report can read the new one, and nobody else.
// Only the permission bits go over: never set-user-ID, set-group-ID or sticky.
int keep_access(int fd, const struct stat& old) {
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    return fchmod(fd, old.st_mode & 0777) == 0 ? 0 : errno;
}

// Writes, syncs and renames over name; old is the regular file there, if any.
int write_and_rename(int directory, const std::string& name, std::string_view data,
                     const struct stat* old) {
    std::string temporary;
    const int fd = create_temporary(directory, name, temporary);
    if (fd < 0) return errno;
    int error = old != nullptr ? keep_access(fd, *old) : 0;
    if (error == 0) error = write_all(fd, data);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && renameat(directory, temporary.c_str(), directory, name.c_str()) != 0)
        error = errno;
    if (error != 0) unlinkat(directory, temporary.c_str(), 0);
    return error;
}

int write_beside_and_rename(const std::string& path, std::string_view data,
                            const struct stat* old) {
    std::string name;
    // Readable, so that the rename can be synced; a directory the caller may
    // write but not read still takes the file, unsynced.
    int directory = open_directory_of(path, O_RDONLY, name);
    if (directory < 0 && errno == EACCES) directory = open_directory_of(path, O_PATH, name);
    if (directory < 0) return errno;
    const int error = name.empty() ? EISDIR : write_and_rename(directory, name, data, old);
    // Makes the rename itself durable. The new file is already in place, so
    // a failure here changes nothing a reader would see.
    if (error == 0) (void)fsync(directory);
    close(directory);
    return error;
}

} // namespace

int standard_stream_of(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    return -1;
}

int replace_file_whole(const std::string& path, std::string_view data) {
    if (path.empty()) return ENOENT;
    if (const int stream = standard_stream_of(path); stream >= 0) return write_all(stream, data);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? write_beside_and_rename(path, data, nullptr) : errno;
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        return write_beside_and_rename(path, data, &status);
    case S_IFLNK:
        return write_beside_and_rename(path, data, nullptr);
    case S_IFDIR:
        return EISDIR;
    case S_IFBLK:
        return refused_not_regular;
    default:
        return write_in_place(path, data);
    }
}
