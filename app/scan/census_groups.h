// Groups of a census: the rows that share a process name, a user or a unit
// summed into one row each, for the fleet that wants a series per service
// rather than one per pid. Every count a row carries joins its group in
// one place (add_to_group), so that a count rows gain is summed by adding
// it there. The keys a group by user or unit needs are read by the scans.
#pragma once

#include <string>
#include <string_view>

#include "app/scan/census_result.h"

// the key

// "name", "user" or "unit"; false for anything else.
bool parse_group_key(const std::string& word, GroupKey& key);
// The word of a key, "" for none.
const char* group_key_word(GroupKey key);
// The row's key: its name, its user, or the unit of its cgroup (whole);
// "-" for a user or unit that could not be read.
std::string_view row_group_key(const CensusResult& result, const ProcessRow& row, GroupKey key);

// the groups

// Adds one process, with its sockets by protocol when there are any, to its group.
void add_to_group(GroupRow& group, const ProcessRow& row, const ProtocolCounts* protocols);
// Fills result.groups from result.rows: one group per key, most sockets
// first, equal counts by the key's bytes; sets result.group_by.
void group_census_rows(CensusResult& result, GroupKey key);

// WORST: the group's highest descriptors-to-limit percentage, rounded
// down, or -1 when no process of it has a limit. A limit of 0 counts as 1.
int worst_fd_percent(const GroupRow& group);
// The same as a ratio, or a negative number when no process has a limit.
double worst_fd_ratio(const GroupRow& group);
