// SPDX-License-Identifier: (GPL-2.0-only OR BSD-2-Clause)
//
// The refusal count program: counts, per thread group, the system calls the
// kernel refuses a descriptor, a file or a local port, at the moment it
// refuses them, into a mapped array its loader reads without a system call
// (app/catch/bpf/catch_records.h).
//
// Built twice. With FDC_CATCH_FUNCTION_EXITS 1 (the default) it is five
// function-exit programs on the kernel functions that decide a refusal and
// return it unchanged to their callers:
//   alloc_fd             -EMFILE: no free descriptor below the limit it was
//                        given (RLIMIT_NOFILE for every new descriptor:
//                        open, socket, accept, pipe, dup, F_DUPFD...)
//   alloc_empty_file     ERR_PTR(-ENFILE): fs.file-max reached (a process
//                        with CAP_SYS_ADMIN is let past it)
//   __inet_hash_connect  -EADDRNOTAVAIL: a TCP connect (IPv4 and IPv6) found
//                        no free port in ip_local_port_range, or the port it
//                        was bound to makes a connection that exists
//   __inet_bind, __inet6_bind
//                        -EADDRNOTAVAIL: the address is not the host's;
//                        -EADDRINUSE for port 0: no free port in the range
//                        (an explicit port in use is not counted)
// None of the five calls another, and a system call stops at its first
// refusal: open and socket take their descriptor before their file, pipe
// its two files before its descriptors, socketpair its two descriptors one
// after the other and gives the first back when the second is refused. So a
// refused call passes exactly one of these exits with its error, and is
// counted once. A refusal the call then hides is counted too: recvmsg drops
// a passed descriptor that finds no room and returns MSG_CTRUNC.
//
// With 0 it is one program on the exit of every system call
// (raw_syscalls:sys_exit), for kernels where the function exits do not
// load. It counts a call that returned -EMFILE or -ENFILE whatever its
// cause (inotify_init's instance limit returns EMFILE too), -EADDRNOTAVAIL
// from connect and bind, -EADDRINUSE from connect, and from bind when the
// port asked for was 0; it tells connect and bind by their numbers on x86-64
// and arm64, and counts no address error elsewhere. Every system call then
// pays for the tracepoint.
//
// A refusal is counted under its thread group's number in the loader's pid
// namespace, and the group leader's start, so that a number used again by a
// later process counts apart. A group with no number there is counted in
// fdc_unseen; a new group that finds every slot taken, in fdc_unlisted.
// Nothing is counted twice or lost: those two and the slots add up to every
// refusal since the load.
#ifndef FDC_CATCH_FUNCTION_EXITS
#define FDC_CATCH_FUNCTION_EXITS 1
#endif

#include "catch_types.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "catch_records.h"

char LICENSE[] SEC("license") = "Dual BSD/GPL";

#define CAUSE_MASK 3
_Static_assert(fdc_catch_causes == CAUSE_MASK + 1, "causes: a power of two");

// Set by the loader before it attaches.
__u32 fdc_reader_level; // the loader's pid namespace: its level as its /proc tells it
__u32 fdc_reader_ns;    // and its inode number
__s32 fdc_connect_nr;   // the host's system call numbers, for the syscall exit
__s32 fdc_bind_nr;

// Written here, read by the loader through the mapped bss.
__u32 fdc_slots_used;                  // slots taken, FDC_CATCH_SLOTS and beyond once full
__u64 fdc_unlisted[fdc_catch_causes];  // refusals of new groups after the slots ran out
__u64 fdc_unseen[fdc_catch_causes];    // refusals of groups outside the loader's namespace

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, FDC_CATCH_SLOTS);
    __uint(map_flags, BPF_F_MMAPABLE);
    __type(key, __u32);
    __type(value, struct fdc_catch_slot);
} fdc_slots SEC(".maps");

