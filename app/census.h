// Process socket census: one pass over a /proc tree that counts, for every
// process, the descriptors whose link text names a socket, ranks the
// processes and renders the ranking as report lines. Front ends decide where
// a report goes; this module only fills it and writes it when asked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// records

constexpr std::size_t process_name_size = 64; // 63 bytes of name plus the terminator

struct ProcessRow {
    int pid = 0;                       // /proc entry name, saturated to int
    char name[process_name_size] = {}; // <pid>/comm to the first newline, "?" when none
    int sockets = 0;                   // <pid>/fd links reading "socket:[", descriptors
};

// Every process of one run that holds a socket. Program-wide and reused, so
// a run allocates only when the table grows past its largest earlier size.
struct ProcessTable {
    std::vector<ProcessRow> rows;
};

ProcessTable& process_table();

struct CensusReport {
    std::vector<std::string> out_lines; // standard output, no line terminators
    std::vector<std::string> err_lines; // standard error, no line terminators
    int exit_code = 0;                  // 0, or 2 after an option error
};

// formatting

// printf-style formatting into an 8192-byte buffer; longer output is cut at 8191 bytes.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The table header, one ranked row, and the summary sentence.
std::string census_header_line();
std::string census_row_line(const ProcessRow& row, int warn_threshold);
std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets);

// the census

// Runs the console front end and the census options on arguments (without
// the program name), then scans proc_root unless one of them answered.
CensusReport run_census(const std::vector<std::string>& arguments, const char* proc_root = "/proc");

// A descriptor directory found to hold more entries than this is read by
// several workers at once.
constexpr std::size_t shared_directory_entries = 1000;

// Scans proc_root into table (emptied first) and ranks it: most sockets
// first, equal counts by pid. An unreadable root leaves the table empty. The
// processes are shared out to `workers` threads (at most 8), or with 0 to one
// per core this process may run on, and a directory with more than
// share_above entries is read by several of them; the table is the same
// either way.
void scan_processes(const char* proc_root, ProcessTable& table, int workers = 0,
                    std::size_t share_above = shared_directory_entries);

// output

// Writes out_lines to stdout and err_lines to stderr, flushing each. False
// when standard output could not be written; *err then holds the message.
bool print_report(const CensusReport& report, std::string* err = nullptr);
// Flushes stdout; false with the message in *err when anything written to it was lost.
bool flush_standard_output(std::string* err);
