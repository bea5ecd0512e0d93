// A child that the kernel refuses descriptors and that is gone before the
// test looks: what shows that a count of refused calls outlives the process
// it names.
#pragma once

#include <sys/types.h>

// Forks a child named name that lowers its RLIMIT_NOFILE to 0, is refused
// `calls` sockets with EMFILE and exits, and reaps it: its pid, or -1 when
// it was not refused each time.
pid_t refused_and_gone(const char* name, int calls);
