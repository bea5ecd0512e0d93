// Running the real binary (or any program) from a test and reading what it printed.
#pragma once

#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

struct RunResult {
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
    int exit_code = -1; // exit status, or 128 + signal when killed by one
    bool timed_out = false;
};

struct RunOptions {
    // Variables to set ("NAME", "value") and to remove ("NAME") in the child's environment.
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::string working_directory; // empty: inherit
    std::string stdin_text;        // written to the child's standard input, then closed
    int timeout_ms = 60000;        // the child is killed after this long
    std::string stdout_path;       // non-empty: the child's standard output goes to this file
    // RLIMIT_NOFILE for the child; a hard limit of 0 keeps the test's. With
    // a limit the child starts with descriptors 0 to 2 alone, so that the
    // limit is what it has, whatever the test process holds open.
    rlimit descriptor_limit{};
    bool stdout_append = false; // ... appended to, as by ">>", instead of truncated
    // A uid and gid of 0 or more: the child drops to it (with no
    // supplementary groups) before it execs; a test that does so runs as root.
    int as_user = -1;
};

// In a forked child whose standard streams are in place: applies the
// environment, working directory and descriptor limit of options and execs
// argv[0] (searched in PATH when it has no '/'); exits 126 or 127 when that
// fails.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& options);

// Runs argv[0] (searched in PATH when it has no '/') with the given arguments.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the fdcensus binary built alongside the tests.
RunResult run_fdcensus(const std::vector<std::string>& args, const RunOptions& options = {});
// A console run's options: no display, and no theme or render mode from the
// environment, whatever the test's own environment holds.
RunOptions console_env();

// Splits text into lines at "\n"; a final line without "\n" is kept.
std::vector<std::string> split_lines(const std::string& text);
// How often part occurs in text from byte `from` on, overlaps included.
std::size_t occurrences(const std::string& text, const std::string& part, std::size_t from = 0);

// A fresh directory under the system temp dir, removed with its contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

std::string read_file(const std::string& path);
// The names in directory, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& directory);
// Everything below root, at any depth, as sorted paths relative to it.
std::vector<std::string> directory_tree(const std::string& root);
// Everything readable from fd until end of file.
std::string read_to_end(int fd);
void write_file(const std::string& path, const std::string& contents);
