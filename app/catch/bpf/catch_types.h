// The few kernel types the refusal count program touches, declared by hand
// with only the members it reads. Every structure carries
// preserve_access_index, so clang records each member access as a CO-RE
// relocation and the kernel places it by name in its own BTF at load time:
// member order and padding here do not matter, only names and the types of
// the members read. A name with a ___flavour suffix matches the kernel's
// type without it; the program asks which flavour's members exist. For the
// BPF program alone.
#pragma once

#include "app/bpf/shared_types.h" // and the pid numbers

// map types, flags and update flags of the BPF system call (include/uapi/linux/bpf.h)
enum {
    BPF_MAP_TYPE_HASH = 1,
    BPF_MAP_TYPE_ARRAY = 2,
};
enum {
    BPF_ANY = 0,
    BPF_NOEXIST = 1,
};
#define BPF_F_MMAPABLE (1U << 10)

// a raw tracepoint's context: the tracepoint's arguments as words
struct bpf_raw_tracepoint_args {
    __u64 args[0];
};

// namespaces (include/linux/ns_common.h, include/linux/pid_namespace.h)
struct ns_common {
    unsigned int inum; // the inode number /proc/PID/ns/pid shows
} FDC_CORE;

struct pid_namespace {
    struct ns_common ns;
} FDC_CORE;

struct task_struct {
    struct task_struct* group_leader;
    struct pid* thread_pid;
    __u64 start_boottime; // ns since boot, suspend included
    char comm[16];
} FDC_CORE;

// a system call's user registers as the exit tracepoint passes them
// (arch/x86/include/asm/ptrace.h, arch/arm64/include/asm/ptrace.h)
struct pt_regs___x86 {
    unsigned long si;      // second argument
    unsigned long orig_ax; // system call number
} FDC_CORE;

struct pt_regs___arm64 {
    unsigned long regs[31]; // regs[1]: second argument
    int syscallno;
} FDC_CORE;
