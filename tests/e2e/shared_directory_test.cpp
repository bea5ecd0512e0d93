// Root writing where an ordinary user points it: the real binary run as
// root with --output, --logging and --screenshot naming things uid 65534
// planted in a sticky world-writable directory, with the kernel's own
// protections for such directories off and on. Whatever they say, no root
// file changes, nothing is made outside the directory, nothing blocks, and
// each refusal is the writer's own message and status.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/census_note.h"
#include "tests/support/run.h"
#include "tests/support/shared_directory.h"

namespace {

RunOptions without_window() {
    RunOptions options = console_env();
    options.timeout_ms = 20000;
    return options;
}

// The screenshot is refused before the window opens, so the display is
// never reached; were it tried, the run would end with the display's error.
RunOptions with_unreachable_display() {
    RunOptions options = without_window();
    options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE"};
    options.set_env = {{"DISPLAY", ":65000"}};
    return options;
}

enum class Writer { output, logging, screenshot };

struct Outcome {
    int status;
    std::string err;
};

RunResult run_writer(Writer writer, const std::string& path) {
    switch (writer) {
    case Writer::output:
        return run_fdcensus({"--prometheus", "--top", "3", "--output", path}, without_window());
    case Writer::logging:
        return run_fdcensus({"--logging", path, "--top", "3"}, without_window());
    case Writer::screenshot:
        return run_fdcensus({"--screenshot", path}, with_unreachable_display());
    }
    return {};
}

// --output replaces the name itself, a symlink and a hard link included, and
// writes a stream in place: only the user's FIFO (another user's, in a
// shared directory) and a directory are refused. The logs and the
// screenshot refuse every one of them.
Outcome expected(Writer writer, Planted what, const std::string& path) {
    switch (writer) {
    case Writer::output:
        if (what == Planted::fifo)
            return {1, "fdcensus: cannot write " + path +
                           ": not owned by you in a shared directory\n"};
        if (what == Planted::directory)
            return {1, "fdcensus: cannot write " + path + ": Is a directory\n"};
        return {0, ""};
    case Writer::logging:
        return {2, "fdcensus: error: cannot open logging file " + path + "\n"};
    case Writer::screenshot:
        return {1, "error: cannot write screenshot " + path + "\n"};
    }
    return {};
}

const char* writer_name(Writer writer) {
    switch (writer) {
    case Writer::output:
        return "--output";
    case Writer::logging:
        return "--logging";
    case Writer::screenshot:
        return "--screenshot";
    }
    return "?";
}

// What is left at the name after a run that wrote the report there.
void expect_report_in_place_of(Planted what, const std::string& path) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(path).rfind("# HELP fdcensus_", 0), 0u);
    // An existing regular file keeps its owner and mode; a link's
    // replacement is root's own new file.
    EXPECT_EQ(info.st_uid, what == Planted::own_file ? nobody_uid : 0u);
    EXPECT_EQ(info.st_nlink, 1u);
    if (what == Planted::hard_link) {
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

} // namespace

TEST(SharedDirectory, NothingAnotherUserPlantedIsFollowedOrWrittenThrough) {
    FsProtection protection;
    ASSERT_TRUE(protection.held()) << "fs.protected_* cannot be read";
    for (const int setting : {0, 1}) {
        for (const Writer writer : {Writer::output, Writer::logging, Writer::screenshot}) {
            for (const Planted what : every_plant()) {
                SCOPED_TRACE(std::string(writer_name(writer)) + " into: " + plant_name(what) +
                             ", fs.protected_* " + std::to_string(setting));
                SharedDirectory dir;
                ASSERT_TRUE(dir.made);
                // Planted with the protections off: with fs.protected_hardlinks
                // on, the user could not link to root's file.
                ASSERT_TRUE(protection.set(0));
                const std::string path = dir.shared + "/x";
                ASSERT_TRUE(plant(dir, what, path.substr(dir.shared.size() + 1)));
                ASSERT_TRUE(protection.set(setting));
                const std::string victims = victims_state(dir);
                struct stat planted {};
                ASSERT_EQ(lstat(path.c_str(), &planted), 0);
                const std::string planted_text = S_ISREG(planted.st_mode) ? read_file(path) : "";

                const RunResult run = run_writer(writer, path);
                ASSERT_TRUE(protection.set(0));

                if (run.timed_out) {
                    ADD_FAILURE() << "the run blocked";
                    continue;
                }
                const Outcome want = expected(writer, what, path);
                EXPECT_EQ(run.exit_code, want.status) << run.err;
                EXPECT_EQ(without_unreadable_note(run.err), want.err);
                EXPECT_EQ(victims_state(dir), victims);
                EXPECT_EQ(directory_names(dir.shared), std::vector<std::string>{"x"});
                if (want.status == 0) {
                    expect_report_in_place_of(what, path);
                    continue;
                }
                struct stat left {};
                ASSERT_EQ(lstat(path.c_str(), &left), 0);
                EXPECT_EQ(left.st_ino, planted.st_ino);
                EXPECT_EQ(left.st_mode, planted.st_mode);
                if (S_ISREG(left.st_mode)) {
                    EXPECT_EQ(read_file(path), planted_text);
                }
            }
        }
    }
}
