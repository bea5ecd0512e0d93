// Opening a path that someone else may control. In a shared directory (one
// that is world-writable and sticky, like /tmp) any user can put a symlink,
// a FIFO, a hard link or a file of their own under the name a root run is
// about to open; the rules here refuse what such a user could have planted,
// whatever the kernel's fs.protected_* settings say. The directory is opened
// once and the rest is done relative to it, and the file opened is checked
// to be the one that was looked at, so nothing can be swapped in between.
#pragma once

#include <sys/stat.h>

#include <string>

// refusals, beside the errno values of a failed open

constexpr int refused_not_owned = -1;   // "not owned by you in a shared directory"
constexpr int refused_not_regular = -2; // "not a regular file"

// what the caller will open

enum class PathKind {
    regular_file,      // anything else is refused_not_regular
    regular_or_device, // ... or a character device (a terminal, /dev/null), used in place
    stream,            // a character device, FIFO or socket, written in place
};

struct PathOpen {
    int flags = 0;                          // O_RDONLY or O_WRONLY, O_APPEND and O_CREAT as wanted
    PathKind kind = PathKind::regular_file; // what may be found there
    bool truncate = false;                  // emptied once every check has passed
    bool follow_links = true;               // a symlink the rules allow is followed, else ELOOP
    mode_t create_mode = 0666;              // a new file's mode, less the umask
};

struct OpenedPath {
    int fd = -1;          // blocking and close-on-exec; -1 on failure
    int error = 0;        // on failure: the errno, or one of the refusals above
    bool existed = false; // something was at the path when it was looked at
    struct stat info {};  // the opened file's own metadata
};

// The rules, in a shared directory: a symlink at the final component is
// followed only when the caller (effective uid) or the directory's owner
// owns it, anything else there is opened only when one of them owns it,
// and a file with more than one link is refused, since root owns the very
// files that would be linked to. Anywhere, a regular file with more than one
// link is not opened for writing unless the caller owns it. Missing files
// are created only with O_CREAT, and exclusively, unless a symlink the
// rules allow names them. Every open is non-blocking (a FIFO never waits for
// its other end) and never makes a terminal the controlling one.
OpenedPath open_path_checked(const std::string& path, const PathOpen& how);
// The refusal open_path_checked would give for what is at path now, or 0
// when it might succeed; a missing file or directory is no refusal. Opens
// nothing but the directory.
int path_open_refusal(const std::string& path, const PathOpen& how);
// The system's text for an errno, or the refusal's own.
std::string path_open_reason(int error);

// the directory of a path

// The directory part of path as given ("." when there is none, "/" for a
// name in the root) and the final component, empty when path ends in "/".
void split_path(const std::string& path, std::string& directory, std::string& name);
// Opens the directory part of path with flags (O_PATH or O_RDONLY;
// O_DIRECTORY and O_CLOEXEC are added) and sets name to the final
// component. The descriptor, or -1 with errno set.
int open_directory_of(const std::string& path, int flags, std::string& name);
