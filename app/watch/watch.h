// A watch: the census repeated every interval, each round printed whole as
// it is taken, with every shown row's change since the last round and since
// the process was first seen. Rounds fall on whole multiples of the interval
// after the start; a late round does not bring the ones it missed. SIGINT
// and SIGTERM (and SIGHUP with a log) end a watch after the round being
// printed; a reader of its output that went away ends it at once.
#pragma once

#include "app/census_run.h"
#include "app/census_words.h"

// Runs the rounds the options ask for (endless with rounds 0), printing each
// to standard output and its notes to standard error, and appending a sample
// row to an open console log for every round after the first. `before` is
// what the console options said (a lost log row, the --verbose line): its
// error lines go out ahead of the first round and its status is kept. The
// report returned has been printed already: it holds only the exit status,
// 0, or 1 when output or a log row was lost or a round ran out of
// descriptors. With verbose, standard error gets the scan of the first
// round and of every round that took another one. A watch whose --scan
// kernel cannot run says why before any round, status 1.
CensusReport run_watch(const CensusOptions& options, const char* proc_root, bool verbose = false,
                       CensusReport before = {});
