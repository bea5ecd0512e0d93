// Real cgroups for tests of the census's UNIT column: a unit-like directory
// ("fdctest-123.service", "docker-<64 hex digits>.scope") made under the
// host's unified (v2) hierarchy, found in /proc/self/mountinfo, with the
// test's children moved in by writing cgroup.procs. A test process may
// create and fill one as root. Whatever happens, the directory goes: the
// destructor moves every process still in it back to the hierarchy's root
// and removes it.
#pragma once

#include <sys/types.h>

#include <string>

// The unified hierarchy's mount point and its root as mountinfo gives it
// (the path of the cgroup mounted there, "/" outside a cgroup namespace
// that hides the rest); false when the host has none mounted.
bool find_unified_hierarchy(std::string& mount_point, std::string& root);

struct TestCgroup {
    std::string directory; // "/sys/fs/cgroup/fdctest-123.service"
    std::string path;      // as /proc/PID/cgroup names it: "/fdctest-123.service"
    std::string mount_point;

    TestCgroup() = default;
    ~TestCgroup(); // moves its processes out and removes the directory
    TestCgroup(const TestCgroup&) = delete;
    TestCgroup& operator=(const TestCgroup&) = delete;

    // Makes the directory `name` at the hierarchy's root; false with the reason.
    bool create(const std::string& name, std::string* error);
    // Moves pid into it; false with the reason.
    bool add(pid_t pid, std::string* error);
};
