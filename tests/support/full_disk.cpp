#include "tests/support/full_disk.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::size_t page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t pages_for(std::size_t bytes) {
    return (bytes + page_size() - 1) / page_size();
}

// One page more than the file needs, taken by a filler file: the file can
// grow to the end of its last page and no further.
bool mount_small_tmpfs(FullDisk& disk, const std::string& contents) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::size_t size = (pages_for(contents.size()) + 1) * page_size();
    const std::string options = "size=" + std::to_string(size) + ",mode=0777";
    if (mount("tmpfs", disk.temp.path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    disk.mounted = true;
    write_file(disk.temp.path + "/filler", std::string(page_size(), 'f'));
    return true;
}

// The same room as a file size limit; SIGXFSZ is ignored so that the write
// fails with EFBIG instead of killing the writer (children inherit both).
bool limit_file_size(FullDisk& disk, const std::string& contents) {
    if (getrlimit(RLIMIT_FSIZE, &disk.saved_limit) != 0) return false;
    rlimit limit = disk.saved_limit;
    limit.rlim_cur = pages_for(contents.size()) * page_size();
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    signal(SIGXFSZ, SIG_IGN);
    disk.limited = true;
    return true;
}

} // namespace

FullDisk::~FullDisk() {
    if (mounted) umount2(temp.path.c_str(), MNT_DETACH);
    if (limited) setrlimit(RLIMIT_FSIZE, &saved_limit);
}

std::string FullDisk::reason() const {
    return std::strerror(mounted ? ENOSPC : EFBIG);
}

bool make_full_disk(FullDisk& disk, const std::string& name, const std::string& contents,
                    std::string* error) {
    disk.path = disk.temp.path + "/" + name;
    if (!mount_small_tmpfs(disk, contents) && !limit_file_size(disk, contents)) {
        *error = std::string("neither a tmpfs nor a file size limit: ") + std::strerror(errno);
        return false;
    }
    if (!contents.empty()) write_file(disk.path, contents);
    disk.free_bytes = pages_for(contents.size()) * page_size() - contents.size();
    return true;
}
