// Process socket census: one run takes the census words, scans, and renders
// the result as report lines. The scan fills a CensusResult
// (app/scan/census_result.h); the report is one formatter of it
// (app/report/table.h). Front ends decide where a report goes; this module
// only fills it and writes it when asked.
#pragma once

#include <string>
#include <vector>

#include "app/scan/census_result.h"

struct CensusOptions; // app/census_words.h
struct CensusScan;    // app/scan/scan_choice.h

// records

struct CensusReport {
    std::vector<std::string> out_lines; // standard output, no line terminators
    std::vector<std::string> err_lines; // standard error, no line terminators
    int exit_code = 0;                  // 0, 2 after an option error, 1 after a lost write
    bool printed = false;               // the lines went out as they came (a watch)
};

// formatting

// printf-style formatting into an 8192-byte buffer; longer output is cut at 8191 bytes.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// the census

// Runs the console front end and the census options on arguments (without
// the program name), then scans proc_root unless one of them answered.
CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root = "/proc");
// The census of the window's fields: as run_census, but the words of a
// watch are refused (status 2), since the window's census runs on its only
// thread and a watch would never hand it back, and --output must not name
// the window's event log (the common --logging) either.
CensusReport run_window_census(const std::vector<std::string>& arguments,
                               const char* proc_root = "/proc");

// What a census with these options asks of the scan.
ScanRequest census_scan_request(const CensusOptions& options);
// Scans into result with the scan that scan chooses (app/scan/scan_choice.h) and
// notes when the census began and how long the scan took. *said names the
// scan that ran and why; false when --scan kernel could not run, with the
// reason in *said.
bool take_census(const char* proc_root, const ScanRequest& request, CensusScan& scan,
                 CensusResult& result, std::string* said);
// The --verbose line on standard error for what take_census said.
std::string scan_note(const std::string& said);

// output

// Writes out_lines to stdout and err_lines to stderr, flushing each. False
// when standard output could not be written; *err then holds the message.
bool print_report(const CensusReport& report, std::string* err = nullptr);
// Flushes stdout; false with the message in *err when anything written to it was lost.
bool flush_standard_output(std::string* err);
