// The sampler's timing arithmetic, kept apart from clocks and threads so the
// schedule can be checked case by case.
#include <climits>
#include <cstdint>
#include <limits>

#include "shell/sampler.h"
#include "shell/sampler_schedule.h"

namespace {

constexpr long nanoseconds_per_second = 1000000000L;
// Beyond this a wait is "forever": its whole seconds could not be added to a
// clock reading without overflowing time_t.
constexpr double longest_representable_wait = 4.0e18;
static_assert(longest_representable_wait < double(std::numeric_limits<time_t>::max()));
// The longest wait poll can take in one call, in whole seconds.
constexpr double longest_poll_seconds = 2147483.0;

int64_t nanoseconds_between(const timespec& t0, const timespec& now) {
    return int64_t(now.tv_sec - t0.tv_sec) * nanoseconds_per_second + (now.tv_nsec - t0.tv_nsec);
}

} // namespace

double seconds_between(const timespec& t0, const timespec& now) {
    return static_cast<double>(nanoseconds_between(t0, now)) / double(nanoseconds_per_second);
}

double elapsed_seconds(const timespec& t0, const timespec& now) {
    const int64_t whole_milliseconds =
        nanoseconds_between(t0, now) / 1000000; // truncated on purpose
    return static_cast<double>(whole_milliseconds) / 1000.0;
}

double sample_spacing(double interval_seconds) {
    // Written so that NaN, too, falls back to the minimum.
    return interval_seconds >= minimum_sample_spacing ? interval_seconds : minimum_sample_spacing;
}

double next_due_after_sample(double next_due, double elapsed, double spacing) {
    const double next = next_due + spacing;
    // Fallen behind by a whole interval or more: drop the missed samples
    // rather than writing them in a burst.
    if (elapsed >= next) return elapsed + spacing;
    return next;
}

double sampler_wait_seconds(double elapsed, double next_due, bool logging, bool screenshot,
                            bool waiting_for_frame) {
    if (!screenshot) return next_due - elapsed;
    double target = waiting_for_frame ? elapsed + settle_check_seconds : settle_delay_seconds;
    if (logging && next_due < target) target = next_due;
    return target - elapsed;
}

timespec sleep_deadline(const timespec& now, double wait) {
    const timespec forever{std::numeric_limits<time_t>::max(), nanoseconds_per_second - 1};
    if (!(wait < longest_representable_wait)) return forever;
    if (wait <= 0) return now;
    const time_t whole = time_t(wait);
    if (whole > std::numeric_limits<time_t>::max() - 1 - now.tv_sec) return forever;
    timespec deadline{now.tv_sec + whole,
                      now.tv_nsec + long((wait - double(whole)) * double(nanoseconds_per_second))};
    if (deadline.tv_nsec > nanoseconds_per_second - 1) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= nanoseconds_per_second;
    }
    return deadline;
}

double seconds_until(const timespec& deadline, const timespec& now) {
    return double(deadline.tv_sec - now.tv_sec) +
           double(deadline.tv_nsec - now.tv_nsec) / double(nanoseconds_per_second);
}

int poll_timeout_ms(double remaining) {
    if (remaining > longest_poll_seconds) return INT_MAX;
    return int(remaining * 1000.0) + 1;
}
