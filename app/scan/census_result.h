// The census result: what one scan found, as plain records that do not
// depend on how it was found, so that every formatter (table, JSON,
// Prometheus) reads the same rows whichever scan filled them; one flag
// names the scan, for the reports that say so. A scan fills a result; the
// formatters only read it. What a scan is asked for beyond the counts (the
// protocol of each socket, the descriptor limit of the rows that will be
// shown, the state of each TCP socket) travels in a ScanRequest.
#pragma once

#include <cstddef>
#include <ctime>
#include <vector>

#include "app/scan/socket_kinds.h"
#include "app/scan/tcp_states.h"

// records

constexpr std::size_t process_name_size = 64; // 63 bytes of name plus the terminator
constexpr long long no_fd_limit = -1;         // unlimited, unreadable, or not read

struct ProcessRow {
    int pid = 0;                       // process id
    char name[process_name_size] = {}; // command name without comm's final newline, "?" when none
    int sockets = 0;                   // socket descriptors
    int fds = 0;                       // every descriptor, sockets included
    long long fd_limit = no_fd_limit;  // soft limit on open descriptors, shown rows with limits
    int kinds[socket_kind_count] = {}; // sockets by kind, with kinds; they add up to sockets
    int protocols = -1;                // index into CensusResult::protocols, with kinds
    unsigned long long start_time = 0; // clock ticks after boot, with start_times; 0 unread
    int tcp_states[tcp_state_count] = {}; // TCP sockets by kernel state, with states; they add
                                          // up to kinds[kind_tcp] when both were read
};

// What the scan reads beyond pid, name, sockets and fds.
struct ScanRequest {
    bool kinds = false;       // each socket's protocol: ProcessRow::kinds and protocols
    bool limits = false;      // fd_limit of the shown rows
    std::size_t shown = 0;    // rows that will be shown: the first `shown` in rank order
    bool start_times = false; // ProcessRow::start_time of every row, to tell reused pids apart
    bool states = false;      // each TCP socket's state: ProcessRow::tcp_states
};

struct CensusResult {
    std::vector<ProcessRow> rows;          // every process holding a socket, most sockets
                                           // first, equal counts by pid
    std::vector<ProtocolCounts> protocols; // sockets by protocol name, one per row with kinds
    int unreadable = 0;              // processes whose descriptors were refused (permission denied)
    bool out_of_descriptors = false; // a file or directory went unread for lack of
                                     // descriptors: rows, names or columns are missing
    bool kinds = false;              // the rows carry kinds and protocols
    bool limits = false;             // the shown rows carry fd_limit
    bool by_kernel = false;          // filled by the kernel scan, not by the /proc walk
    std::time_t time = 0;            // wall clock when the census began, seconds since the epoch
    double scan_seconds = 0;         // wall time of the scan
    bool states = false;             // the rows carry tcp_states
    int states_unread = 0; // processes whose TCP sockets' states could not be read, counted
                           // as UNCONN: their network namespace was not readable
    int states_error = 0;  // why not, an errno value, when states_unread > 0
};

// Ranks rows as every census shows them: most sockets first, equal counts by pid.
void rank_rows(std::vector<ProcessRow>& rows);

// The protocol detail of a row, or null when the scan read none.
const ProtocolCounts* row_protocols(const CensusResult& result, const ProcessRow& row);

// Empties result for a new scan of the request; by_kernel says which scan fills it.
void start_census_result(CensusResult& result, const ScanRequest& request, bool by_kernel);

// The result one run of the program fills, reused so that a run allocates
// only when the host has more processes than at any earlier run.
CensusResult& census_result();
