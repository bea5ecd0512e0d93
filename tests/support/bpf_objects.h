// The BPF objects a process holds descriptors of (programs, maps, links),
// by the ids the kernel gave them, and whether the kernel still has them:
// what shows that a program goes with the process that loaded it. And
// whether this kernel lets a function-exit program load at all.
#pragma once

#include <sys/types.h>

#include <vector>

struct BpfObjectIds {
    std::vector<unsigned> programs;
    std::vector<unsigned> maps;
    std::vector<unsigned> links;
};

// The prog_id, map_id and link_id of pid's descriptors (/proc/PID/fdinfo).
BpfObjectIds bpf_objects_held(pid_t pid);
// How many of them the kernel still has, each looked up by its id.
int bpf_objects_alive(const BpfObjectIds& ids);
// True once the kernel has none of them left, within the time-out: it frees
// them a moment after their last descriptor closes.
bool wait_until_bpf_objects_gone(const BpfObjectIds& ids, int timeout_ms = 30000);

// Loads a program of two instructions on the exit of the kernel function
// `function` (found by name in /sys/kernel/btf/vmlinux) and unloads it: 0
// when the kernel took it, else the errno it refused it with.
int try_function_exit(const char* function);
