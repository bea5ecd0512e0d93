/*
 * Holds a fixed table that pairs command words with the exact error line expected for them.
 */
#include "tests/support/census_word_refusals.h"

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<CensusWordRefusal>& census_word_refusals() {
    // Rows with a refused value come first, and their error quotes the value unchanged, blanks
    // included, as for 'auto '. A word that takes a value swallows whatever follows it, so --scan
    // --top complains about the value '--top'. When such a word stands last, with nothing to take,
    // it is reported as an unknown option instead. The closing rows pin down --catch without
    // --watch; in the very last one a bad --rounds value is reported ahead of the missing --watch.
    static const std::vector<CensusWordRefusal> refusals = {
        {{"--watch", "abc"}, "fdcensus: invalid --watch 'abc' (want seconds > 0)"},
        {{"--watch", ""}, "fdcensus: invalid --watch '' (want seconds > 0)"},
        {{"--watch", "2s"}, "fdcensus: invalid --watch '2s' (want seconds > 0)"},
        {{"--watch", "nan"}, "fdcensus: invalid --watch 'nan' (want seconds > 0)"},
        {{"--watch", "inf"}, "fdcensus: invalid --watch 'inf' (want seconds > 0)"},
        {{"--watch", "0"}, "fdcensus: invalid --watch '0' (want seconds > 0)"},
        {{"--watch", "-1"}, "fdcensus: invalid --watch '-1' (want seconds > 0)"},
        {{"--rounds", "0"}, "fdcensus: invalid --rounds '0' (want a whole number >= 1)"},
        {{"--rounds", "-2"}, "fdcensus: invalid --rounds '-2' (want a whole number >= 1)"},
        {{"--rounds", "1.5"}, "fdcensus: invalid --rounds '1.5' (want a whole number >= 1)"},
        {{"--rounds", "x"}, "fdcensus: invalid --rounds 'x' (want a whole number >= 1)"},
        {{"--rounds", "99999999999"},
         "fdcensus: invalid --rounds '99999999999' (want a whole number >= 1)"},
        {{"--scan", "bpf"}, "fdcensus: invalid --scan 'bpf' (want auto, proc or kernel)"},
        {{"--scan", ""}, "fdcensus: invalid --scan '' (want auto, proc or kernel)"},
        {{"--scan", "Kernel"}, "fdcensus: invalid --scan 'Kernel' (want auto, proc or kernel)"},
        {{"--scan", "auto "}, "fdcensus: invalid --scan 'auto ' (want auto, proc or kernel)"},
        {{"--scan", "--top"}, "fdcensus: invalid --scan '--top' (want auto, proc or kernel)"},
        {{"--top", "3", "--watch"}, "fdcensus: unknown option --watch"},
        {{"--rounds"}, "fdcensus: unknown option --rounds"},
        {{"--top", "3", "--scan"}, "fdcensus: unknown option --scan"},
        {{"--catch"}, "fdcensus: --catch needs --watch"},
        {{"--json", "--catch", "--top", "3"}, "fdcensus: --catch needs --watch"},
        {{"--catch", "--rounds", "0"}, "fdcensus: invalid --rounds '0' (want a whole number >= 1)"},
    };
    return refusals;
}
