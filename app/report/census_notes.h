// What a census says of itself on standard error, whatever the format of
// its report: the processes it could not read, a shortage of descriptors,
// the TCP states it could not read, with --verbose which scan ran, and what
// became of a --catch.
#pragma once

#include <string>
#include <vector>

#include "app/scan/census_result.h"

// The error line for processes whose descriptors were refused; empty for 0.
std::string unreadable_note(int processes);
// "fdcensus: out of file descriptors (limit N); the census is incomplete"
std::string descriptor_shortage_note(int limit);
// "fdcensus: TCP states of N processes could not be read (REASON); counted
// as OTHER-TCP" ("1 process"), the reason strerror's text of error.
std::string tcp_states_unread_note(int processes, int error);
// Appends to err_lines the unreadable processes, unless their count is
// `already_said` (a watch says it again only when it changes), then a
// shortage of descriptors, with the limit this process has now, and last
// the processes whose TCP states could not be read.
void append_census_notes(const CensusResult& result, std::vector<std::string>& err_lines,
                         int already_said = -1);
// The --verbose line for the scan that ran and why (take_census's *said).
std::string scan_note(const std::string& said);
// The line of a --scan kernel that could not run, with the reason.
std::string kernel_scan_unavailable_note(const std::string& reason);
// The --verbose line for the hooks a catching watch counts on.
std::string catch_hooks_note(const char* hooks);
// The line of a --catch whose program could not be loaded, with the reason.
std::string catch_unavailable_note(const std::string& reason);
