// A watch: the census repeated every interval, each round printed whole as
// it is taken, with every shown row's change since the last round and since
// the process was first seen. Rounds fall on whole multiples of the interval
// after the start; a late round does not bring the ones it missed. SIGINT
// and SIGTERM (and SIGHUP with a log) end a watch after the round being
// printed; a reader of its output that went away ends it at once. With
// --catch the watch loads the refusal count program once, before its first
// round, shows each round's refused calls, and removes the program when it
// ends, whichever way it ends. The watch
// takes each round's census itself (app/scan/take_census.h) and is handed
// what to scan and print as plain records, so it never calls back into the
// run that started it.
#pragma once

#include "app/report/census_report.h"
#include "app/report/report_request.h"
#include "app/scan/census_result.h"
#include "app/scan/scan_choice.h"

// A census repeated faster than this would mostly measure itself.
constexpr double shortest_watch_seconds = 0.1;
// Between the rounds of a watch asked for with --rounds alone.
constexpr double default_watch_seconds = 1.0;

struct WatchRequest {
    ReportRequest report;                            // what each round prints
    ScanRequest scan;                                // what each round asks of the scan
    ScanMode scan_mode = ScanMode::automatic;        // which scan
    double interval_seconds = default_watch_seconds; // between rounds
    int rounds = 0;                                  // rounds to take; 0 for endless
};

// Runs the rounds the request asks for, printing each to standard output
// and its notes to standard error, and appending a sample row to an open
// console log for every round after the first. `before` is what the
// console options said (a lost log row, the --verbose line): its error
// lines go out ahead of the first round and its status is kept. The report
// returned has been printed already: it holds only the exit status, 0, or 1
// when output or a log row was lost or a round ran out of descriptors. With
// verbose, standard error gets the scan of the first round and of every
// round that took another one, and with --catch the hooks it counts on. A
// watch whose --scan kernel cannot run, or whose --catch cannot load its
// program, says why before any round, status 1.
CensusReport run_watch(const WatchRequest& request, const char* proc_root, bool verbose = false,
                       CensusReport before = {});
