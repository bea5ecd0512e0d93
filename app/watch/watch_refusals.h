// What a catching watch remembers between rounds: the catcher's counts at
// the last round, so that a round's refused calls are the difference of two
// cumulative reads. A process is known by pid and start time together, as
// the watch memory knows it, so a pid used again by a later process counts
// afresh, and a failing process that is not a shown row is told gone by
// the same two. Loading the catcher and reading it are the caller's
// (app/catch/refused_calls.h); the words said of a round are the report's
// (app/report/refusal_report.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/catch/refused_calls.h"
#include "app/report/refusal_report.h"
#include "app/scan/census_result.h"

struct RefusalMemory {
    RefusalCounts now;                // this round's read, filled by the caller
    RefusalCounts last;               // the last round's; empty before the first
    std::vector<RefusedCalls> round;  // this round's calls of each entry of now
    std::vector<char> shown;          // whether that entry is a shown row's
    std::vector<std::size_t> failing; // entries refused this round that are not
};

// Takes one round from memory.now and keeps it as the last: refusals.shown
// answers for the first `shown` rows of result, each found by pid and start
// time (zeros for a row the catcher has no entry of); also_failing lists the
// other processes refused calls this round, as refusal_report.h orders
// them, each told gone unless proc_root holds its pid with its start time.
void take_refusal_round(RefusalMemory& memory, const CensusResult& result, std::size_t shown,
                        const char* proc_root, RoundRefusals& refusals);

// The catcher's start of a process (ns since boot) in the clock ticks of
// /proc/PID/stat's start time, which the kernel rounds down the same way.
unsigned long long start_ticks_of(std::uint64_t start_ns);
