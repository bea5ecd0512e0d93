// One open is three steps on one directory descriptor: fstatat the name
// without following it and decide by the rules, openat with O_NOFOLLOW
// (unless the name is a symlink the rules allow), then fstat the descriptor
// and make sure it is what was decided on. When the name changed between the
// steps (another process made, removed or swapped it) the steps run again,
// a few times, on what is there then.
#include "shell/path_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int open_attempts = 4;

// What an open would meet at the name.
struct Finding {
    bool named = false;  // the name is there (a dangling symlink counts)
    bool exists = false; // ... and so is what an open would reach through it
    bool follow = false; // it is a symlink the rules allow following
    struct stat info {}; // what an open would reach, when it exists
};

bool is_shared(const struct stat& directory) {
    return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

// The caller's or the directory owner's: nothing another user planted.
bool trusted_owner(uid_t owner, const struct stat& directory) {
    return owner == geteuid() || owner == directory.st_uid;
}

bool writes(const PathOpen& how) {
    return (how.flags & O_ACCMODE) != O_RDONLY;
}

int kind_refusal(const struct stat& info, const PathOpen& how) {
    const mode_t type = info.st_mode & S_IFMT;
    if (how.kind == PathKind::regular_file) return type == S_IFREG ? 0 : refused_not_regular;
    if (how.kind == PathKind::regular_or_device)
        return type == S_IFREG || type == S_IFCHR ? 0 : refused_not_regular;
    if (type == S_IFCHR || type == S_IFIFO || type == S_IFSOCK) return 0;
    if (type == S_IFDIR) return EISDIR;
    if (type == S_IFBLK) return refused_not_regular;
    // A regular file where the caller saw a stream: it changed meanwhile.
    return EAGAIN;
}

// A second name may be a link to a file its owner never meant to be
// written by this caller: in a shared directory anyone can make one (with
// fs.protected_hardlinks off), and elsewhere the file's owner must be the
// caller.
int link_refusal(const struct stat& info, bool shared, const PathOpen& how) {
    if (S_ISDIR(info.st_mode) || info.st_nlink <= 1) return 0;
    if (shared) return refused_not_owned;
    return S_ISREG(info.st_mode) && writes(how) && info.st_uid != geteuid() ? refused_not_owned : 0;
}

// Decides on the name in directory; 0 when an open may go ahead.
int inspect(int directory, const struct stat& place, const std::string& name, const PathOpen& how,
            Finding& found) {
    found = {};
    if (name.empty()) return EISDIR;
    if (fstatat(directory, name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    found.named = true;
    const bool shared = is_shared(place);
    if (shared && !trusted_owner(found.info.st_uid, place)) return refused_not_owned;
    if (S_ISLNK(found.info.st_mode)) {
        if (!how.follow_links) return ELOOP;
        found.follow = true;
        // A dangling link is left to the open: with O_CREAT it makes the
        // file the link's trusted owner named.
        if (fstatat(directory, name.c_str(), &found.info, 0) != 0)
            return errno == ENOENT ? 0 : errno;
    }
    found.exists = true;
    if (const int refusal = link_refusal(found.info, shared && !found.follow, how)) return refusal;
    return kind_refusal(found.info, how);
}

int open_flags(const PathOpen& how, const Finding& found) {
    int flags = (how.flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!found.follow) flags |= O_NOFOLLOW;
    if (!found.exists && (how.flags & O_CREAT) != 0)
        flags |= found.follow ? O_CREAT : O_CREAT | O_EXCL;
    return flags;
}

// True when a failed openat only says the name changed since it was looked at.
bool changed_since_inspected(int error, const Finding& found) {
    if (error == EEXIST) return !found.exists;
    if (error == ENOENT) return found.exists;
    return error == ELOOP && !found.follow;
}

// Checks the descriptor against what was decided on; 0, EAGAIN when it is
// something else, or a refusal.
int check_opened(int fd, const Finding& found, bool shared, const PathOpen& how,
                 struct stat& info) {
    if (fstat(fd, &info) != 0) return errno;
    if (found.exists && (info.st_dev != found.info.st_dev || info.st_ino != found.info.st_ino))
        return EAGAIN;
    if (const int refusal = link_refusal(info, shared && !found.follow, how)) return refusal;
    return kind_refusal(info, how);
}

// After the checks: blocking writes from here on, and the truncation asked for.
int finish_open(int fd, const PathOpen& how) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    if (how.truncate && ftruncate(fd, 0) != 0) return errno;
    return 0;
}

// One round of the three steps; false when the name changed and the round
// must be repeated.
bool open_once(int directory, const struct stat& place, const std::string& name,
               const PathOpen& how, OpenedPath& opened) {
    Finding found;
    opened.error = inspect(directory, place, name, how, found);
    opened.existed = found.named;
    if (opened.error != 0) return true;
    const int fd = openat(directory, name.c_str(), open_flags(how, found), how.create_mode);
    if (fd < 0) {
        opened.error = errno;
        return !changed_since_inspected(opened.error, found);
    }
    opened.error = check_opened(fd, found, is_shared(place), how, opened.info);
    if (opened.error == 0) opened.error = finish_open(fd, how);
    if (opened.error == 0) {
        opened.fd = fd;
        return true;
    }
    close(fd);
    return opened.error != EAGAIN;
}

} // namespace

void split_path(const std::string& path, std::string& directory, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int open_directory_of(const std::string& path, int flags, std::string& name) {
    std::string directory;
    split_path(path, directory, name);
    return open(directory.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
}

OpenedPath open_path_checked(const std::string& path, const PathOpen& how) {
    OpenedPath opened;
    std::string name;
    const int directory = path.empty() ? -1 : open_directory_of(path, O_PATH, name);
    if (directory < 0) {
        opened.error = path.empty() ? ENOENT : errno;
        return opened;
    }
    struct stat place {};
    if (fstat(directory, &place) != 0) {
        opened.error = errno;
    } else {
        for (int attempt = 0; attempt < open_attempts; ++attempt)
            if (open_once(directory, place, name, how, opened)) break;
    }
    close(directory);
    return opened;
}

int path_open_refusal(const std::string& path, const PathOpen& how) {
    std::string name;
    const int directory = path.empty() ? -1 : open_directory_of(path, O_PATH, name);
    if (directory < 0) return 0;
    struct stat place {};
    Finding found;
    const int error =
        fstat(directory, &place) == 0 ? inspect(directory, place, name, how, found) : 0;
    close(directory);
    return error < 0 ? error : 0;
}

std::string path_open_reason(int error) {
    if (error == refused_not_owned) return "not owned by you in a shared directory";
    if (error == refused_not_regular) return "not a regular file";
    return std::strerror(error);
}
