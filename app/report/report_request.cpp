/*
 * Applies the selection rules the formatters share, reading the census without changing it.
 */
#include "app/report/report_request.h"

#include <algorithm>

#include "app/scan/row_order.h"

std::size_t shown_row_count(const CensusResult& result, int top) {
    // Tested before the cast, which would turn -1 into a huge size and show every row.
    if (top < 1) return 0;
    return std::min(result.rows.size(), static_cast<std::size_t>(top));
}

std::size_t shown_group_count(const CensusResult& result, int top) {
    if (top < 1) return 0;
    return std::min(result.groups.size(), static_cast<std::size_t>(top));
}

// The pointers lead into result, which must outlive them and stay unmodified.
std::vector<const ProcessRow*> near_limit_unshown(const CensusResult& result, std::size_t shown) {
    std::vector<const ProcessRow*> near;
    for (std::size_t i = shown; i < result.rows.size(); ++i)
        if (near_fd_limit(result.rows[i])) near.push_back(&result.rows[i]);
    for (const ProcessRow& row : result.near_limit_others)
        if (near_fd_limit(row)) near.push_back(&row);
    std::vector<RankValues> values(near.size());
    for (std::size_t i = 0; i < near.size(); ++i)
        values[i] = {near[i]->sockets, near[i]->fds, near[i]->fd_limit, 0, near[i]->pid};
    // Ranking yields positions in near rather than the rows themselves: with near A, B, C and
    // ranked 2, 0, 1 the outcome is C, A, B. values must therefore keep near's order.
    std::vector<std::size_t> ranked;
    rank_indices(values, RowOrder::headroom, ranked);
    std::vector<const ProcessRow*> fullest(near.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) fullest[i] = near[ranked[i]];
    return fullest;
}

bool close_wait_warned(const ProcessRow& row) {
    return row.tcp_states[tcp_close_wait] >= close_wait_warn_sockets;
}
