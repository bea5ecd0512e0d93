/*
 * Loops over write, shrinking a view of the unwritten bytes until none remain.
 */
#include "shell/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t wrote = write(fd, data.data(), data.size());
        if (wrote < 0 && errno == EINTR) continue;
        // A zero result leaves data unshrunk, so retrying it could loop forever.
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}
