// The scans' worker threads: a few short-lived threads, the caller among
// them, that share one piece of work and are all joined before it returns.
// What they share and how they split it is the caller's.
#pragma once

#include <functional>

constexpr int max_scan_workers = 8;
constexpr int max_descriptors_per_worker = 4;

// How many of `wanted` workers the descriptors left to this process allow,
// when each holds `each` (at most max_descriptors_per_worker) at once: fd is
// duplicated until the limit refuses a copy, and the copies are closed
// again. At least 1: with nothing to spare, the one worker that runs finds
// out and says so.
int workers_within_descriptors(int fd, int wanted, int each = 1);

// Runs work(index) on `workers` threads at once (index 0 the caller's own,
// at most max_scan_workers), and returns once every one has returned. A
// thread that cannot be started runs nothing: missing(index) is called in
// its place, at once, so that its share can go to the others.
void run_scan_workers(int workers, const std::function<void(int)>& work,
                      const std::function<void(int)>& missing = {});
