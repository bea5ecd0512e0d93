// The per-process files both scans read for the rows they keep: the name
// (<pid>/comm), the start time and state (<pid>/stat), the soft descriptor
// limit (prlimit where permitted, else <pid>/limits), the owner (<pid>
// itself), the cgroup (<pid>/cgroup) and the command line (<pid>/cmdline),
// each opened relative to an open /proc directory and parsed by
// app/scan/proc_texts.h. A process that vanished, or is not ours to read,
// leaves its field at the value that says so; a lack of descriptors is told
// apart, since then the census is incomplete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The effective uid of a process: the owner of its <pid> directory, which
// the kernel keeps at the task's effective uid whatever else it does (the
// files inside belong to root once a process is no longer dumpable, as
// after a change of uid).
ProcessFileRead read_process_uid(int root_fd, int pid, long long& uid);
// The cgroup path of <pid>/cgroup (parse_cgroup_path); empty when the file
// names none.
ProcessFileRead read_process_cgroup(int root_fd, int pid, std::string& path);
// <pid>/cmdline whole, as the kernel gives it: each argument ended by a NUL.
ProcessFileRead read_process_cmdline(int root_fd, int pid, std::string& text);
// True when <pid> is a process, the main thread of its thread group, and
// not another thread's id (which /proc answers to without listing it).
bool is_process_id(int root_fd, int pid);
// The state letter and the kernel's task flags of process pid from its stat
// file (relative to the /proc directory open at root_fd).
ProcessFileRead read_process_state(int root_fd, int pid, char& state, unsigned long long& flags);
