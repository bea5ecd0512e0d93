#include "app/scan/row_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

GroupRow group(const char* key, int sockets, int fds, int worst_fds, long long worst_limit) {
    GroupRow row;
    row.key = key;
    row.total.sockets = sockets;
    row.total.fds = fds;
    row.worst.fds = worst_fds;
    row.worst.fd_limit = worst_limit;
    return row;
}

std::string keys(const std::vector<GroupRow>& groups) {
    std::string text;
    for (const GroupRow& row : groups) text += row.key + " ";
    return text;
}

} // namespace

// Groups come ranked by sockets, equal counts by key; each key ranks them
// by its own value, the worst process's share of its limit for headroom,
// and equal values keep that order.
TEST(GroupOrder, EachKeyRanksGroupsByItsValue) {
    const std::vector<GroupRow> by_sockets = {
        group("api", 50, 60, 30, 1000),          // many sockets, far from any limit
        group("batch", 20, 900, 90, 100),        // the most descriptors, one process at 90 %
        group("cron", 20, 40, 39, 40),           // few, but one process at its limit
        group("daemon", 5, 900, 1, no_fd_limit), // no limit anywhere: last by headroom
    };
    const std::vector<int> growth = {0, 3, 3, 9};
    const struct {
        RowOrder order;
        const char* keys;
        std::vector<std::size_t> ranked;
    } cases[] = {
        {RowOrder::sockets, "api batch cron daemon ", {0, 1, 2, 3}},
        {RowOrder::fds, "batch daemon api cron ", {1, 3, 0, 2}},
        {RowOrder::headroom, "cron batch api daemon ", {2, 1, 0, 3}},
        {RowOrder::growth, "daemon batch cron api ", {3, 1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::vector<GroupRow> groups = by_sockets;
        std::vector<std::size_t> ranked;
        rank_groups_by(groups, c.order, &growth, &ranked);
        EXPECT_EQ(keys(groups), c.keys);
        EXPECT_EQ(ranked, c.ranked);
    }
}
