// What a watch remembers between rounds: for every process that held
// sockets in the last round, its count then, its count when first seen and
// how many rounds in a row it rose. A process is known by pid and start time
// together, so a pid reused by a new process starts afresh. A watch of
// groups follows each group by its key instead, with pid and start time 0. Memory is only
// kept for processes that hold sockets: one that is gone is reported once
// and dropped, so a watch over any number of rounds stays the same size as
// the host's set of socket holders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// one round's input

struct WatchSample {
    int pid = 0;
    unsigned long long start_time = 0; // clock ticks after boot, field 22 of /proc/PID/stat
    int sockets = 0;
    const char* name = "";     // kept only for the gone list
    std::string_view key = {}; // a group's key; empty for a process
};

// what became of each sample

constexpr int rising_rounds_for_growing = 3;

struct WatchChange {
    bool seen_before = false; // held sockets in the previous round
    int change = 0;           // sockets minus the previous round's, when seen_before
    int growth = 0;           // sockets minus the first round's, when seen_before
    bool growing = false;     // rose in each of the last rising_rounds_for_growing rounds
};

constexpr std::size_t gone_name_size = 64;
constexpr std::size_t gone_lines_shown = 5;

struct GoneProcess {
    int pid = 0;
    char name[gone_name_size] = {};
    int sockets = 0; // in the last round it was seen
    std::string key; // a group's key; empty for a process
};

struct WatchedProcess {
    int pid = 0;
    unsigned long long start_time = 0;
    int first_sockets = 0;
    int last_sockets = 0;
    int rising = 0; // rounds in a row whose count rose
    char name[gone_name_size] = {};
    std::string key; // a group's key; empty for a process
};

struct WatchMemory {
    int round = 0;                       // rounds taken so far
    std::vector<WatchedProcess> known;   // last round's holders, by pid then start time
    std::vector<WatchedProcess> scratch; // the next round's list, built beside the old one
    std::vector<std::size_t> order;      // samples by pid then start time
};

// Takes one round: samples are every process holding sockets now, in any
// order. changes[i] answers for samples[i]; gone lists the processes that
// held sockets last round and hold none now, at most gone_lines_shown of
// them, most sockets first (equal counts by pid).
void take_watch_round(WatchMemory& memory, const std::vector<WatchSample>& samples,
                      std::vector<WatchChange>& changes, std::vector<GoneProcess>& gone);

// text

// "+N", "-N" or "0"; "new" for a process not seen in the previous round.
std::string change_text(const WatchChange& change);
std::string growth_text(const WatchChange& change);

// "watch: round 3 of 5, every 0.2s; 1 shown processes growing" (rounds 0:
// endless); "... shown groups growing" in a watch of groups.
std::string watch_status_line(int round, int rounds, double interval_seconds, int growing_shown,
                              bool groups = false);
// "gone: 4242 crawler (had 60 sockets)"; for a group "gone: nginx.service (had 60 sockets)".
std::string watch_gone_line(const GoneProcess& gone);
