// What a kernel scan did not count: the processes a /proc listing shows
// with descriptors that the scan never met, in either of its forms. The
// scan counts every table the kernel shows it, but a process can be hidden
// from it (and, on some hosts, from /proc's descriptor links too), and the
// walk of every task passes by a process whose leader exits after the walk
// went past its other threads, when their ids wrapped below the leader's.
// Such a process is counted as unreadable, as the /proc walk counts a
// process whose descriptors are refused, so that the kernel scan never
// claims a census it did not take. Listing the processes before the scan
// leaves out those started during it, and their start times those that
// took a listed pid over since; the caller collects the ids the scan met,
// in any order and from any number of workers.
#pragma once

#include <vector>

// The ids of the process entries of the /proc directory open at root_fd
// (names that start with a digit other than 0), into pids (emptied first).
// false when the directory could not be read for lack of descriptors.
bool list_process_ids(int root_fd, std::vector<int>& pids);
// Now, in the clock ticks since boot that a stat's start time counts.
unsigned long long boot_clock_ticks();

struct UnmetProcesses {
    int uncounted = 0;          // listed, never met, and showing or refusing descriptors
    std::vector<int> pids;      // those processes, for a caller that filters them
    bool no_descriptor = false; // one could not be looked at for lack of descriptors
};

// Of the listed processes those not among met (both are sorted here) that
// have a table: their stat shows no kernel thread, and their descriptor
// directory lists a descriptor or is refused; once the leader has exited,
// that of one of their other threads does. One that has gone since, has
// exited altogether, or lists nothing, held nothing to count.
// listed_at is when the listing began (boot_clock_ticks): a process started
// later under a listed pid, which took it over since, is not counted.
UnmetProcesses count_unmet_processes(int root_fd, std::vector<int>& listed,
                                     unsigned long long listed_at, std::vector<int>& met);
