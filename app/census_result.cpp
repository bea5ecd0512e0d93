/*
 * Shares one census result across the program and bounds-checks a row's index into protocol
 * counts.
 */
#include "app/census_result.h"

const ProtocolCounts* row_protocols(const CensusResult& result, const ProcessRow& row) {
    // With 3 entries, indexes 0 to 2 pass; -1 or 3 gives null.
    if (!result.kinds || row.protocols < 0 ||
        static_cast<std::size_t>(row.protocols) >= result.protocols.size())
        return nullptr;
    return &result.protocols[static_cast<std::size_t>(row.protocols)];
}

CensusResult& census_result() {
    static CensusResult result;
    return result;
}
