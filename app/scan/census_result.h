// The census result: what one scan found, as plain records that do not
// depend on how it was found, so that every formatter (table, JSON,
// Prometheus) reads the same rows whichever scan filled them; one flag
// names the scan, for the reports that say so. A scan fills a result; the
// formatters only read it. What a scan is asked for beyond the counts (the
// protocol of each socket, every process's descriptor limit, the state of
// each TCP socket, the owner and command line of the rows that will be
// shown, the processes to count and the key to sum them by) travels in a
// ScanRequest.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "app/scan/process_filter.h"
#include "app/scan/socket_kinds.h"
#include "app/scan/tcp_states.h"

// records

constexpr std::size_t process_name_size = 64; // 63 bytes of name plus the terminator
constexpr long long no_fd_limit = -1;         // unlimited, unreadable, or not read
constexpr long long no_uid = -1;              // the owner was not read, or could not be

struct ProcessRow {
    int pid = 0;                       // process id
    char name[process_name_size] = {}; // command name without comm's final newline, "?" when none
    int sockets = 0;                   // socket descriptors
    int fds = 0;                       // every descriptor, sockets included
    long long fd_limit = no_fd_limit;  // soft limit on open descriptors (prlimit or <pid>/limits),
                                       // with limits
    int kinds[socket_kind_count] = {}; // sockets by kind, with kinds; they add up to sockets
    int protocols = -1;                // index into CensusResult::protocols, with kinds
    unsigned long long start_time = 0; // clock ticks after boot, with start_times; 0 unread
    long long uid = no_uid;            // owner of /proc/<pid>: the effective uid, when asked for
    int owner = -1;                    // index into CensusResult::owners, with owner or a group
    int command = -1;                  // index into CensusResult::commands, with cmdline
    int tcp_states[tcp_state_count] = {}; // TCP sockets by kernel state, with states; they add
                                          // up to kinds[kind_tcp] when both were read
};

// How the rows are summed into groups: by name, user or unit.
enum class GroupKey { none, name, user, unit };

// What the scan reads beyond pid, name, sockets and fds.
struct ScanRequest {
    bool kinds = false;       // each socket's protocol: ProcessRow::kinds and protocols
    bool limits = false;      // fd_limit of every process holding a descriptor, and those
                              // near it without a socket: CensusResult::near_limit_others
    std::size_t shown = 0;    // rows that will be shown: the first `shown` in rank order
    bool start_times = false; // ProcessRow::start_time of every row, to tell reused pids apart
    bool states = false;      // each TCP socket's state: ProcessRow::tcp_states
    bool owner = false;       // uid, user and cgroup of the shown rows: ProcessRow::owner
    bool cmdline = false;     // /proc/<pid>/cmdline of the shown rows: ProcessRow::command
    ProcessFilter filter;     // only the processes that pass are counted
    GroupKey group = GroupKey::none; // every row's key, and the rows summed per key
};

// Who a row's process is, as far as it was asked for.
struct RowOwner {
    std::string user;   // the uid's name in the password database, or its digits; "" unread
    std::string cgroup; // the path of /proc/<pid>/cgroup; "" unread or unreadable
};

// One group of processes that share a key, and their counts.
struct GroupRow {
    std::string key;          // the name, user or unit its processes share
    int processes = 0;        // processes in the group
    ProcessRow total;         // their counts summed: sockets, fds, kinds (pid and name unused)
    ProtocolCounts protocols; // their sockets by protocol name, with kinds
    ProcessRow worst;         // fds and fd_limit of the process with the highest ratio of
                              // the two, with limits; fd_limit no_fd_limit when none has one
};

// The host's open files, as the kernel counts them against file-max.
struct HostFiles {
    long long open = -1; // /proc/sys/fs/file-nr, allocated less free handles; -1 unread
    long long max = -1;  // /proc/sys/fs/file-max; -1 unread
};

struct CensusResult {
    std::vector<ProcessRow> rows;          // every process holding a socket, most sockets
                                           // first, equal counts by pid
    std::vector<ProtocolCounts> protocols; // sockets by protocol name, one per row with kinds
    int unreadable = 0;              // processes whose descriptors were refused (permission denied)
    bool out_of_descriptors = false; // a file or directory went unread for lack of
                                     // descriptors: rows, names or columns are missing
    bool kinds = false;              // the rows carry kinds and protocols
    bool limits = false;             // every row carries fd_limit
    bool by_kernel = false;          // filled by the kernel scan, not by the /proc walk
    std::time_t time = 0;            // wall clock when the census began, seconds since the epoch
    double scan_seconds = 0;         // wall time of the scan
    std::vector<RowOwner> owners;    // who the rows' processes are, one per row with owner
    std::vector<std::string> commands;  // /proc/<pid>/cmdline as read, one per row with command
    GroupKey group_by = GroupKey::none; // the key of groups
    std::vector<GroupRow> groups;       // with group_by: the rows summed per key, most sockets
                                        // first, equal counts by the key's bytes
    std::vector<ProcessRow> near_limit_others; // with limits: processes holding no socket at
                                               // 90 % of their limit or more, any order
    HostFiles host_files;                      // with limits
    bool states = false;                       // the rows carry tcp_states
    int states_unread = 0; // processes whose TCP sockets' states could not be read, counted
                           // as UNCONN: their network namespace was not readable
    int states_error = 0;  // why not, an errno value, when states_unread > 0
};

// Ranks rows as every census shows them: most sockets first, equal counts by pid.
void rank_rows(std::vector<ProcessRow>& rows);
// At least 90 % of a numeric limit: fds x 10 >= limit x 9.
bool near_fd_limit(const ProcessRow& row);

// The protocol detail of a row, or null when the scan read none.
const ProtocolCounts* row_protocols(const CensusResult& result, const ProcessRow& row);
// Who the row's process is, or null when nothing of it was read.
const RowOwner* row_owner(const CensusResult& result, const ProcessRow& row);
// The row's command line as read (each argument ended by a NUL), or null
// when it was not read.
const std::string* row_command(const CensusResult& result, const ProcessRow& row);

// Empties result for a new scan of the request; by_kernel says which scan fills it.
void start_census_result(CensusResult& result, const ScanRequest& request, bool by_kernel);

// The result one run of the program fills, reused so that a run allocates
// only when the host has more processes than at any earlier run.
CensusResult& census_result();
