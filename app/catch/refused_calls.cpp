// The catcher's user-space half: load the refusal count program
// (app/catch/bpf/refusal_count.bpf.c) through app/catch/bpf/catch_loader.h,
// read its counts from the memory it counts into, and turn a refusal into a
// status and a reason.
//
// Cost: loading verifies and relocates the program (a few milliseconds,
// once per catcher); with the best hooks, a kernel that refuses function
// exits pays one more load, of the build that it refuses. A read copies the
// slots taken so far, sorts them and adds up the twins a race left; it
// makes no system call and allocates only past its largest earlier size.
#include "app/catch/refused_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bpf/load_conditions.h"

#ifdef FDC_CATCH_BUILT
#include "app/catch/bpf/catch_loader.h"
#endif

namespace {

constexpr const char* cause_names[refusal_causes] = {"EMFILE", "ENFILE", "EADDRNOTAVAIL",
                                                     "EADDRINUSE"};

CatchStatus fail(CatchStatus status, const std::string& why, std::string* reason) {
    if (reason != nullptr) *reason = why;
    return status;
}

#ifdef FDC_CATCH_BUILT

constexpr bool same_cause(RefusalCause cause, fdc_catch_cause in_program) {
    return static_cast<int>(cause) == static_cast<int>(in_program);
}
static_assert(same_cause(refusal_causes, fdc_catch_causes) &&
              same_cause(refusal_emfile, fdc_cause_emfile) &&
              same_cause(refusal_enfile, fdc_cause_enfile) &&
              same_cause(refusal_eaddrnotavail, fdc_cause_eaddrnotavail) &&
              same_cause(refusal_eaddrinuse, fdc_cause_eaddrinuse));
static_assert(refusal_process_slots == FDC_CATCH_SLOTS);
static_assert(refusal_name_size == FDC_CATCH_COMM_SIZE);
static_assert(FDC_CATCH_EMFILE == EMFILE && FDC_CATCH_ENFILE == ENFILE &&
                  FDC_CATCH_EADDRINUSE == EADDRINUSE && FDC_CATCH_EADDRNOTAVAIL == EADDRNOTAVAIL,
              "the program compares the kernel's error numbers with these");

CatchStatus explain_refusal(int error, const char* step, std::string* reason) {
    std::string release;
    if (kernel_locked_down())
        return fail(catch_locked_down, "locked down (kernel lockdown: confidentiality)", reason);
    if (kernel_before(5, 14, release))
        return fail(catch_too_old,
                    "kernel too old (Linux 5.14 or later needed, this is " + release + ")", reason);
    std::string what = std::string(step) + ": " + std::strerror(error);
    if (error == EPERM || error == EACCES)
        return fail(catch_no_privilege, "no privilege (the kernel refused: " + what + ")", reason);
    if (error == ENOSYS) return fail(catch_failed, "no BPF in this kernel", reason);
    return fail(catch_failed, "the kernel refused the program (" + what + ")", reason);
}

// The caller's pid namespace: its level is the number of ancestors, one
// fewer than the pids /proc/self/status lists on its NSpid line. A /proc of
// the caller's own namespace (a container's) lists one pid only; the level
// is then too low, and the program searches on from it.
bool find_reader_namespace(fdc_catch_namespace& reader) {
    struct stat ns {};
    if (stat("/proc/self/ns/pid", &ns) != 0) return false;
    reader.inode = static_cast<fdc_u32>(ns.st_ino);
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return false;
    char line[512];
    int pids = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "NSpid:", 6) != 0) continue;
        for (char* word = std::strtok(line + 6, " \t\n"); word != nullptr;
             word = std::strtok(nullptr, " \t\n"))
            ++pids;
    }
    (void)std::fclose(status);
    if (pids == 0) return false;
    reader.level = static_cast<fdc_u32>(pids - 1);
    return true;
}

// A slot once published, copied; false while the program is still filling it.
bool copy_slot(const fdc_catch_slot& slot, RefusedProcess& process) {
    if (__atomic_load_n(&slot.published, __ATOMIC_ACQUIRE) == 0) return false;
    process.pid = slot.pid;
    process.start_ns = slot.start_ns;
    std::memcpy(process.name, slot.comm, sizeof process.name - 1);
    process.name[sizeof process.name - 1] = '\0';
    for (int cause = 0; cause < refusal_causes; ++cause)
        process.refused[cause] = __atomic_load_n(&slot.refused[cause], __ATOMIC_RELAXED);
    return true;
}

