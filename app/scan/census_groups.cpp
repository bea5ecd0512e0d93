// Grouping sorts the rows' indices by key once and takes each run of equal
// keys as a group, then ranks the groups: no map, and the keys are read in
// place from the rows and their owners, so that a census of thousands of
// rows allocates the index list and one string per group.
#include "app/scan/census_groups.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/scan/proc_texts.h"

namespace {

// A limit of 0 is divided as 1, which avoids a division by zero. no_fd_limit (-1) would also
// become 1, so callers rule it out first.
double fd_ratio(const ProcessRow& row) {
    return static_cast<double>(row.fds) / static_cast<double>(std::max(row.fd_limit, 1LL));
}

} // namespace

bool parse_group_key(const std::string& word, GroupKey& key) {
    for (GroupKey each : {GroupKey::name, GroupKey::user, GroupKey::unit})
        if (word == group_key_word(each)) {
            // Written only on a match, so the caller's value survives a false return.
            // GroupKey::none is not tried, so no word selects it.
            key = each;
            return true;
        }
    return false;
}

const char* group_key_word(GroupKey key) {
    switch (key) {
    case GroupKey::name:
        return "name";
    case GroupKey::user:
        return "user";
    case GroupKey::unit:
        return "unit";
    case GroupKey::none:
        break;
    }
    return "";
}

// The view points into the row or its owner, or at a literal, so it holds only while result's rows
// and owners stay unchanged.
std::string_view row_group_key(const CensusResult& result, const ProcessRow& row, GroupKey key) {
    const RowOwner* owner = row_owner(result, row);
    switch (key) {
    case GroupKey::name:
        // strnlen keeps the view inside the array even if the name fills it without a terminator.
        return {row.name, strnlen(row.name, sizeof row.name)};
    case GroupKey::user:
        return owner != nullptr && !owner->user.empty() ? std::string_view(owner->user) : "-";
    case GroupKey::unit:
        return cgroup_unit(owner != nullptr ? std::string_view(owner->cgroup) : "");
    case GroupKey::none:
        break;
    }
    return {};
}

void add_to_group(GroupRow& group, const ProcessRow& row, const ProtocolCounts* protocols) {
    ++group.processes;
    group.total.sockets += row.sockets;
    group.total.fds += row.fds;
    for (int kind = 0; kind < socket_kind_count; ++kind) group.total.kinds[kind] += row.kinds[kind];
    for (int state = 0; state < tcp_state_count; ++state)
        group.total.tcp_states[state] += row.tcp_states[state];
    if (protocols != nullptr) add_protocols(group.protocols, *protocols);
    // The first row with a limit is taken whatever its ratio, later ones only when strictly
    // higher: after 50 of 100 (0.5), 90 of 1000 (0.09) changes nothing.
    if (row.fd_limit != no_fd_limit &&
        (group.worst.fd_limit == no_fd_limit || fd_ratio(row) > fd_ratio(group.worst))) {
        group.worst.fds = row.fds;
        group.worst.fd_limit = row.fd_limit;
    }
}

void group_census_rows(CensusResult& result, GroupKey key) {
    result.group_by = key;
    result.groups.clear();
    std::vector<std::size_t> order(result.rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key_of = [&](std::size_t i) { return row_group_key(result, result.rows[i], key); };
    // Only indices move, and equal keys keep the rows' order, so on a tied ratio the earlier row
    // stays the group's worst.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ProcessRow& row = result.rows[order[i]];
        // Testing i == 0 first guards order[i - 1]. Keys b, a, b sort to indices 1, 0, 2: index 1
        // opens group a, 0 opens b, and 2 joins b. The group copies the key into its own string.
        if (i == 0 || key_of(order[i]) != key_of(order[i - 1]))
            result.groups.emplace_back().key = key_of(order[i]);
        add_to_group(result.groups.back(), row, row_protocols(result, row));
    }
    // No two groups share a key, so the tie-break leaves a single possible order and a plain sort
    // will do.
    std::sort(result.groups.begin(), result.groups.end(), [](const GroupRow& a, const GroupRow& b) {
        if (a.total.sockets != b.total.sockets) return a.total.sockets > b.total.sockets;
        return a.key < b.key;
    });
}

int worst_fd_percent(const GroupRow& group) {
    if (group.worst.fd_limit == no_fd_limit) return -1;
    // fds below 2^31 times 100 fits; the limit is below 10^18.
    return static_cast<int>(std::min<long long>(static_cast<long long>(group.worst.fds) * 100 /
                                                    std::max(group.worst.fd_limit, 1LL),
                                                INT_MAX));
}

double worst_fd_ratio(const GroupRow& group) {
    // Tested before dividing, since fd_ratio would take the missing limit for 1.
    return group.worst.fd_limit == no_fd_limit ? -1.0 : fd_ratio(group.worst);
}
