// The census words' refusals, written out once for every suite that checks
// them: a valued word whose value is refused, one missing its value, and a
// word without the word it needs, each with the one line a run prints
// before it scans anything.
#pragma once

#include <string>
#include <vector>

struct CensusWordRefusal {
    std::vector<std::string> words;
    std::string error; // the whole standard error, without its "\n"
};

const std::vector<CensusWordRefusal>& census_word_refusals();
