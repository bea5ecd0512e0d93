// The sampler loop's timing rules as plain arithmetic, free of clocks and
// threads, so that every rule can be checked case by case: the schedule of
// samples, how long to sleep, and the saturating deadlines behind the poll.
#pragma once

#include <time.h>

// Seconds between two monotonic readings, to the nanosecond (how long a
// census took), and in whole milliseconds (what the schedules count).
double seconds_between(const timespec& t0, const timespec& now);
double elapsed_seconds(const timespec& t0, const timespec& now);
// The spacing actually used between samples: at least minimum_sample_spacing.
double sample_spacing(double interval_seconds);
// After a sample at `elapsed`: the next due moment, keeping the schedule of
// whole intervals after the start unless a whole interval was missed.
double next_due_after_sample(double next_due, double elapsed, double spacing);
// How long to sleep before the loop looks again; <= 0 means at once.
// waiting_for_frame: the settle delay is over but no settled frame is shown yet.
double sampler_wait_seconds(double elapsed, double next_due, bool logging, bool screenshot,
                            bool waiting_for_frame);
// now + wait, saturating at the largest representable moment.
timespec sleep_deadline(const timespec& now, double wait);
double seconds_until(const timespec& deadline, const timespec& now);
// The poll time-out for `remaining` seconds, one millisecond past the deadline.
int poll_timeout_ms(double remaining);
