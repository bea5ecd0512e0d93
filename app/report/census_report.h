// A census report: the lines one run prints on each standard stream and its
// exit status, filled the same way whatever started the run (console,
// logic command, window button), so that every front end shows the same
// text. Where the lines go is the front end's business; writing them to the
// standard streams, with every lost write noticed, is here.
#pragma once

#include <string>
#include <vector>

struct CensusReport {
    std::vector<std::string> out_lines; // standard output, no line terminators
    std::vector<std::string> err_lines; // standard error, no line terminators
    int exit_code = 0;                  // 0, 2 after an option error, 1 after a lost write
    bool printed = false;               // the lines went out as they came (a watch)
};

// An option error: line on err_lines and exit code 2. The caller returns
// what its own convention says a refused run is.
void refuse_run(CensusReport& report, std::string line);

// Writes out_lines to stdout and err_lines to stderr, flushing each. False
// when standard output could not be written; *err then holds the message.
bool print_report(const CensusReport& report, std::string* err = nullptr);
// Flushes stdout; false with the message in *err when anything written to it was lost.
bool flush_standard_output(std::string* err);
