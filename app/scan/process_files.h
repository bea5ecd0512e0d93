// The per-process files both scans read for the rows they keep: the name
// (<pid>/comm), the start time (<pid>/stat) and the soft descriptor limit
// (prlimit where permitted, else <pid>/limits), each opened relative to an
// open /proc directory and parsed by app/scan/proc_texts.h. A process that vanished, or is not ours
// to read, leaves its field at the value that says so; a lack of
// descriptors is told apart, since then the census is incomplete.
#pragma once

#include "app/scan/census_result.h"

// How reading one per-process file went.
enum class ProcessFileRead {
    read,
    unreadable,    // missing, refused or unparsable: the process vanished, or is not ours
    no_descriptor, // this process had no descriptor left to open it (EMFILE, ENFILE)
};

// The errors of an open that failed for this process's lack of descriptors,
// not for anything about the file.
bool out_of_descriptors(int error);

// <pid>/comm whole, without its final newline, cut to the name field; "?"
// when there is none.
ProcessFileRead read_process_name(int root_fd, int pid, char (&name)[process_name_size]);
// True when the /proc tree open at root_fd numbers processes as this
// process's pid namespace does (its "self" is this process), so that a pid
// read from it names the same process to prlimit.
bool numbers_as_own_namespace(int root_fd);
// The soft descriptor limit of pid into limit (no_fd_limit where unlimited
// or unreadable): with by_prlimit one prlimit call where the kernel permits
// it, else (and without) <pid>/limits; no_descriptor when the file could
// not be opened for lack of descriptors.
ProcessFileRead read_fd_limit(int root_fd, int pid, bool by_prlimit, long long& limit);
// The start time of a process from its stat file (stat_path, as
// "1234/stat", relative to dir_fd).
ProcessFileRead read_process_start_time(int dir_fd, const char* stat_path,
                                        unsigned long long& start_time);
