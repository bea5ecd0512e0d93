// The soft limit is raised for this process alone. A child would inherit
// it, and a program that picks its descriptors with select(2) breaks above
// FD_SETSIZE: anything this program comes to start must get the limit it
// was started with back. Today it starts nothing.
#include "app/scan/descriptor_limit.h"

#include <sys/resource.h>

#include <climits>

bool raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(limit.rlim_cur);
}
