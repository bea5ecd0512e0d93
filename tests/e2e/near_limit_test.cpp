// Processes near their descriptor limit that the shown rows leave out,
// against real children at known counts under a soft limit of 64: one
// holding only files, one holding a socket, one just below 90 %. Both
// scans must find them; the table lists the fullest five, the JSON every
// one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/held_child.h"
#include "tests/support/run.h"

namespace {

// A child holding `sockets` sockets and files up to `descriptors` in all,
// under a soft limit of 64.
bool start_at(HeldChild& child, int sockets, int descriptors) {
    return child.start_holding([sockets, descriptors] {
        for (int i = 0; i < sockets; ++i)
            if (socket(AF_UNIX, SOCK_DGRAM, 0) < 0) return false;
        while (open_descriptor_count() < descriptors)
            if (open("/dev/null", O_RDONLY) < 0) return false;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        limit.rlim_cur = 64;
        return open_descriptor_count() == descriptors && setrlimit(RLIMIT_NOFILE, &limit) == 0;
    });
}

std::string jq(const std::string& document, const std::string& filter) {
    RunOptions options;
    options.stdin_text = document;
    const RunResult result = run_program({"jq", "-r", filter}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err << document;
    return result.out;
}

// The share of "also near the fd limit: PID NAME, N of M descriptors".
double share_of(const std::string& line) {
    const std::size_t comma = line.rfind(", ");
    const std::size_t of = line.find(" of ", comma);
    return std::atof(line.c_str() + comma + 2) / std::atof(line.c_str() + of + 4);
}

} // namespace

TEST(NearLimit, ProcessesLeftOutAreListedWhateverTheirSocketsByBothScans) {
    HeldChild files, socket_holder, below;
    ASSERT_TRUE(start_at(files, 0, 60));
    ASSERT_TRUE(start_at(socket_holder, 1, 61));
    ASSERT_TRUE(start_at(below, 0, 57)); // 89 %
    std::string name_only = read_file("/proc/self/comm");
    name_only.pop_back(); // its newline
    const std::string files_line = "also near the fd limit: " + std::to_string(files.pid) + " " +
                                   name_only + ", 60 of 64 descriptors";

    for (const char* scan : {"proc", "kernel"}) {
        SCOPED_TRACE(scan);
        // No row is shown, so the socket holder is left out too.
        const RunResult table = run_fdcensus({"--scan", scan, "--limits", "--top", "0"});
        ASSERT_EQ(table.exit_code, 0) << table.err;
        std::vector<std::string> near;
        for (const std::string& line : split_lines(table.out))
            if (line.rfind("also near the fd limit: ", 0) == 0) near.push_back(line);
        ASSERT_LE(near.size(), 5u);
        for (std::size_t i = 1; i < near.size(); ++i)
            EXPECT_GE(share_of(near[i - 1]), share_of(near[i])) << table.out;
        // On a busy host five fuller processes may take the lines.
        if (std::find(near.begin(), near.end(), files_line) == near.end()) {
            ASSERT_EQ(near.size(), 5u) << table.out;
            EXPECT_GE(share_of(near.back()), 60.0 / 64) << table.out;
        }
        for (const std::string& line : near)
            EXPECT_EQ(line.find(" " + std::to_string(below.pid) + " "), std::string::npos);

        const RunResult json = run_fdcensus({"--scan", scan, "--json", "--limits", "--top", "0"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        const auto member = [&](const HeldChild& child) {
            return jq(json.out, ".also_near_limit[] | select(.pid == " + std::to_string(child.pid) +
                                    ") | \"\\(.name) \\(.fds) \\(.fd_limit)\"");
        };
        EXPECT_EQ(member(files), name_only + " 60 64\n");
        EXPECT_EQ(member(socket_holder), name_only + " 61 64\n");
        EXPECT_EQ(member(below), "");
    }
}
