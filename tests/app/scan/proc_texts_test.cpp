// The /proc texts as the scans parse them: the soft "Max open files" limit,
// the state and flags of a stat text, and a socket link's inode.
#include <string>

#include <gtest/gtest.h>

#include "app/scan/census_result.h"
#include "app/scan/proc_texts.h"

TEST(CensusLimits, ParsesTheSoftOpenFilesLimit) {
    const std::string head = "Limit                     Soft Limit           Hard Limit           "
                             "Units     \n";
    // The rows that must fail cover a limits text without the wanted line, a number with a letter
    // behind it, a text that ends before the value, and a 20-digit number beyond the range of long
    // long. "12x" must not pass as 12.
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
        // The 7 is a marker: rows that expect false also expect 7, which shows that a failed parse
        // leaves the caller's value untouched.
        long long limit = 7;
        EXPECT_EQ(parse_limits_open_files(c.text, limit), c.found);
        EXPECT_EQ(limit, c.limit);
    }
}

// The unit comes from the unified line, or from the name=systemd line where
// the unified one says "/" or is missing, as on hybrid and v1 hosts.
TEST(CgroupTexts, TakeTheUnitFromTheHierarchyThatNamesIt) {
    // The order of the lines must not matter: in the third row the systemd line comes first, yet
    // the unified path /b.service wins because it is not "/". A hierarchy with another name, such
    // as elogind, is not used in its place.
    const struct {
        const char* name;
        std::string text;
        const char* path;
        // The unit is the last named part of the path, so a trailing slash is passed over. A "-"
        // means there is none, both for "/" and for the empty path that results when neither line
        // is present.
        const char* unit;
    } cases[] = {
        {"unified", "0::/system.slice/nginx.service\n", "/system.slice/nginx.service",
         "nginx.service"},
        {"hybrid, unified at the root",
         "12:cpu,cpuacct:/\n1:name=systemd:/user.slice/user-0.slice/session-3.scope\n0::/\n",
         "/user.slice/user-0.slice/session-3.scope", "session-3.scope"},
        {"hybrid, unified in a unit", "1:name=systemd:/a.service\n0::/b.service\n", "/b.service",
         "b.service"},
        {"v1 only", "4:memory:/x\n1:name=systemd:/system.slice/cron.service",
         "/system.slice/cron.service", "cron.service"},
        {"the root", "0::/\n", "/", "-"},
        {"a trailing slash", "0::/machine.slice/\n", "/machine.slice/", "machine.slice"},
        {"another named hierarchy", "3:name=elogind:/c2\n0::/\n", "/", "-"},
        {"neither line", "5:devices:/x\n", "", "-"},
        {"empty", "", "", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text belongs to the cases array, which outlives the loop, so a view into it stays
        // valid for both checks.
        const std::string_view path = parse_cgroup_path(c.text);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(cgroup_unit(path), c.unit);
    }
}

TEST(CgroupTexts, SplitsACommandLineAtItsNuls) {
    using namespace std::string_literals;
    // The s suffix is needed because a plain literal turned into a string would end at its first
    // NUL. A NUL closes an argument, so the last one adds no empty entry, while two in a row do:
    // "a", "", "b". Hence a lone NUL gives one empty argument and an empty text gives none.
    const struct {
        std::string text;
        std::vector<std::string_view> arguments;
    } cases[] = {
        {"", {}},
        {"sh\0-c\0echo a b\0"s, {"sh", "-c", "echo a b"}},
        {"a\0\0b\0"s, {"a", "", "b"}},
        {"rewritten title"s, {"rewritten title"}},
        {"\0"s, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The vector starts with an old entry to show that the split replaces the contents rather
        // than appending, even when the text is empty.
        std::vector<std::string_view> arguments = {"stale"};
        split_cmdline(c.text, arguments);
        EXPECT_EQ(arguments, c.arguments);
    }
}

// The state and the task flags come after the name's last parenthesis, so
// that a name holding ") " cannot shift them.
TEST(StatText, ReadsTheStateAndTheFlags) {
    const struct {
        const char* text;
        bool read;
        char state;
        unsigned long long flags;
    } cases[] = {
        {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0", true, 'S', 2129984},
        {"77 (a) Z 1 2 3) I 5 5 5 0 -1 64 0", true, 'I', 64},
        {"9 (x) R 1 1 1 0 -1", false, '?', 0},
        {"9 (x) R 1 1 1 0 -1 flags", false, '?', 0},
        {"no parenthesis S 1 1 1 0 -1 7", false, '?', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Failing rows expect these starting values back. The third row has a readable state R but
        // ends before the flags, and still the state must remain '?': both values are set or
        // neither is.
        char state = '?';
        unsigned long long flags = 0;
        EXPECT_EQ(parse_stat_state_and_flags(c.text, state, flags), c.read);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(SocketLinks, InodeOfASocketLinkAndNothingElse) {
    const struct {
        const char* text;
        // Zero is the answer for anything that is not a complete socket link: no digits, a letter
        // among them, or no closing bracket. Nineteen digits always fit in 64 bits, while twenty
        // may not, which is why the longer number is refused.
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

// The state is hexadecimal, in either letter case, so 0A and 0a both give 10, while the inode is
// decimal. The inode is the tenth column separated by spaces; the longer IPv6 addresses in the
// fourth row show that it cannot be found at a fixed offset.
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
        // After a refused line the two outputs are not checked, so this test promises nothing
        // about what they hold then.
        if (!c.parsed) continue;
        EXPECT_EQ(state, c.state) << c.line;
        EXPECT_EQ(inode, c.inode) << c.line;
    }
}
