// The /proc walk shared out to worker threads: the same table for every
// number of workers, over fake trees and the real /proc, a directory of
// thousands of descriptors read by several workers included.
#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/scan/proc_scan.h"
#include "tests/support/fake_proc.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace fs = std::filesystem;

namespace {

// A null comm stands for a process whose name cannot be read; the expected tables then carry "?"
// as its name.
void add_process(const std::string& root, const std::string& pid_dir, const char* comm,
                 const std::vector<std::string>& links) {
    add_fake_process(root, pid_dir, comm, links);
}

std::vector<std::string> sockets(int count) {
    return fake_sockets(count);
}

using RowText = std::tuple<int, std::string, int>; // pid, name, sockets

// Keeps the rows in the order the scan left them, so comparing two results checks the sorting as
// well as the contents.
std::vector<RowText> rows_of(const CensusResult& table) {
    std::vector<RowText> rows;
    for (const ProcessRow& row : table.rows) rows.emplace_back(row.pid, row.name, row.sockets);
    return rows;
}

} // namespace

TEST(ParallelScan, FakeTreeGivesTheSameTableForEveryWorkerCount) {
    TempDir temp;
    std::vector<RowText> want;
    for (int pid = 2; pid < 302; ++pid) {
        // Counts 0 to 8, so most counts are shared and the pid decides the order.
        int count = pid * 7 % 9;
        std::vector<std::string> links = sockets(count);
        // The two links that are not sockets go into the middle of the list, so counting has to go
        // on past them. Process 2 has 14 % 9 = 5 sockets: two come before the pair and three after
        // it.
        links.insert(links.begin() + count / 2, {"pipe:[9]", "/dev/null"});
        std::string name = "p" + std::to_string(pid);
        bool has_comm = pid % 10 != 0;
        // The temporary string behind c_str() lives until the end of this whole statement, so the
        // pointer stays valid during the call. Every tenth pid passes null instead.
        add_process(temp.path, std::to_string(pid), has_comm ? (name + "\n").c_str() : nullptr,
                    links);
        // A process without sockets gets no row, so those with a count of 0 are left out of the
        // expected table.
        if (count > 0) want.emplace_back(pid, has_comm ? name : "?", count);
    }
    // Process 7 has 49 % 9 = 4 sockets, and the additional entry in its fd directory, not being a
    // link, must leave the count at 4.
    write_file(temp.path + "/7/fd/extra", "a regular file, never counted");
    // The directory has to go before a regular file can take its name. The scan then meets an fd
    // that cannot be listed and must still deliver the other rows.
    fs::remove_all(temp.path + "/9/fd");
    write_file(temp.path + "/9/fd", "not a directory");
    want.erase(std::remove_if(want.begin(), want.end(),
                              [](const RowText& row) { return std::get<0>(row) == 9; }),
               want.end());
    // The name is not a number, so its three sockets must not produce a row; nothing is added to
    // the expected table for it.
    add_process(temp.path, "self", "self\n", sockets(3));
    // Most sockets first, then the lower pid. Pids are unique, so no two rows compare equal and
    // the order is fully determined: process 5 with 8 sockets leads, and process 2 comes before
    // process 11, both with 5.
    std::sort(want.begin(), want.end(), [](const RowText& a, const RowText& b) {
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::get<0>(a) < std::get<0>(b);
    });

    for (int workers : {1, 2, 3, 8, 0}) {
        SCOPED_TRACE(workers);
        // A fresh table for each count keeps rows of the previous scan out of the comparison.
        CensusResult table;
        scan_processes(temp.path.c_str(), {}, table, workers);
        EXPECT_EQ(rows_of(table), want);
    }
}

TEST(ParallelScan, MoreWorkersThanProcesses) {
    TempDir temp;
    add_process(temp.path, "40", "one\n", sockets(1));
    const std::vector<RowText> want = {{40, "one", 1}};
    for (int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        CensusResult table;
        scan_processes(temp.path.c_str(), {}, table, workers);
        EXPECT_EQ(rows_of(table), want);
    }
    // With no process at all, eight workers have nothing to take and the scan must still return,
    // with an empty table.
    TempDir empty;
    CensusResult table;
    scan_processes(empty.path.c_str(), {}, table, 8);
    EXPECT_TRUE(table.rows.empty());
}