// Sorts by pid and start, and adds each twin into the entry before it.
void merge_twins(std::vector<RefusedProcess>& processes) {
    auto before = [](const RefusedProcess& a, const RefusedProcess& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.start_ns < b.start_ns;
    };
    std::sort(processes.begin(), processes.end(), before);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        if (kept > 0 && processes[kept - 1].pid == processes[i].pid &&
            processes[kept - 1].start_ns == processes[i].start_ns) {
            for (int cause = 0; cause < refusal_causes; ++cause)
                processes[kept - 1].refused[cause] += processes[i].refused[cause];
            continue;
        }
        processes[kept++] = processes[i];
    }
    processes.resize(kept);
}

#endif // FDC_CATCH_BUILT

void clear_counts(RefusalCounts& counts) {
    counts.processes.clear();
    std::fill(std::begin(counts.unlisted), std::end(counts.unlisted), 0);
    std::fill(std::begin(counts.unseen), std::end(counts.unseen), 0);
}

} // namespace

const char* refusal_cause_name(RefusalCause cause) {
    return cause >= 0 && cause < refusal_causes ? cause_names[cause] : "?";
}

const char* describe_catch_hooks(CatchHooks hooks) {
    switch (hooks) {
    case catch_hooks_function_exits:
        return "function exits (alloc_fd, alloc_empty_file, __inet_hash_connect, __inet_bind, "
               "__inet6_bind)";
    case catch_hooks_syscall_exits:
        return "system call exits (raw_syscalls:sys_exit)";
    case catch_hooks_best:
        break;
    }
    return "function exits where they load, else system call exits";
}

RefusalCatcher::~RefusalCatcher() {
    close_refusal_catcher(*this);
}

#ifdef FDC_CATCH_BUILT

CatchStatus open_refusal_catcher(RefusalCatcher& catcher, CatchHooks wanted, std::string* reason) {
    close_refusal_catcher(catcher);
    if (!may_load_tracing_program())
        return fail(catch_no_privilege, "no privilege (needs root, or CAP_BPF and CAP_PERFMON)",
                    reason);
    if (access("/sys/kernel/btf/vmlinux", R_OK) != 0)
        return fail(catch_no_btf, "no BTF (the kernel has no /sys/kernel/btf/vmlinux)", reason);
    fdc_catch_namespace reader{};
    if (!find_reader_namespace(reader))
        return fail(catch_failed, "cannot tell the pid namespace (/proc/self/ns/pid)", reason);
    const char* step = "";
    CatchHooks loading = wanted == catch_hooks_syscall_exits ? catch_hooks_syscall_exits
                                                             : catch_hooks_function_exits;
    int err = fdc_catch_program_load(&catcher.program, loading == catch_hooks_function_exits,
                                     &reader, &step);
    if (err < 0 && wanted == catch_hooks_best) {
        loading = catch_hooks_syscall_exits;
        err = fdc_catch_program_load(&catcher.program, 0, &reader, &step);
    }
    if (err < 0) return explain_refusal(-err, step, reason);
    catcher.hooks = loading;
    return catch_ok;
}

CatchStatus read_refused_calls(const RefusalCatcher& catcher, RefusalCounts& counts) {
    clear_counts(counts);
    if (catcher.program == nullptr) return catch_failed;
    const fdc_catch_view view = fdc_catch_program_view(catcher.program);
    const fdc_u32 used =
        std::min<fdc_u32>(__atomic_load_n(view.slots_used, __ATOMIC_ACQUIRE), FDC_CATCH_SLOTS);
    for (fdc_u32 i = 0; i < used; ++i) {
        RefusedProcess process;
        if (copy_slot(view.slots[i], process)) counts.processes.push_back(process);
    }
    merge_twins(counts.processes);
    for (int cause = 0; cause < refusal_causes; ++cause) {
        counts.unlisted[cause] = __atomic_load_n(&view.unlisted[cause], __ATOMIC_RELAXED);
        counts.unseen[cause] = __atomic_load_n(&view.unseen[cause], __ATOMIC_RELAXED);
    }
    return catch_ok;
}

void close_refusal_catcher(RefusalCatcher& catcher) {
    fdc_catch_program_free(catcher.program);
    catcher.program = nullptr;
    catcher.hooks = catch_hooks_best;
}

#else // catching was configured out

CatchStatus open_refusal_catcher(RefusalCatcher& catcher, CatchHooks wanted, std::string* reason) {
    (void)wanted;
    close_refusal_catcher(catcher);
    return fail(catch_not_built, "not built in (configured with FDC_CATCH=OFF)", reason);
}

CatchStatus read_refused_calls(const RefusalCatcher& catcher, RefusalCounts& counts) {
    (void)catcher;
    clear_counts(counts);
    return catch_not_built;
}

void close_refusal_catcher(RefusalCatcher& catcher) {
    catcher.program = nullptr;
    catcher.hooks = catch_hooks_best;
}

#endif
