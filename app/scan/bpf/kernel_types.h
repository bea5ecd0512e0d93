// The few kernel types the socket count program touches, declared by hand
// with only the members it reads. Every structure carries
// preserve_access_index, so clang records each member access as a CO-RE
// relocation and the kernel places it by name in its own BTF at load time:
// the build never depends on the build machine's kernel, and member order
// and padding here do not matter. Only names, and the types of the members
// read, must match the kernel's. For the BPF program alone.
#pragma once

#include "app/bpf/shared_types.h"

// uapi values of include/uapi/linux/bpf.h, fixed by the kernel's ABI
#define FDC_MAP_TYPE_TASK_STORAGE 29     // BPF_MAP_TYPE_TASK_STORAGE
#define FDC_F_NO_PREALLOC 1              // BPF_F_NO_PREALLOC
#define FDC_LOCAL_STORAGE_GET_F_CREATE 1 // BPF_LOCAL_STORAGE_GET_F_CREATE

struct seq_file;
struct files_struct;
struct task_struct {
    int pid;  // thread id, initial namespace
    int tgid; // thread group id, initial namespace
    struct task_struct* group_leader;
    struct files_struct* files; // NULL once the task has exited
    struct pid* thread_pid;
    char comm[16];
} FDC_CORE;

// file names (include/linux/dcache.h): the hash and length share one word
struct qstr {
    union {
        struct {
            __u32 hash;
            __u32 len;
        };
        __u64 hash_len;
    };
    const unsigned char* name;
} FDC_CORE;

struct dentry {
    struct qstr d_name;
} FDC_CORE;

struct path {
    struct dentry* dentry;
} FDC_CORE;

struct file {
    struct path f_path;
    void* private_data; // a socket file's struct socket
} FDC_CORE;

// sockets (include/net/sock.h, include/linux/net.h): the state is the
// first member read of a socket's sock, and for TCP and MPTCP it is the TCP
// state (for an MPTCP socket the connection's, not a subflow's)
struct sock_common {
    volatile unsigned char skc_state;
} FDC_CORE;

struct sock {
    struct sock_common __sk_common;
} FDC_CORE;

struct proto_ops; // only ever compared: one per kind of socket

struct socket {
    short type;                  // SOCK_STREAM, SOCK_DGRAM, ...
    struct sock* sk;             // NULL once the socket is being released
    const struct proto_ops* ops; // the protocol family's operations for the type
} FDC_CORE;

// the iterator's context (kernel/bpf/bpf_iter.c, kernel/bpf/task_iter.c)
struct bpf_iter_meta {
    struct seq_file* seq;
    __u64 session_id;
    __u64 seq_num;
} FDC_CORE;

struct bpf_iter__task_file {
    union {
        struct bpf_iter_meta* meta;
    };
    union {
        struct task_struct* task;
    };
    __u32 fd;
    union {
        struct file* file;
    };
} FDC_CORE;
