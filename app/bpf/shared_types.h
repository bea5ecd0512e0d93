// What the BPF programs here share of their kernel types: the kernel's
// scalar type names, the attribute that makes a structure's member accesses
// CO-RE relocations (placed by name in the running kernel's BTF at load
// time), and a pid's numbers by namespace level, which both programs read to
// number processes as their reader's pid namespace does. For the BPF
// programs alone.
#pragma once

typedef unsigned char __u8;
typedef unsigned short __u16;
typedef unsigned int __u32;
typedef int __s32;
typedef unsigned long long __u64;
typedef long long __s64;
typedef __u16 __be16; // the helper declarations name these
typedef __u32 __be32;
typedef __u32 __wsum;

#define FDC_CORE __attribute__((preserve_access_index))

struct pid_namespace;

// pid numbers (include/linux/pid.h): one upid per namespace level from the
// initial namespace (level 0) down to the pid's own
struct upid {
    int nr;
    struct pid_namespace* ns;
} FDC_CORE;

struct pid {
    unsigned int level;
    struct upid numbers[1];
} FDC_CORE;
