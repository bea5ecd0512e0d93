// Closing a descriptor that may not be open: the one helper every reader of
// /proc, netlink and the logs closes its descriptors with, on every path.
#pragma once

#include <unistd.h>

// Closes fd when it is open and leaves it at -1, so that a second call, or
// one on a path that never opened it, does nothing. The descriptors closed
// this way were only read from, or their writes were checked already:
// close has nothing left to report.
inline void close_fd(int& fd) {
    if (fd >= 0) (void)close(fd);
    fd = -1;
}
