/*
 * Starts a program in a forked child with pipes on its standard streams, feeds it input and
 * collects its output in one poll loop until both outputs end or time runs out, then reaps it and
 * turns the wait status into an exit code. The child side applies the options before it execs. The
 * other helpers search and split the text collected, and make, list, read and remove files for
 * tests.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Reads once per call, so the poll loop can serve the other descriptors in between. End of file or
// a lasting error closes fd and sets the caller's variable to -1, which is what ends the loop in
// run_program.
void drain(int& fd, std::string& into) {
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

} // namespace

void exec_child(const std::vector<std::string>& argv, const RunOptions& options) {
    // Removal comes first, so a name in both lists ends up set.
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
        _exit(126);
    if (options.as_user >= 0) {
        const auto id = static_cast<uid_t>(options.as_user);
        // The uid goes last: once it is no longer root's, the process may not change its groups or
        // gid.
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
    }
    if (options.descriptor_limit.rlim_max != 0) {
        // Closes the inherited descriptors from 3 up, since lowering the limit alone would leave
        // them open.
        if (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &options.descriptor_limit) != 0)
            _exit(126);
    }
    // The pointers lead into argv's own strings, and execvp needs the null entry to find the end.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec failed. _exit leaves the stdio buffers copied from the parent
    // unflushed.
    _exit(127);
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies lack the
    // flag. A child that kept the write end of its own input would never see it end.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // The file takes the pipe's place as descriptor 1, so result.out stays empty.
        if (!options.stdout_path.empty()) {
            const int mode = options.stdout_append ? O_APPEND : O_TRUNC;
            int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | mode, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
            close(fd);
        }
        dup2(err_pipe[1], 2);
        exec_child(argv, options);
    }
    // While the parent held a write end of the output pipes, its reads would never reach end of
    // file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const std::string& input = options.stdin_text;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    // Only the outputs keep the loop going; input still unsent does not.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // What was read so far stays in result, and the kill lets the waitpid below return.
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // After EINTR no revents is set, so the round does nothing and the time left is worked out
        // again.
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Any event counts, a hangup too, because only a read shows the end of file.
            if (!fds[i].revents) continue;
            if (fds[i].fd == out_fd)
                drain(out_fd, result.out);
            else if (fds[i].fd == err_fd)
                drain(err_fd, result.err);
            else if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A failed write, such as EPIPE from a child that closed its input, ends the
                // feeding but not the collecting.
                if (w < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
            }
        }
    }
    for (int fd : {out_fd, err_fd, in_fd})
        if (fd >= 0) close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

RunResult run_fdcensus(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{FDCENSUS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

RunOptions console_env() {
    RunOptions options;
    options.unset_env = {"DISPLAY", "QUILLKIT_THEME", "QUILLKIT_RENDER_MODE"};
    return options;
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives "a" alone, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Searches on from one byte after each match, so "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part, std::size_t from) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part, from); at != std::string::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fdcensus-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave unreadable directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a directory only on the next increment, by when the owner has
        // access. Symlinks are left out because permissions would follow them and change the
        // target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> directory_names(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting is what makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> directory_tree(const std::string& root) {
    std::vector<std::string> entries;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
        entries.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error ends the text as end of file does.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}
