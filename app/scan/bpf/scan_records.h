// The records the socket count program writes into its iterator's output
// and the loader reads back: one process record per counted descriptor
// table (each followed by a states record when the walk counts TCP
// states), then, at the end of the walk, one protocol record per protocol
// name met and one end record. Fields are in host byte order; every record
// starts with its kind and is a whole number of 32-bit words, with nothing
// wider than one, so that no record has padding (the sizes are checked on
// both sides).
#pragma once

#if defined(__bpf__)
typedef __u32 fdc_u32;
typedef __s32 fdc_s32;
#else
#include <stdint.h>
typedef uint32_t fdc_u32;
typedef int32_t fdc_s32;
#endif

#define FDC_SCAN_PROTOCOLS 32 // distinct protocol names one walk keeps apart
#define FDC_SCAN_NAME_SIZE 32 // a protocol name (struct proto's name field)
#define FDC_SCAN_COMM_SIZE 16 // a task's comm (TASK_COMM_LEN)
#define FDC_SCAN_STATES 11    // TCP states, TCP_ESTABLISHED (1) to TCP_CLOSING (11)
#define FDC_TCP_CLOSE 7       // the state of a TCP socket no table lists

enum fdc_record_kind {
    fdc_record_process = 1,
    fdc_record_protocol = 2,
    fdc_record_end = 3,
    fdc_record_states = 4,
};

// One thread group's descriptor table, followed by `protocols` counts
// (fdc_u32): the sockets of the table by protocol, the i-th for protocol i
// of the walk's protocol records. A walk numbers its protocols as it meets
// them, so a record lists those met so far. A group may have more than one
// record in a walk (see socket_count.bpf.c); `table` tells whether two of
// them are the same table.
struct fdc_process_record {
    fdc_u32 kind;                  // fdc_record_process
    fdc_s32 pid;                   // thread group id in the reader's pid namespace
    fdc_u32 descriptors;           // open descriptors
    fdc_u32 sockets;               // of them, sockets
    fdc_u32 unnamed_sockets;       // sockets whose protocol could not be kept apart
    fdc_u32 protocols;             // counts that follow
    fdc_u32 table[2];              // the table's address, as the 64 bits it is in memory
    char comm[FDC_SCAN_COMM_SIZE]; // the group leader's comm
};

// Right after a process record, when the walk counts states: the table's
// TCP sockets (those named "TCP..." or "MPTCP..." as --kinds names them) by
// state, the i-th for the kernel's TCP state i + 1; a state outside 1 to 11,
// or a socket whose sock was gone, counts as TCP_CLOSE (7).
struct fdc_states_record {
    fdc_u32 kind;                              // fdc_record_states
    fdc_u32 sockets_by_state[FDC_SCAN_STATES]; // the table's TCP sockets in each state
};

struct fdc_protocol_record {
    fdc_u32 kind;                  // fdc_record_protocol
    fdc_u32 protocol;              // index, 0 to FDC_SCAN_PROTOCOLS - 1
    char name[FDC_SCAN_NAME_SIZE]; // as getxattr "system.sockprotoname" gives it
};

// What the walk saw but did not count, and its own check mark. Threads met
// again with a table already counted, and threads with a table of their own
// once their leader has exited, write process records; the loader tells
// them apart.
struct fdc_end_record {
    fdc_u32 kind;                 // fdc_record_end
    fdc_u32 tables_counted;       // process records written
    fdc_u32 unshared_tables;      // threads with a table of their own beside their leader's
    fdc_u32 unshared_descriptors; // in those tables
    fdc_u32 unshared_sockets;     // in those tables
    fdc_u32 unseen_pids;          // groups without a number in the reader's namespace
};

// Checked by both compilers, the BPF target's and the host's: the same
// bytes, whole words, no padding.
#ifdef __cplusplus
#define FDC_RECORD_SIZE(type, words)                                                               \
    static_assert(sizeof(struct type) == (words) * sizeof(fdc_u32), #type " has padding")
#else
#define FDC_RECORD_SIZE(type, words)                                                               \
    _Static_assert(sizeof(struct type) == (words) * sizeof(fdc_u32), #type " has padding")
#endif
FDC_RECORD_SIZE(fdc_process_record, 8 + FDC_SCAN_COMM_SIZE / 4);
FDC_RECORD_SIZE(fdc_protocol_record, 2 + FDC_SCAN_NAME_SIZE / 4);
FDC_RECORD_SIZE(fdc_end_record, 6);
FDC_RECORD_SIZE(fdc_states_record, 1 + FDC_SCAN_STATES);
