// Catching refused calls: a BPF program counts, inside the kernel and at the
// moment it refuses them, the system calls refused a descriptor under the
// process's limit (EMFILE), a file in the system's table (ENFILE), or a
// local port or address for a socket (EADDRNOTAVAIL, EADDRINUSE), per thread
// group, from the catcher's open to its close; a process that exited keeps
// its count and its name. Loading needs root or CAP_BPF with CAP_PERFMON,
// the kernel's BTF and Linux 5.14 or later. Rounds, rows and words are the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// causes

enum RefusalCause : int {
    refusal_emfile,        // no descriptor under the process's RLIMIT_NOFILE
    refusal_enfile,        // no file in the system's table (fs.file-max)
    refusal_eaddrnotavail, // no local port for a connect, or a bind's address not the host's
    refusal_eaddrinuse,    // no local port for a bind to port 0
    refusal_causes,
};

// "EMFILE", "ENFILE", "EADDRNOTAVAIL", "EADDRINUSE"
const char* refusal_cause_name(RefusalCause cause);

// counts

constexpr int refusal_process_slots = 4096;   // processes one catcher keeps apart
constexpr std::size_t refusal_name_size = 16; // a task's comm with its terminator

struct RefusedProcess {
    int pid = 0;                                // thread group id in the caller's namespace
    std::uint64_t start_ns = 0;                 // its start, ns since boot (/proc/PID/stat)
    char name[refusal_name_size] = {};          // its comm at its latest refused call
    std::uint64_t refused[refusal_causes] = {}; // calls refused since the open, by cause
};

// Cumulative since the open, so that rounds diff and exporters count. A
// pid used again by a later process is a second entry, told apart by start.
struct RefusalCounts {
    std::vector<RefusedProcess> processes;       // by pid, then start
    std::uint64_t unlisted[refusal_causes] = {}; // of new processes once every slot was taken
    std::uint64_t unseen[refusal_causes] = {};   // of processes outside the caller's pid namespace
};

// the catcher

enum CatchStatus : int {
    catch_ok,
    catch_not_built,    // configured with FDC_CATCH=OFF
    catch_no_privilege, // neither root nor CAP_BPF with CAP_PERFMON
    catch_no_btf,       // no /sys/kernel/btf/vmlinux
    catch_too_old,      // a kernel before 5.14 refused the program
    catch_locked_down,  // kernel lockdown keeps kernel memory from BPF
    catch_failed,       // anything else the kernel refused
};

// Function exits need Linux 5.17 (6.0 on arm64) and a kernel that takes
// them; the system call exits count every call that returned EMFILE or
// ENFILE (inotify's instance limit too), and the address errors only on
// x86-64 and arm64, where they can tell connect and bind.
enum CatchHooks : int {
    catch_hooks_best,           // function exits where they load, else system call exits
    catch_hooks_function_exits, // on the kernel functions that refuse: nothing else pays
    catch_hooks_syscall_exits,  // raw_syscalls:sys_exit: every system call pays a little
};

struct fdc_catch_program; // the loaded program (app/catch/bpf/catch_loader.h)

// A loaded program, read as often as wanted; closed when it goes.
struct RefusalCatcher {
    fdc_catch_program* program = nullptr;
    CatchHooks hooks = catch_hooks_best; // the ones that loaded

    RefusalCatcher() = default;
    ~RefusalCatcher();
    RefusalCatcher(const RefusalCatcher&) = delete;
    RefusalCatcher& operator=(const RefusalCatcher&) = delete;
};

// Loads and attaches the program (closing what catcher held) with the hooks
// wanted. On failure *reason says why in a few words, such as "no privilege
// (needs root, or CAP_BPF and CAP_PERFMON)".
CatchStatus open_refusal_catcher(RefusalCatcher& catcher, CatchHooks wanted = catch_hooks_best,
                                 std::string* reason = nullptr);
// Every count since the open into counts (emptied first), read from memory
// the kernel counts into: no system call, nothing allocated past the
// largest earlier read.
CatchStatus read_refused_calls(const RefusalCatcher& catcher, RefusalCounts& counts);
// The hooks and where they are, such as "system call exits (raw_syscalls:sys_exit)".
const char* describe_catch_hooks(CatchHooks hooks);
// Detaches and frees; the end of the process does the same.
void close_refusal_catcher(RefusalCatcher& catcher);