TEST(ParallelScan, RealSystemGivesTheSameRowsForEveryWorkerCount) {
    // Pairs of children with equal counts, so their order comes from the pid alone.
    SocketChild children[12];
    std::vector<int> pids;
    for (int i = 0; i < 12; ++i) {
        // The counts run 2, 4, 6, 8, 10, 12 and then repeat, so children i and i + 6 form a pair.
        // A failed start ends the test, since the later checks need all twelve.
        ASSERT_TRUE(children[i].start(2 * (i % 6 + 1)));
        pids.push_back(children[i].pid);
    }
    // The rest of the system may change between two scans; the children do not.
    auto child_rows = [&](const CensusResult& table) {
        // Filtering keeps the table's order, so two children in the wrong order still show up as a
        // difference.
        std::vector<RowText> rows;
        for (const RowText& row : rows_of(table))
            if (std::find(pids.begin(), pids.end(), std::get<0>(row)) != pids.end())
                rows.push_back(row);
        return rows;
    };

    // The scan with one worker supplies the rows the others are compared with, so it is first
    // checked against the counts the children were started with.
    CensusResult single;
    scan_processes("/proc", {}, single, 1);
    std::vector<RowText> want = child_rows(single);
    ASSERT_EQ(want.size(), 12u);
    // Rows 0 and 1 must have 12 sockets, rows 2 and 3 have 10, down to 2 for rows 10 and 11. The
    // cast keeps the arithmetic signed, like the count it is compared with.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::get<2>(want[i]), 12 - 2 * static_cast<int>(i / 2));
    for (int workers : {2, 3, 8, 0}) {
        SCOPED_TRACE(workers);
        CensusResult table;
        scan_processes("/proc", {}, table, workers);
        EXPECT_EQ(child_rows(table), want);
    }
}

TEST(ParallelScan, BigDescriptorDirectoryGivesTheSameTableForEveryWorkerCount) {
    // One process with 20000 entries, two thirds of them sockets, among small
    // ones; a low threshold also opens the small directories to helpers.
    TempDir temp;
    std::vector<RowText> want;
    fs::create_directories(temp.path + "/70/fd");
    // Entries 1, 4, 7 and so on up to 19999 are pipes, 6667 in all, which leaves big at 13333.
    int big = 0;
    for (int i = 0; i < 20000; ++i) {
        bool socket = i % 3 != 1;
        std::string link = socket ? "socket:[" + std::to_string(i) + "]" : "pipe:[1]";
        // The link targets do not exist and need not: symlink stores the text as given, and that
        // text is what a reader of the link gets back.
        ASSERT_EQ(symlink(link.c_str(), (temp.path + "/70/fd/" + std::to_string(i)).c_str()), 0);
        big += socket;
    }
    write_file(temp.path + "/70/comm", "hog\n");
    want.emplace_back(70, "hog", big);
    for (int pid = 100; pid < 140; ++pid) {
        int count = pid % 7;
        add_process(temp.path, std::to_string(pid), "small\n", sockets(count));
        if (count > 0) want.emplace_back(pid, "small", count);
    }
    // The first row stays where it is, because 13333 sockets exceed the at most 6 of any small
    // process.
    std::sort(want.begin() + 1, want.end(), [](const RowText& a, const RowText& b) {
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::get<0>(a) < std::get<0>(b);
    });

    // The threshold may change how the reading is divided but not the result, so both values are
    // held to the same expected table.
    for (std::size_t share_above : {shared_directory_entries, std::size_t{2}}) {
        for (int workers : {1, 2, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, share above " << share_above);
            CensusResult table;
            scan_processes(temp.path.c_str(), {}, table, workers, share_above);
            EXPECT_EQ(rows_of(table), want);
        }
    }
    // Named, the big directory is all the work there is: its helpers read
    // from its first batch on, and the other processes are not looked at.
    for (int pid : {70, 101})
        write_file(temp.path + "/" + std::to_string(pid) + "/status",
                   "Tgid:\t" + std::to_string(pid) + "\n");
    ScanRequest named;
    // Process 101 is named twice and ahead of 70, yet it must give one row, and the rows follow
    // the usual order: 70 with 13333 sockets, then 101 with 101 % 7 = 3.
    named.filter.pids = {101, 70, 101};
    const std::vector<RowText> want_named = {{70, "hog", big}, {101, "small", 101 % 7}};
    for (int workers : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, named");
        CensusResult table;
        scan_processes(temp.path.c_str(), named, table, workers);
        EXPECT_EQ(rows_of(table), want_named);
    }
}

TEST(ParallelScan, RealChildWithThousandsOfSocketsIsCountedByEveryWorkerCount) {
    SocketChild hog, small;
    ASSERT_TRUE(hog.start(4000));
    ASSERT_TRUE(small.start(6));
    auto child_rows = [&](const CensusResult& table) {
        std::vector<RowText> rows;
        for (const RowText& row : rows_of(table))
            if (std::get<0>(row) == hog.pid || std::get<0>(row) == small.pid) rows.push_back(row);
        return rows;
    };
    CensusResult single;
    scan_processes("/proc", {}, single, 1);
    const std::vector<RowText> want = child_rows(single);
    ASSERT_EQ(want.size(), 2u);
    // The name is taken from the row itself, so only the pid and the count are tested here; the
    // loop below then requires the same name from every scan.
    EXPECT_EQ(want[0], RowText(hog.pid, std::get<1>(want[0]), 4000));
    EXPECT_EQ(want[1], RowText(small.pid, std::get<1>(want[1]), 6));
    // With 4000 sockets the larger child's directory lies far above the threshold of 64, so that
    // value puts it on the shared side.
    for (std::size_t share_above : {shared_directory_entries, std::size_t{64}}) {
        for (int workers : {2, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, share above " << share_above);
            CensusResult table;
            scan_processes("/proc", {}, table, workers, share_above);
            EXPECT_EQ(child_rows(table), want);
        }
    }
}
