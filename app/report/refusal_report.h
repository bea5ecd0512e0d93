// What a catching watch reports of refused calls, as plain records the
// formatters read: each shown row's calls this round and since the watch
// began, and the processes that failed this round without being a shown
// row. Counting them is the catcher's (app/catch/refused_calls.h), telling
// one round from the last the watch's; the words a table says of them are
// here, JSON's and Prometheus's in their own formatters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/catch/refused_calls.h"

// records

// Calls refused, by cause.
struct RefusedCalls {
    std::uint64_t by_cause[refusal_causes] = {};
};

// A shown row's refused calls.
struct ShownRefusals {
    RefusedCalls round;       // since the last round (the first: since the watch began)
    RefusedCalls since_start; // since the watch began
};

// A process refused calls this round that is not a shown row.
struct FailingProcess {
    int pid = 0;                       // in fdcensus's pid namespace
    char name[refusal_name_size] = {}; // its comm at its latest refused call
    bool exited = false;               // gone, or its pid now another process's
    RefusedCalls round;                // this round
    RefusedCalls since_start;          // since the watch began
};

constexpr std::size_t also_failing_shown = 5; // processes listed after the rows

struct RoundRefusals {
    std::vector<ShownRefusals> shown;         // one per shown row, in rank order
    std::vector<FailingProcess> also_failing; // at most also_failing_shown, most calls
                                              // this round first, equal counts by pid
};

// counts and words

std::uint64_t refused_total(const RefusedCalls& calls);
// The errno names of the causes with calls, in cause order: "EMFILE, EADDRNOTAVAIL".
std::string refused_cause_names(const RefusedCalls& calls);
// "also failing: 4242 crawler (exited), 7 calls refused (EMFILE)"
std::string also_failing_line(const FailingProcess& process);
