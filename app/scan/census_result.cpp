/*
 * Ranks census rows, resolves the indices a row carries into the result's side vectors, and resets
 * the one shared result between scans. start_census_result must run before a scan fills rows,
 * because it empties the rows together with the vectors they index.
 */
#include "app/scan/census_result.h"

#include <algorithm>

void rank_rows(std::vector<ProcessRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const ProcessRow& a, const ProcessRow& b) {
        if (a.sockets != b.sockets) return a.sockets > b.sockets;
        return a.pid < b.pid;
    });
}

bool near_fd_limit(const ProcessRow& row) {
    // parse_limits_open_files keeps limits below 10^18, so limit x 9 fits.
    return row.fd_limit >= 0 && static_cast<long long>(row.fds) * 10 >= row.fd_limit * 9;
}

const ProtocolCounts* row_protocols(const CensusResult& result, const ProcessRow& row) {
    if (!result.kinds || row.protocols < 0 ||
        static_cast<std::size_t>(row.protocols) >= result.protocols.size())
        return nullptr;
    // Points into the vector, so it is invalid once protocols grows or is cleared.
    return &result.protocols[static_cast<std::size_t>(row.protocols)];
}

const RowOwner* row_owner(const CensusResult& result, const ProcessRow& row) {
    if (row.owner < 0 || static_cast<std::size_t>(row.owner) >= result.owners.size())
        return nullptr;
    return &result.owners[static_cast<std::size_t>(row.owner)];
}

const std::string* row_command(const CensusResult& result, const ProcessRow& row) {
    if (row.command < 0 || static_cast<std::size_t>(row.command) >= result.commands.size())
        return nullptr;
    return &result.commands[static_cast<std::size_t>(row.command)];
}

void start_census_result(CensusResult& result, const ScanRequest& request, bool by_kernel) {
    // clear() keeps the vector's capacity, which lets a reused result fill again without
    // allocating.
    result.rows.clear();
    result.protocols.clear();
    result.unreadable = 0;
    result.out_of_descriptors = false;
    result.near_limit_others.clear();
    result.host_files = HostFiles{};
    result.kinds = request.kinds;
    result.limits = request.limits;
    result.by_kernel = by_kernel;
    result.owners.clear();
    result.commands.clear();
    result.group_by = GroupKey::none;
    result.groups.clear();
    result.states = request.states;
    result.states_unread = 0;
    result.states_error = 0;
}

CensusResult& census_result() {
    static CensusResult result;
    // Every call returns the same object, so a new scan overwrites what earlier references show.
    return result;
}
