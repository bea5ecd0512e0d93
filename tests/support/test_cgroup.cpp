/*
 * Makes a real cgroup for a test, moves processes into it and takes it down again. create() finds
 * the cgroup2 mount, makes the directory there and sets the fields from which add() and the
 * destructor build their file names, so add() must come after a successful create(). The
 * destructor empties the directory before removing it, since the kernel refuses to remove a cgroup
 * that still has processes.
 */
#include "tests/support/test_cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

bool write_text(const std::string& file, const std::string& text, std::string* error) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() may change errno, so the error of the write is kept for the message.
    const int saved = errno;
    if (fd >= 0) close(fd);
    if (!written && error != nullptr)
        *error = "cannot write '" + text + "' to " + file + ": " + std::strerror(saved);
    return written;
}

std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

bool find_unified_hierarchy(std::string& mount_point, std::string& root) {
    // "36 27 0:32 / /sys/fs/cgroup rw,relatime shared:9 - cgroup2 cgroup2 rw"
    for (const std::string& line : lines_of("/proc/self/mountinfo")) {
        std::istringstream fields(line);
        std::string id, parent, device, mount_root, point, field;
        fields >> id >> parent >> device >> mount_root >> point;
        // Optional fields such as shared:9 vary in number, so this skips to the lone dash; the
        // filesystem type follows it.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        if (type == "cgroup2") {
            mount_point = point;
            root = mount_root;
            return true;
        }
    }
    return false;
}

bool TestCgroup::create(const std::string& name, std::string* error) {
    std::string root;
    if (!find_unified_hierarchy(mount_point, root)) {
        *error = "no cgroup2 hierarchy in /proc/self/mountinfo";
        return false;
    }
    const std::string candidate = mount_point + "/" + name;
    if (mkdir(candidate.c_str(), 0755) != 0) {
        *error = "cannot make " + candidate + ": " + std::strerror(errno);
        return false;
    }
    // Set only once mkdir succeeded: an empty directory tells the destructor that there is nothing
    // to remove, so one that already existed is left alone.
    directory = candidate;
    // A root of "/" would double the slash: "/" and "x" give "/x", while "/a" and "x" give "/a/x".
    path = (root == "/" ? "" : root) + "/" + name;
    return true;
}

bool TestCgroup::add(pid_t pid, std::string* error) {
    return write_text(directory + "/cgroup.procs", std::to_string(pid), error);
}

TestCgroup::~TestCgroup() {
    if (directory.empty()) return;
    // A process that is ending may hold the directory a moment longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        for (const std::string& pid : lines_of(directory + "/cgroup.procs"))
            (void)write_text(mount_point + "/cgroup.procs", pid, nullptr);
        if (rmdir(directory.c_str()) == 0 || errno == ENOENT) return;
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
