/*
 * Ranks processes and groups along one path: each row is reduced to RankValues, rank_indices sorts
 * positions with the comparison order_keys holds for the key, and the rows are then rearranged to
 * follow. Order by sockets is taken as already in place, so both ranking functions return early
 * for it with unchanged positions and sort nothing. A new key needs an enumerator, a comparison
 * and an entry in the table.
 */
#include "app/scan/row_order.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace {

// Negative when a ranks before b, positive when after, 0 for equal values.
using CompareValues = int (*)(const RankValues& a, const RankValues& b);

// Compares instead of subtracting, since a difference of two long long values can overflow or lose
// its sign when cut to int.
int larger_first(long long a, long long b) {
    return a > b ? -1 : (a < b ? 1 : 0);
}

int by_sockets(const RankValues& a, const RankValues& b) {
    return larger_first(a.sockets, b.sockets);
}

int by_fds(const RankValues& a, const RankValues& b) {
    return larger_first(a.fds, b.fds);
}

int by_growth(const RankValues& a, const RankValues& b) {
    return larger_first(a.growth, b.growth);
}

// The larger share fds / fd_limit first, compared exactly by cross
// products; a limit of 0 is a share beyond any other, and no limit ranks
// last.
int by_headroom(const RankValues& a, const RankValues& b) {
    const bool a_limited = a.fd_limit != no_fd_limit;
    const bool b_limited = b.fd_limit != no_fd_limit;
    if (a_limited != b_limited) return a_limited ? -1 : 1;
    if (!a_limited) return 0;
    const bool a_zero = a.fd_limit == 0;
    const bool b_zero = b.fd_limit == 0;
    if (a_zero || b_zero) return a_zero == b_zero ? 0 : (a_zero ? -1 : 1);
    // Cross products avoid the rounding of a division: 50 of 100 against 300 of 1000 compares 50 *
    // 1000 = 50000 with 300 * 100 = 30000, so a ranks first. The product of two long long values
    // may not fit in 64 bits, hence the wider type.
    const __int128 a_share = static_cast<__int128>(a.fds) * b.fd_limit;
    const __int128 b_share = static_cast<__int128>(b.fds) * a.fd_limit;
    return a_share > b_share ? -1 : (a_share < b_share ? 1 : 0);
}

struct OrderKey {
    const char* word;      // as given after --sort
    RowOrder order;        // the key
    bool limits;           // reads fd_limit
    bool watch;            // reads growth
    CompareValues compare; // the values it ranks by
};

// word, key, reads limits, needs a watch, comparison
constexpr OrderKey order_keys[] = {
    {"sockets", RowOrder::sockets, false, false, by_sockets},
    {"fds", RowOrder::fds, true, false, by_fds},
    {"headroom", RowOrder::headroom, true, false, by_headroom},
    {"growth", RowOrder::growth, false, true, by_growth},
};

const OrderKey& key_of(RowOrder order) {
    for (const OrderKey& key : order_keys)
        if (key.order == order) return key;
    return order_keys[0];
}

} // namespace

bool parse_row_order(const std::string& word, RowOrder& order) {
    for (const OrderKey& key : order_keys)
        if (word == key.word) {
            order = key.order;
            return true;
        }
    return false;
}

bool row_order_needs_limits(RowOrder order) {
    return key_of(order).limits;
}

bool row_order_needs_watch(RowOrder order) {
    return key_of(order).watch;
}

void rank_indices(const std::vector<RankValues>& values, RowOrder order,
                  std::vector<std::size_t>& ranked) {
    ranked.resize(values.size());
    std::iota(ranked.begin(), ranked.end(), std::size_t{0});
    const CompareValues compare = key_of(order).compare;
    std::sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
        const int decided = compare(values[a], values[b]);
        // std::sort does not keep equal elements in their order, so the pid has to settle ties for
        // the ranking to be repeatable.
        return decided != 0 ? decided < 0 : values[a].pid < values[b].pid;
    });
}

void rank_rows_by(std::vector<ProcessRow>& rows, RowOrder order, const std::vector<int>* growth,
                  std::vector<std::size_t>* ranked, RankScratch* scratch) {
    std::vector<std::size_t> own_positions;
    std::vector<std::size_t>& positions = ranked != nullptr ? *ranked : own_positions;
    if (order == RowOrder::sockets) { // the scan's own order
        positions.resize(rows.size());
        std::iota(positions.begin(), positions.end(), std::size_t{0});
        return;
    }
    RankScratch own_scratch;
    RankScratch& work = scratch != nullptr ? *scratch : own_scratch;
    work.values.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ProcessRow& row = rows[i];
        // A row beyond the end of growth counts as 0, so a shorter vector is allowed.
        work.values[i] = {row.sockets, row.fds, row.fd_limit,
                          growth != nullptr && i < growth->size() ? (*growth)[i] : 0, row.pid};
    }
    rank_indices(work.values, order, positions);
    // Rows are overwritten in place, so they are read from a copy: positions 2, 0, 1 turn A B C
    // into C A B, and by the last write rows[1] no longer holds B.
    work.before.assign(rows.begin(), rows.end());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = work.before[positions[i]];
}

void rank_groups_by(std::vector<GroupRow>& groups, RowOrder order, const std::vector<int>* growth,
                    std::vector<std::size_t>* ranked) {
    std::vector<std::size_t> own_positions;
    std::vector<std::size_t>& positions = ranked != nullptr ? *ranked : own_positions;
    positions.resize(groups.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    if (order == RowOrder::sockets) return; // the grouping's own order
    std::vector<RankValues> values(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupRow& group = groups[i];
        // The position stands in for the pid: equal values keep the key order.
        values[i] = {group.total.sockets, group.total.fds, group.worst.fd_limit,
                     growth != nullptr && i < growth->size() ? (*growth)[i] : 0,
                     static_cast<int>(i)};
        // The limit above is the worst process's, so headroom must take that process's descriptors
        // too; the group's total would overstate the share.
        if (order == RowOrder::headroom) values[i].fds = group.worst.fds;
    }
    rank_indices(values, order, positions);
    // Moving is enough here because positions holds each index once, so no element of before is
    // taken twice.
    std::vector<GroupRow> before(std::make_move_iterator(groups.begin()),
                                 std::make_move_iterator(groups.end()));
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = std::move(before[positions[i]]);
}
