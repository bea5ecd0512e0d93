// The per-process files both scans read, from real files: a name is the
// whole comm without its final newline, and the start time is read after
// the name's last parenthesis.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scan/process_files.h"
#include "tests/support/fake_proc.h"
#include "tests/support/run.h"

namespace {

void add_process(const std::string& root, const std::string& pid_dir, const char* comm,
                 const std::vector<std::string>& links) {
    add_fake_process(root, pid_dir, comm, links);
}

} // namespace

// comm holds what the owner set and one newline after it: the name is all
// of it but that last newline, cut to 63 bytes.
TEST(ProcessName, IsTheWholeCommWithoutItsFinalNewline) {
    TempDir temp;
    const int root_fd = open(temp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    const struct {
        const char* name;
        std::string comm;
        std::string want;
        ProcessFileRead read;
    } cases[] = {
        {"newlines inside", "x\ny\r\nz\n", "x\ny\r\nz", ProcessFileRead::read},
        {"only the last newline goes", "two\n\n", "two\n", ProcessFileRead::read},
        {"no final newline", "plain", "plain", ProcessFileRead::read},
        {"longer than the field", std::string(70, 'a') + "\n", std::string(63, 'a'),
         ProcessFileRead::read},
        {"a newline alone", "\n", "?", ProcessFileRead::unreadable},
        {"empty", "", "?", ProcessFileRead::unreadable},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        add_process(temp.path, std::to_string(i + 1), cases[i].comm.c_str(), {});
        char name[process_name_size];
        EXPECT_EQ(read_process_name(root_fd, static_cast<int>(i + 1), name), cases[i].read);
        EXPECT_EQ(std::string(name), cases[i].want);
    }
    char name[process_name_size];
    EXPECT_EQ(read_process_name(root_fd, 99, name), ProcessFileRead::unreadable);
    EXPECT_STREQ(name, "?");
    close(root_fd);
}

// The start time that tells a reused pid apart is field 22, counted after
// the name's last parenthesis, so a name holding ") " cannot shift it.
TEST(ProcessStartTime, ReadsTheStartTimeAfterTheLastParenthesis) {
    TempDir dir;
    struct Case {
        const char* stat;
        bool ok;
        unsigned long long start;
    };
    const Case cases[] = {
        {"42 (sh) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 200\n", true,
         987654},
        {"42 (a) b) 1 2) R 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 55 1 1\n", true, 55},
        {"42 (cut) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1\n", false, 0},
        {"42 no parenthesis\n", false, 0},
    };
    const std::string path = dir.path + "/stat";
    int dir_fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        write_file(path, c.stat);
        unsigned long long start = 0;
        EXPECT_EQ(read_process_start_time(dir_fd, "stat", start) == ProcessFileRead::read, c.ok);
        if (c.ok) {
            EXPECT_EQ(start, c.start);
        }
    }
    unsigned long long start = 0;
    EXPECT_TRUE(unlink(path.c_str()) == 0 &&
                read_process_start_time(dir_fd, "stat", start) == ProcessFileRead::unreadable);
    close(dir_fd);

    int self = open("/proc/self", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(self, 0);
    EXPECT_EQ(read_process_start_time(self, "stat", start), ProcessFileRead::read);
    EXPECT_GT(start, 0u);
    close(self);
}