// Which slot a group's refusals go to.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, FDC_CATCH_SLOTS);
    __type(key, struct fdc_catch_key);
    __type(value, __u32);
} fdc_slot_of SEC(".maps");

// Pid namespaces nest at most this deep (MAX_PID_NS_LEVEL).
#define PID_LEVELS 33

// The group's number in the loader's namespace; nonzero when it has none.
// The loader's level is where the search for its namespace starts, not
// where it must be: a loader whose /proc is its own namespace's (a
// container's) sees only its own number there and takes its level for 0.
static int reader_pid(struct task_struct* leader, __s32* nr) {
    struct pid* pid = BPF_CORE_READ(leader, thread_pid);
    if (!pid) return 1;
    unsigned int level = BPF_CORE_READ(pid, level);
    for (unsigned int step = 0; step < PID_LEVELS; ++step) {
        unsigned int at = fdc_reader_level + step;
        if (at > level) return 1;
        // numbers[at], read by address: the array is declared with one element
        struct upid number = {};
        __u64 address = (__u64)pid + bpf_core_field_offset(struct pid, numbers) +
                        (__u64)at * bpf_core_type_size(struct upid);
        if (bpf_probe_read_kernel(&number, sizeof number, (const void*)address) != 0) return 1;
        if (BPF_CORE_READ(number.ns, ns.inum) == fdc_reader_ns) {
            *nr = number.nr;
            return 0;
        }
    }
    return 1;
}

// A free slot filled for key and published, with the refusal counted in
// it; null once every slot is taken.
static struct fdc_catch_slot* take_slot(const struct fdc_catch_key* key,
                                        struct task_struct* leader, __u32 cause) {
    if (fdc_slots_used >= FDC_CATCH_SLOTS) return 0;
    __u32 index = __sync_fetch_and_add(&fdc_slots_used, 1);
    if (index >= FDC_CATCH_SLOTS) return 0;
    struct fdc_catch_slot* slot = bpf_map_lookup_elem(&fdc_slots, &index);
    if (!slot) return 0;
    slot->pid = key->pid;
    slot->start_ns = key->start_ns;
    bpf_probe_read_kernel_str(slot->comm, sizeof slot->comm, &leader->comm);
    slot->refused[cause & CAUSE_MASK] = 1;
    // An atomic exchange orders the stores above before it, on every JIT.
    __sync_lock_test_and_set(&slot->published, 1);
    // When another processor took a slot for the same group a moment ago,
    // this one is refused the entry and keeps what it counted: the loader
    // adds the two up.
    bpf_map_update_elem(&fdc_slot_of, key, &index, BPF_NOEXIST);
    return slot;
}

static void count_refusal(__u32 cause) {
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct task_struct* leader = BPF_CORE_READ(task, group_leader);
    struct fdc_catch_key key = {};
    if (reader_pid(leader, &key.pid) != 0) {
        __sync_fetch_and_add(&fdc_unseen[cause & CAUSE_MASK], 1);
        return;
    }
    key.start_ns = BPF_CORE_READ(leader, start_boottime);
    __u32* index = bpf_map_lookup_elem(&fdc_slot_of, &key);
    struct fdc_catch_slot* slot = index ? bpf_map_lookup_elem(&fdc_slots, index) : 0;
    if (slot) {
        __sync_fetch_and_add(&slot->refused[cause & CAUSE_MASK], 1);
        bpf_probe_read_kernel_str(slot->comm, sizeof slot->comm, &leader->comm);
        return;
    }
    if (!take_slot(&key, leader, cause)) __sync_fetch_and_add(&fdc_unlisted[cause & CAUSE_MASK], 1);
}

#if FDC_CATCH_FUNCTION_EXITS

// The function's return value as a signed word.
static long returned(void* ctx) {
    __u64 value = 0;
    bpf_get_func_ret(ctx, &value);
    return (long)value;
}

