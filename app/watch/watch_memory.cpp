// One watch round is a merge of two lists sorted by (pid, start time): last
// round's holders and this round's samples. A sample found in the old list
// carries its history forward; one not found starts a history; an old entry
// not matched is gone. The new list is built in a second vector that swaps
// with the old one, so after the first rounds a watch allocates nothing.
//
// The projection reads a process's descriptor counts of up to the last
// fd_rounds_kept rounds, kept in the process's own ring, against when those
// rounds were due (whole multiples of the interval on the watch's clock): a
// history is contiguous, since a process that misses a round is dropped.
#include "app/watch/watch_memory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

namespace {

// The order of both lists: by pid, start time, then key (for groups, whose
// pid and start time are 0).
template <typename A, typename B>
bool before(const A& a, const B& b) {
    if (a.pid != b.pid) return a.pid < b.pid;
    if (a.start_time != b.start_time) return a.start_time < b.start_time;
    return std::string_view(a.key) < std::string_view(b.key);
}

template <typename A, typename B>
bool same(const A& a, const B& b) {
    return a.pid == b.pid && a.start_time == b.start_time &&
           std::string_view(a.key) == std::string_view(b.key);
}

void copy_name(char (&into)[gone_name_size], const char* name) {
    std::size_t length = strnlen(name, gone_name_size - 1);
    std::memcpy(into, name, length);
    into[length] = '\0';
}

// Keeps this round's descriptor count and projects when the limit is reached.
void note_descriptors(WatchedProcess& seen, const WatchSample& sample, const WatchMemory& memory,
                      int round, WatchChange& change) {
    seen.fds[round % fd_rounds_kept] = sample.fds;
    seen.rounds_kept = std::min(seen.rounds_kept + 1, fd_rounds_kept);
    const int oldest = (round - seen.rounds_kept + 1) % fd_rounds_kept;
    change.full_in_seconds =
        full_in_seconds(sample.fds, sample.fd_limit, seen.fds[oldest],
                        memory.due_seconds[round % fd_rounds_kept] - memory.due_seconds[oldest]);
}

WatchedProcess first_sight(const WatchSample& sample, int round) {
    WatchedProcess seen;
    seen.pid = sample.pid;
    seen.start_time = sample.start_time;
    seen.first_sockets = sample.sockets;
    seen.last_sockets = sample.sockets;
    seen.first_round = round;
    copy_name(seen.name, sample.name);
    seen.key = sample.key;
    return seen;
}

WatchChange follow(WatchedProcess& seen, const WatchSample& sample) {
    WatchChange change;
    change.seen_before = true;
    change.change = sample.sockets - seen.last_sockets;
    change.growth = sample.sockets - seen.first_sockets;
    seen.rising = change.change > 0 ? seen.rising + 1 : 0;
    change.growing = seen.rising >= rising_rounds_for_growing;
    seen.last_sockets = sample.sockets;
    copy_name(seen.name, sample.name);
    return change;
}

// Keeps the gone_lines_shown largest of the processes that are gone.
void note_gone(std::vector<GoneProcess>& gone, const WatchedProcess& old) {
    GoneProcess entry;
    entry.pid = old.pid;
    entry.sockets = old.last_sockets;
    std::memcpy(entry.name, old.name, sizeof entry.name);
    entry.key = old.key;
    auto larger = [](const GoneProcess& a, const GoneProcess& b) {
        if (a.sockets != b.sockets) return a.sockets > b.sockets;
        return a.pid != b.pid ? a.pid < b.pid : a.key < b.key;
    };
    auto at = std::upper_bound(gone.begin(), gone.end(), entry, larger);
    if (static_cast<std::size_t>(at - gone.begin()) >= gone_lines_shown) return;
    gone.insert(at, entry);
    if (gone.size() > gone_lines_shown) gone.pop_back();
}

} // namespace

void take_watch_round(WatchMemory& memory, const std::vector<WatchSample>& samples,
                      double due_seconds, std::vector<WatchChange>& changes,
                      std::vector<GoneProcess>& gone) {
    const int round = memory.round + 1;
    memory.due_seconds[round % fd_rounds_kept] = due_seconds;
    changes.assign(samples.size(), WatchChange{});
    gone.clear();
    memory.order.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) memory.order[i] = i;
    std::sort(memory.order.begin(), memory.order.end(),
              [&](std::size_t a, std::size_t b) { return before(samples[a], samples[b]); });

    std::vector<WatchedProcess>& next = memory.scratch;
    next.clear();
    std::size_t old = 0;
    for (std::size_t index : memory.order) {
        const WatchSample& sample = samples[index];
        while (old < memory.known.size() && before(memory.known[old], sample))
            note_gone(gone, memory.known[old++]);
        bool matched = old < memory.known.size() && same(memory.known[old], sample);
        if (matched) {
            next.push_back(std::move(memory.known[old++]));
            changes[index] = follow(next.back(), sample);
        } else {
            next.push_back(first_sight(sample, round));
        }
        changes[index].first_round = next.back().first_round;
        note_descriptors(next.back(), sample, memory, round, changes[index]);
    }
    while (old < memory.known.size()) note_gone(gone, memory.known[old++]);
    memory.known.swap(next);
    memory.round = round;
}

long long full_in_seconds(int fds, long long limit, int earlier, double seconds) {
    if (limit < 0) return no_full_in;
    if (fds >= limit) return 0;
    if (fds <= earlier || !(seconds > 0)) return no_full_in;
    const long double left = static_cast<long double>(limit - fds) * seconds / (fds - earlier);
    // Past LLONG_MAX seconds the limit is as good as never reached.
    return left >= static_cast<long double>(LLONG_MAX) ? LLONG_MAX
                                                       : static_cast<long long>(std::floor(left));
}

std::string change_text(const WatchChange& change) {
    return trend_text(change.seen_before, change.change);
}

std::string growth_text(const WatchChange& change) {
    return trend_text(change.seen_before, change.growth);
}

std::string watch_status_line(int round, int rounds, double interval_seconds, int growing,
                              int growing_shown) {
    if (rounds > 0)
        return string_printf("watch: round %d of %d, every %gs; %d growing, %d of them shown",
                             round, rounds, interval_seconds, growing, growing_shown);
    return string_printf("watch: round %d, every %gs; %d growing, %d of them shown", round,
                         interval_seconds, growing, growing_shown);
}

std::string watch_gone_line(const GoneProcess& gone) {
    if (!gone.key.empty())
        return string_printf("gone: %s (had %s)", terminal_safe_text(gone.key).c_str(),
                             counted(gone.sockets, "socket", "sockets").c_str());
    return string_printf("gone: %d %s (had %s)", gone.pid, terminal_safe_text(gone.name).c_str(),
                         counted(gone.sockets, "socket", "sockets").c_str());
}
