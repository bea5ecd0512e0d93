// One row per thread group from a walk's records: a table met again through
// another thread (whole after a cut-short first record, or the same again),
// a thread's own table once its leader has gone, and enough groups that the
// look-up table's probes wrap; the protocol counts follow the rows kept.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/kernel_groups.h"

namespace {

struct Record {
    int pid;
    std::uint64_t table;
    int descriptors;
    int sockets;
};

// The records as a walk's result; record i's sockets are all of protocol
// i, so that a kept row shows whose counts it carries.
KernelScanResult walk_of(const std::vector<Record>& records) {
    KernelScanResult result;
    for (std::size_t i = 0; i < records.size(); ++i) {
        KernelProcess& process = result.processes.emplace_back();
        process.pid = records[i].pid;
        process.table = records[i].table;
        process.descriptors = records[i].descriptors;
        process.sockets = records[i].sockets;
        process.first_protocol = static_cast<int>(result.protocol_counts.size());
        if (records[i].sockets > 0)
            result.protocol_counts.push_back({static_cast<int>(i), records[i].sockets});
        process.protocol_count =
            static_cast<int>(result.protocol_counts.size()) - process.first_protocol;
    }
    return result;
}

// The record a row is: the one whose protocol its count names, or for a
// row without sockets the last with the same fields; -1 for none.
int record_of(const KernelScanResult& result, const KernelProcess& process,
              const std::vector<Record>& records) {
    auto same = [&](const Record& record) {
        return process.pid == record.pid && process.table == record.table &&
               process.descriptors == record.descriptors && process.sockets == record.sockets;
    };
    if (process.protocol_count == 1) {
        const auto i = static_cast<std::size_t>(
            result.protocol_counts[static_cast<std::size_t>(process.first_protocol)].protocol);
        return i < records.size() && same(records[i]) ? static_cast<int>(i) : -1;
    }
    int found = -1;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].sockets == 0 && process.protocol_count == 0 && same(records[i]))
            found = static_cast<int>(i);
    return found;
}

// Which records are left, in order, and every protocol count left is a
// kept row's.
std::vector<int> kept_records(const KernelScanResult& result, const std::vector<Record>& records) {
    std::vector<int> kept;
    std::size_t counts = 0;
    for (const KernelProcess& process : result.processes) {
        counts += static_cast<std::size_t>(process.protocol_count);
        kept.push_back(record_of(result, process, records));
    }
    EXPECT_EQ(counts, result.protocol_counts.size()) << "counts of rows that left";
    return kept;
}

// What the rule counted of the records that left.
struct LeftCounts {
    int repeated, unshared, unshared_descriptors, unshared_sockets;
    bool operator==(const LeftCounts&) const = default;
};

LeftCounts left_counts(const KernelScanResult& result) {
    return {result.repeated_tables, result.unshared_tables, result.unshared_descriptors,
            result.unshared_sockets};
}

void PrintTo(const LeftCounts& counts, std::ostream* out) {
    *out << "repeated " << counts.repeated << ", unshared " << counts.unshared << " ("
         << counts.unshared_descriptors << " descriptors, " << counts.unshared_sockets
         << " sockets)";
}

TEST(KernelGroups, KeepsOneRecordPerGroup) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<int> kept;
        LeftCounts left;
    };
    const std::uint64_t a = 0xffff8881'0a000000, b = 0xffff8881'0b000000;
    const Case cases[] = {
        {"groups of one record each stay, in order, even two processes with one table",
         {{5, a, 3, 1}, {7, b, 4, 2}, {6, a, 1, 0}},
         {0, 1, 2},
         {0, 0, 0, 0}},
        {"a leader's record cut short by its exit, then the table whole through a thread",
         {{5, a, 11926, 11921}, {9, b, 2, 0}, {5, a, 19005, 19000}},
         {1, 2},
         {1, 0, 0, 0}},
        {"the same table through a thread again, or with fewer descriptors: the first stays",
         {{5, a, 20, 12}, {5, a, 20, 12}, {5, a, 7, 3}},
         {0},
         {2, 0, 0, 0}},
        {"a thread's own table once the leader has gone: seen, not counted",
         {{5, a, 10, 4}, {5, b, 3, 2}, {8, b, 6, 1}},
         {0, 2},
         {0, 1, 3, 2}},
        {"both at once: the own table counted apart, the whole table kept",
         {{5, a, 10, 4}, {5, b, 3, 2}, {5, a, 30, 20}},
         {2},
         {1, 1, 3, 2}},
    };
    std::vector<int> slots;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelScanResult result = walk_of(c.records);
        keep_one_process_per_group(result, slots);
        EXPECT_EQ(kept_records(result, c.records), c.kept);
        EXPECT_EQ(left_counts(result), c.left);
    }
}

// Thousands of groups met twice, the second time later in the walk with
// more descriptors, as a walk meets processes whose leaders exit during
// it, beside groups met once: the look-up table grows well past its first
// size, and a smaller walk after it starts from an empty one.
TEST(KernelGroups, KeepsTheWholeRecordOfEveryGroupAmongThousands) {
    std::vector<Record> records;
    std::vector<int> kept;
    constexpr int groups = 3000;
    for (int i = 0; i < groups; ++i)
        records.push_back(
            {300 + 2 * i, std::uint64_t{0x1000} * static_cast<std::uint64_t>(i), 5, 2});
    for (int i = 0; i < groups; ++i) {
        records.push_back({301 + 2 * i, 1, 1, 1}); // met once
        kept.push_back(static_cast<int>(records.size()) - 1);
        records.push_back(
            {300 + 2 * i, std::uint64_t{0x1000} * static_cast<std::uint64_t>(i), 6, 3});
        kept.push_back(static_cast<int>(records.size()) - 1);
    }
    std::vector<int> slots;
    KernelScanResult result = walk_of(records);
    keep_one_process_per_group(result, slots);
    EXPECT_EQ(kept_records(result, records), kept);
    EXPECT_EQ(left_counts(result), (LeftCounts{groups, 0, 0, 0}));
    KernelScanResult again = walk_of({records[0], records[1]});
    keep_one_process_per_group(again, slots);
    EXPECT_EQ(kept_records(again, {records[0], records[1]}), (std::vector<int>{0, 1}));
}

} // namespace