SEC("fexit/alloc_fd")
int fdc_alloc_fd(void* ctx) {
    if ((int)returned(ctx) == -FDC_CATCH_EMFILE) count_refusal(fdc_cause_emfile);
    return 0;
}

SEC("fexit/alloc_empty_file")
int fdc_alloc_file(void* ctx) {
    if (returned(ctx) == -FDC_CATCH_ENFILE) count_refusal(fdc_cause_enfile);
    return 0;
}

SEC("fexit/__inet_hash_connect")
int fdc_hash_connect(void* ctx) {
    int error = (int)returned(ctx);
    if (error == -FDC_CATCH_EADDRNOTAVAIL) count_refusal(fdc_cause_eaddrnotavail);
    if (error == -FDC_CATCH_EADDRINUSE) count_refusal(fdc_cause_eaddrinuse);
    return 0;
}

// A bind's refusal; the address it was given is the second argument, its
// port in the same place for IPv4 and IPv6 (sin_port, sin6_port).
static void count_bind(void* ctx) {
    int error = (int)returned(ctx);
    if (error == -FDC_CATCH_EADDRNOTAVAIL) {
        count_refusal(fdc_cause_eaddrnotavail);
        return;
    }
    if (error != -FDC_CATCH_EADDRINUSE) return;
    __u64 address = 0;
    __u16 port = 1;
    if (bpf_get_func_arg(ctx, 1, &address) != 0) return;
    if (bpf_probe_read_kernel(&port, sizeof port, (const void*)(address + 2)) != 0) return;
    if (port == 0) count_refusal(fdc_cause_eaddrinuse);
}

SEC("fexit/__inet_bind")
int fdc_inet_bind(void* ctx) {
    count_bind(ctx);
    return 0;
}

SEC("fexit/__inet6_bind")
int fdc_inet6_bind(void* ctx) {
    count_bind(ctx);
    return 0;
}

#else // the exit of every system call

// The call's number and its second argument, from its user registers; the
// number stays -1 on an architecture that is neither.
static void read_call(struct pt_regs___x86* regs, long* nr, __u64* second) {
    if (bpf_core_field_exists(regs->orig_ax)) {
        *nr = (long)BPF_CORE_READ(regs, orig_ax);
        *second = BPF_CORE_READ(regs, si);
        return;
    }
    struct pt_regs___arm64* arm = (struct pt_regs___arm64*)regs;
    if (bpf_core_field_exists(arm->syscallno)) {
        *nr = BPF_CORE_READ(arm, syscallno);
        *second = BPF_CORE_READ(arm, regs[1]);
    }
}

SEC("raw_tp/sys_exit")
int fdc_sys_exit(struct bpf_raw_tracepoint_args* ctx) {
    long error = (long)ctx->args[1];
    if (error >= 0 || error < -FDC_CATCH_EADDRNOTAVAIL) return 0;
    if (error == -FDC_CATCH_EMFILE) {
        count_refusal(fdc_cause_emfile);
        return 0;
    }
    if (error == -FDC_CATCH_ENFILE) {
        count_refusal(fdc_cause_enfile);
        return 0;
    }
    if (error != -FDC_CATCH_EADDRNOTAVAIL && error != -FDC_CATCH_EADDRINUSE) return 0;
    long nr = -1;
    __u64 address = 0;
    read_call((struct pt_regs___x86*)ctx->args[0], &nr, &address);
    if (nr != fdc_connect_nr && nr != fdc_bind_nr) return 0;
    if (error == -FDC_CATCH_EADDRNOTAVAIL) {
        count_refusal(fdc_cause_eaddrnotavail);
        return 0;
    }
    __u16 port = 1;
    if (nr == fdc_bind_nr &&
        bpf_probe_read_user(&port, sizeof port, (const void*)(address + 2)) != 0)
        return 0;
    if (nr == fdc_connect_nr || port == 0) count_refusal(fdc_cause_eaddrinuse);
    return 0;
}

#endif
