// What the refusal count program shares with its loader: the causes it
// counts, the slots of its mapped array and a slot's layout, and the
// kernel's values of the errors. Fields are in host byte order, each at its
// natural alignment, so both sides lay them out alike.
#pragma once

#if !defined(__bpf__)
#include <linux/types.h> // the program's own header declares these
#endif
typedef __u32 fdc_u32;
typedef __s32 fdc_s32;
typedef __u64 fdc_u64;

#define FDC_CATCH_SLOTS 4096   // processes one load keeps apart
#define FDC_CATCH_COMM_SIZE 16 // a task's comm (TASK_COMM_LEN)

// The kernel's error numbers (include/uapi/asm-generic/errno-base.h and
// errno.h); the loader checks them against the host's.
#define FDC_CATCH_ENFILE 23
#define FDC_CATCH_EMFILE 24
#define FDC_CATCH_EADDRINUSE 98
#define FDC_CATCH_EADDRNOTAVAIL 99

enum fdc_catch_cause {
    fdc_cause_emfile,        // no descriptor under the process's limit
    fdc_cause_enfile,        // no file in the system's table (fs.file-max)
    fdc_cause_eaddrnotavail, // no local port for a connect, or an address not the host's
    fdc_cause_eaddrinuse,    // no local port for a bind to port 0
    fdc_catch_causes,
};

// A process as the program tells processes apart: its number, and its start
// for a number used again.
struct fdc_catch_key {
    fdc_s32 pid;      // thread group id in the loader's pid namespace
    fdc_u32 unused;   // zero
    fdc_u64 start_ns; // the group leader's start_boottime
};

// One process's refused calls since the load. A slot is taken once and
// filled before it is published; a process whose first refusals raced on
// two processors may hold two slots, whose counts add up.
struct fdc_catch_slot {
    fdc_u64 refused[fdc_catch_causes]; // system calls refused, by cause
    fdc_u64 start_ns;                  // the group leader's start, ns since boot
    fdc_s32 pid;                       // thread group id in the loader's pid namespace
    fdc_u32 published;                 // nonzero once the fields above are in
    char comm[FDC_CATCH_COMM_SIZE];    // the group leader's comm at its latest refusal
};
