// The temporary file is named ".<name>.<random>" in the target's own
// directory: the rename must not cross file systems, and a collector that
// reads "*.prom" or skips dot files never picks up a file still being written.
#include "shell/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "shell/write_all.h"

namespace {

constexpr int create_attempts = 16;
// Room for the dot, the random part and its separator within NAME_MAX.
constexpr std::size_t kept_name_bytes = 200;

// Devices and FIFOs take the bytes as they come; there is nothing to replace.
int write_in_place(const std::string& path, std::string_view data) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = write_all(fd, data);
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

// The path a rename has to replace: the file a symlink names, or path itself.
std::string final_target(const std::string& path) {
    struct stat link_status {};
    if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : path;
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

// Creates the hidden temporary file beside target; the fd, or -1 with errno set.
int create_temporary(const std::string& target, std::string& temporary) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        temporary = directory + "." + name.substr(0, kept_name_bytes) + "." + random_suffix();
        const int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Makes the rename itself durable. The new file is already in place when
// this runs, so a failure here changes nothing a reader would see.
void sync_directory_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd); // best effort, see above
    close(fd);
}

int write_beside_and_rename(const std::string& target, std::string_view data) {
    std::string temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0) return errno;
    int error = write_all(fd, data);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    sync_directory_of(target);
    return 0;
}

} // namespace

int replace_file_whole(const std::string& path, std::string_view data) {
    if (path.empty()) return ENOENT;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return EISDIR;
        if (!S_ISREG(status.st_mode)) return write_in_place(path, data);
    }
    return write_beside_and_rename(final_target(path), data);
}
