#include "app/scan/census_result.h"

#include <algorithm>

void rank_rows(std::vector<ProcessRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const ProcessRow& a, const ProcessRow& b) {
        if (a.sockets != b.sockets) return a.sockets > b.sockets;
        return a.pid < b.pid;
    });
}

const ProtocolCounts* row_protocols(const CensusResult& result, const ProcessRow& row) {
    if (!result.kinds || row.protocols < 0 ||
        static_cast<std::size_t>(row.protocols) >= result.protocols.size())
        return nullptr;
    return &result.protocols[static_cast<std::size_t>(row.protocols)];
}

void start_census_result(CensusResult& result, const ScanRequest& request, bool by_kernel) {
    result.rows.clear();
    result.protocols.clear();
    result.unreadable = 0;
    result.out_of_descriptors = false;
    result.kinds = request.kinds;
    result.limits = request.limits;
    result.by_kernel = by_kernel;
    result.states = request.states;
    result.states_unread = 0;
    result.states_error = 0;
}

CensusResult& census_result() {
    static CensusResult result;
    return result;
}
