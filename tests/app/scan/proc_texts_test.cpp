// The /proc texts as the scans parse them: the soft "Max open files" limit,
// a socket link's inode.
#include <string>

#include <gtest/gtest.h>

#include "app/scan/census_result.h"
#include "app/scan/proc_texts.h"

TEST(CensusLimits, ParsesTheSoftOpenFilesLimit) {
    const std::string head = "Limit                     Soft Limit           Hard Limit           "
                             "Units     \n";
    const struct {
        const char* name;
        std::string text;
        bool found;
        long long limit;
    } cases[] = {
        {"number",
         head + "Max open files            1024                 524288               files     \n",
         true, 1024},
        {"unlimited",
         head + "Max open files            unlimited            unlimited            files     \n",
         true, no_fd_limit},
        {"last line without newline", head + "Max open files            65536                65536",
         true, 65536},
        {"missing",
         head + "Max processes             96344                96344                processes \n",
         false, 7},
        {"garbage value",
         head + "Max open files            12x                  12                   files\n",
         false, 7},
        {"label only", "Max open files", false, 7},
        {"empty", "", false, 7},
        {"too long", "Max open files            12345678901234567890 1 files\n", false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long long limit = 7;
        EXPECT_EQ(parse_limits_open_files(c.text, limit), c.found);
        EXPECT_EQ(limit, c.limit);
    }
}

TEST(SocketLinks, InodeOfASocketLinkAndNothingElse) {
    const struct {
        const char* text;
        unsigned long long inode;
    } cases[] = {
        {"socket:[12345]", 12345},
        {"socket:[18446744073709551]", 18446744073709551ULL},
        {"socket:[]", 0},
        {"socket:[12a]", 0},
        {"socket:[123", 0},
        {"pipe:[12345]", 0},
        {"socket:[99999999999999999999]", 0}, // past 19 digits
        {"/dev/null", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_link_inode(c.text), c.inode) << c.text;
}

TEST(NetTcpTables, StateAndInodeOfEachSocketLine) {
    const struct {
        const char* line;
        bool parsed;
        unsigned state;
        unsigned long long inode;
    } cases[] = {
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode",
         false, 0, 0},
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
         "0 31337 1 0000000000000000 100 0 0 10 0",
         true, 10, 31337},
        {"   1: 0100007F:9C4A 0100007F:1F90 08 00000000:00000001 00:00000000 00000000  1000        "
         "0 4242 1 0000000000000000 20 4 30 10 -1",
         true, 8, 4242},
        {"   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0a "
         "00000000:00000000 00:00000000 00000000     0        0 7 1",
         true, 10, 7},
        {"   3: 0100007F:1F90 00000000:0000 0A 00000000:00000000", false, 0, 0}, // cut short
        {"   4: 0100007F:1F90 00000000:0000 XY 00000000:00000000 00:00000000 00000000 0 0 9", false,
         0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        unsigned state = 0;
        unsigned long long inode = 0;
        EXPECT_EQ(parse_net_tcp_line(c.line, state, inode), c.parsed) << c.line;
        if (!c.parsed) continue;
        EXPECT_EQ(state, c.state) << c.line;
        EXPECT_EQ(inode, c.inode) << c.line;
    }
}
