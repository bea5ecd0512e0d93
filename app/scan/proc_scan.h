// The census scan over a /proc tree: every process's descriptor links are
// read relative to one open directory, the socket links counted, and the
// processes that hold any ranked into a CensusResult. The result says
// nothing of /proc; the texts this scan reads are parsed by the functions
// below, which take the text and nothing else.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/scan/census_result.h"

// the scan

// A descriptor directory found to hold more entries than this is read by
// several workers at once.
constexpr std::size_t shared_directory_entries = 1000;

// Scans proc_root into result (emptied first) and ranks it: most sockets
// first, equal counts by pid. An unreadable root leaves the result empty.
// The processes are shared out to `workers` threads (at most 8), or with 0
// to one per core this process may run on, but never to more than there
// are descriptors left to open, and a directory with more than share_above
// entries is read by several of them; the result is the same either way.
// A file or directory that could not be opened for lack of descriptors
// sets result.out_of_descriptors. Fills neither time nor scan_seconds.
void scan_processes(const char* proc_root, const ScanRequest& request, CensusResult& result,
                    int workers = 0, std::size_t share_above = shared_directory_entries);
// The workers scan_processes starts when given 0: one per processor this
// process may run on, at most 8.
int automatic_scan_workers();

// per-process files, relative to an open /proc directory

// How reading one per-process file went.
enum class ProcessFileRead {
    read,
    unreadable,    // missing, refused or unparsable: the process vanished, or is not ours
    no_descriptor, // this process had no descriptor left to open it (EMFILE, ENFILE)
};

// <pid>/comm whole, without its final newline, cut to the name field; "?"
// when there is none.
ProcessFileRead read_process_name(int root_fd, int pid, char (&name)[process_name_size]);
// Sets fd_limit of the first `shown` rows from their <pid>/limits files
// (no_fd_limit where unlimited or unreadable); no_descriptor when one of
// them could not be opened for lack of descriptors.
ProcessFileRead read_fd_limits(int root_fd, std::vector<ProcessRow>& rows, std::size_t shown);

// /proc texts

// The soft "Max open files" value of a /proc/PID/limits text: true with
// no_fd_limit for "unlimited", false when the line is missing or unreadable.
bool parse_limits_open_files(std::string_view limits_text, long long& soft_limit);
// The start time of a process, field 22 of its stat file (stat_path, as
// "1234/stat", relative to dir_fd), read after the name's closing
// parenthesis so that a name holding ") " cannot shift the fields.
ProcessFileRead read_process_start_time(int dir_fd, const char* stat_path,
                                        unsigned long long& start_time);
