// SPDX-License-Identifier: (GPL-2.0-only OR BSD-2-Clause)
//
// The kernel scan's program: one walk of the task-file iterator counts, for
// every thread group, the descriptors of its table, the sockets among them
// and the sockets by protocol name, and writes one record per table into the
// iterator's output (app/scan/bpf/scan_records.h). Nothing is written per
// descriptor.
//
// The iterator visits the tasks in thread-id order and, within a task, its
// open files in descriptor order; it skips a thread that shares its
// leader's table while the leader still has it. So a table's files come
// one after another, and a record is written when the next task begins (or
// at the walk's end, in the call with no task). A thread other than the
// leader is visited in two cases:
//   - it has a table of its own beside its leader's (a clone without
//     CLONE_FILES, or unshare(CLONE_FILES)): /proc/PID/fd shows only the
//     leader's, so the thread's is skipped and only counted in the end
//     record (unshared_tables, _descriptors, _sockets);
//   - the leader has exited (pthread_exit) and its table is gone, while the
//     other threads still hold theirs: the iterator skips none of them, and
//     each one visited writes a record under the group's id, with its
//     table's address.
// A leader that exits during the walk is the second case met half-way: its
// record may come first (whole, or cut short where the exit took the table
// from it), then one from a thread with the same table. So a group can have
// several records in a walk, and the loader keeps one per group
// (app/scan/kernel_groups.h): here it would take a table of the groups met, with
// a bound on their number that a host can pass.
// The walk of every task goes by thread id, and ids wrap: a thread whose id
// is below its leader's comes first and is skipped while the leader still
// has the table; a leader that exits before the walk reaches it leaves that
// walk nothing of the group to count. A walk by process begins at the
// leader and has no such gap.
//
// The walk ends with the call with no task, but a read after it would go
// on: the iterator resumes past the last task visited and meets the tasks
// started since. The loader stops reading at the end record; the program
// also ignores everything after it, so no record can follow the end.
//
// Output may not fit the read: the kernel then drops whatever this call
// wrote and shows the same object again on the next read. So a call changes
// its state only after all its writes succeeded, and a failed write leaves
// everything as it was for the repeat.
//
// The program walks the whole host through its own link, or one process
// through a link limited to it (the task iterators' process filter): that
// walk meets the group's leader first, then the threads the whole walk
// would meet, and the records are the same. Built with FDC_WALKS_PER_THREAD
// 1, a walk's state is its reading thread's, in task storage, so that walks
// read at once by several threads each have their own: a thread reads one
// walk at a time, and every walk begins its state again. A call that finds
// no state (the kernel could not make it just then) asks for its object
// again, which the read reports as EAGAIN when it has nothing else to give.
// Finding the state is a helper call per file, about a twentieth of a
// descriptor's cost, and it makes the verifier's work larger; built with 0,
// for the walk of every task alone, the state is the program's globals.
//
// With fdc_protocols_wanted set, each socket is also counted by its
// protocol name: what getxattr "system.sockprotoname" answers, which is the
// name of the socket file's dentry, given at creation after the protocol
// that made the socket (accept names it after the listener's). The name is
// read from the dentry itself (one read of 24 bytes), so it is the xattr's
// whatever the socket became later; a walk numbers the distinct names as it
// meets them, writes each name once at the end, and counts each socket by
// its name's number. Without the flag a socket costs nothing beyond
// bpf_sock_from_file: reading the name touches the dentry, about half as
// much again as the plain walk.
//
// With fdc_states_wanted set, each TCP socket (a name starting "TCP" or
// "MPTCP", as --kinds sorts them) is also counted by its sock's state, and
// a states record follows each process record. The state is in memory the
// plain walk never touches: the socket (for its type, its operations and
// its sock) and the sock's first line (for the state). A stream socket is
// told TCP or not by its operations, its name read once per kind of socket
// in a walk; with the protocol count, from the name it read. The states
// code is inline and costs the load nothing measurable.
//
// Built four times: with FDC_COUNTS_PROTOCOLS 1 (the default), and with 0
// for the walks that never count by protocol, each with and without
// FDC_WALKS_PER_THREAD. The protocol code is most of what the verifier has
// to check, so the program without it loads in a fifth of the time (about
// 1.7 ms against 8 to 12 here), and loading is most of what a census by the
// kernel scan costs on a middling host.
#ifndef FDC_COUNTS_PROTOCOLS
#define FDC_COUNTS_PROTOCOLS 1
#endif
#ifndef FDC_WALKS_PER_THREAD
#define FDC_WALKS_PER_THREAD 1
#endif

#include "kernel_types.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "scan_records.h"

char LICENSE[] SEC("license") = "Dual BSD/GPL";

#define PROTOCOL_MASK (FDC_SCAN_PROTOCOLS - 1)
#define KEY_BYTES 24  // of a protocol name, kept in its key
#define STATE_OPS 8   // kinds of stream socket a walk remembers as TCP or not, a power of two
#define SOCK_STREAM 1 // include/linux/net.h
_Static_assert((FDC_SCAN_PROTOCOLS & PROTOCOL_MASK) == 0, "protocol slots: a power of two");
_Static_assert((STATE_OPS & (STATE_OPS - 1)) == 0, "operations slots: a power of two");

// A socket's protocol key: its file's name, as far as KEY_BYTES reach, and
// the name's length. The kernel's protocol names are short (of the common
// ones "UNIX-STREAM" is the longest, 11 bytes), so the key is the name.
struct protocol_key {
    __u64 words[KEY_BYTES / 8];
    __u32 length;
};

// Set by the loader before a walk: count sockets by protocol too. Without
// it a socket costs no look at the socket beyond its file.
__u32 fdc_protocols_wanted;
// Set by the loader before a walk: count TCP sockets by state too. Without
// it a socket costs no look at the socket for it either.
__u32 fdc_states_wanted;

// The walk's running state, begun again by every walk.
struct walk_state {
    __u32 ended;          // the end record is out: the walk is over
    __u32 active;         // a task's table is being visited
    __s32 tid;            // that task, initial namespace
    __u32 counting;       // its table is counted
    __u32 unshared;       // its table is a thread's own: seen, not counted
    __u32 level;          // the reader's pid namespace level
    __u64 ns;             // the reader's pid namespace
    __u32 protocol_count; // distinct protocols met in this walk
    __u32 last_protocol;  // the protocol of the last socket, a cache
    struct protocol_key last_key;
    struct protocol_key keys[FDC_SCAN_PROTOCOLS];
    struct fdc_end_record end;
    // Stream sockets' operations met, each as its address with the low bit
    // set when the socket looked at was TCP, in the slot its address's bits
    // give.
    __u64 stream_kinds[STATE_OPS];
};

// The table being counted, laid out as its record will be written.
struct table_record {
    struct fdc_process_record head;
    __u32 sockets_by_protocol[FDC_SCAN_PROTOCOLS];
    struct fdc_states_record states; // written after the head when states are wanted
};

// Everything a walk keeps from one call to the next.
struct walk {
    struct walk_state state;
    struct table_record table;
    struct fdc_protocol_record names[FDC_SCAN_PROTOCOLS];
};

#if FDC_WALKS_PER_THREAD
// One walk per reading thread.
struct {
    __uint(type, FDC_MAP_TYPE_TASK_STORAGE);
    __uint(map_flags, FDC_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct walk);
} walks SEC(".maps");

// The walk of the reading thread, or null when the kernel could not make one.
static struct walk* reader_walk(void) {
    return bpf_task_storage_get(&walks, bpf_get_current_task_btf(), 0,
                                FDC_LOCAL_STORAGE_GET_F_CREATE);
}
#else
static struct walk the_walk; // static: the skeleton leaves it out

static struct walk* reader_walk(void) {
    return &the_walk;
}
#endif

// The pid's number at a namespace level: numbers[level], read by address
// (the array is declared with one element).
static long read_number(struct upid* number, struct pid* pid, unsigned int level) {
    __u64 at = (__u64)pid + bpf_core_field_offset(struct pid, numbers) +
               (__u64)level * bpf_core_type_size(struct upid);
    return bpf_probe_read_kernel(number, sizeof *number, (const void*)at);
}

// The reader's pid namespace: its level and its address.
static void find_reader_namespace(struct walk_state* state) {
    struct task_struct* reader = bpf_get_current_task_btf();
    struct pid* pid = 0;
    struct upid number = {};
    unsigned int level = 0;
    bpf_core_read(&pid, sizeof pid, &reader->thread_pid);
    bpf_core_read(&level, sizeof level, &pid->level);
    read_number(&number, pid, level);
    state->level = level;
    state->ns = (__u64)number.ns;
}

// The group's id as the reader's namespace numbers it; 0 when it has none.
static __s32 reader_pid(const struct walk_state* state, struct task_struct* leader) {
    struct pid* pid = 0;
    struct upid number = {};
    unsigned int level = 0;
    bpf_core_read(&pid, sizeof pid, &leader->thread_pid);
    if (!pid || bpf_core_read(&level, sizeof level, &pid->level) != 0) return 0;
    if (level < state->level) return 0;
    if (read_number(&number, pid, state->level) != 0) return 0;
    if ((__u64)number.ns != state->ns) return 0;
    return number.nr;
}

static void begin_walk(struct walk* walk) {
    struct walk_state* state = &walk->state;
    state->ended = 0;
    state->active = 0;
    state->counting = 0;
    state->unshared = 0;
    state->protocol_count = 0;
    __builtin_memset(&state->last_key, 0, sizeof state->last_key);
    state->last_protocol = 0;
    __builtin_memset(state->stream_kinds, 0, sizeof state->stream_kinds);
    __builtin_memset(&state->end, 0, sizeof state->end);
    state->end.kind = fdc_record_end;
    find_reader_namespace(state);
}

// Writes the record of the table being counted; nonzero when it did not fit.
static long write_table(struct walk* walk, struct seq_file* seq) {
    const struct walk_state* state = &walk->state;
    if (!state->active || !state->counting) return 0;
    __u32 used = state->protocol_count;
    if (used > FDC_SCAN_PROTOCOLS) used = FDC_SCAN_PROTOCOLS;
    walk->table.head.kind = fdc_record_process;
    walk->table.head.protocols = used;
    long err = bpf_seq_write(seq, &walk->table, sizeof walk->table.head + used * sizeof(__u32));
    if (err == 0 && fdc_states_wanted) {
        walk->table.states.kind = fdc_record_states;
        err = bpf_seq_write(seq, &walk->table.states, sizeof walk->table.states);
    }
    return err;
}

// After the previous table's record is out: the table of `task` begins.
// Decides whether it counts, and under which id.
static void begin_table(struct walk* walk, struct task_struct* task) {
    struct walk_state* state = &walk->state;
    struct table_record* table = &walk->table;
    if (state->active && state->counting) state->end.tables_counted++;
    state->active = 1;
    state->tid = task->pid;
    state->counting = 0;
    state->unshared = 0;
    __builtin_memset(table->sockets_by_protocol, 0, sizeof table->sockets_by_protocol);
    __builtin_memset(table->states.sockets_by_state, 0, sizeof table->states.sockets_by_state);
    table->head.descriptors = 0;
    table->head.sockets = 0;
    table->head.unnamed_sockets = 0;

    struct task_struct* leader = task->group_leader;
    if (task->pid != task->tgid && leader->files) {
        state->unshared = 1;
        state->end.unshared_tables++;
        return;
    }
    __u64 files = (__u64)task->files;
    __builtin_memcpy(table->head.table, &files, sizeof files);
    __s32 pid = reader_pid(state, leader);
    if (pid <= 0) {
        state->end.unseen_pids++;
        return;
    }
    table->head.pid = pid;
    bpf_probe_read_kernel_str(table->head.comm, sizeof table->head.comm, leader->comm);
    state->counting = 1;
}

// The first bytes of a name as they lie in memory, which make it a TCP
// socket's name ("TCP", "TCPv6", "MPTCP", "MPTCPv6") as --kinds decides.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TCP_NAME 0x504354ULL       // "TCP"
#define MPTCP_NAME 0x504354504dULL // "MPTCP"
#define FIRST_BYTES(word, count) ((word) & ((1ULL << (8 * (count))) - 1))
#else
#define TCP_NAME 0x5443500000000000ULL
#define MPTCP_NAME 0x4d50544350000000ULL
#define FIRST_BYTES(word, count) ((word) & ~((1ULL << (8 * (8 - (count)))) - 1))
#endif

// Whether a name whose first eight bytes are word starts with "TCP" or "MPTCP".
static int is_tcp_name(__u64 word) {
    return FIRST_BYTES(word, 3) == TCP_NAME || FIRST_BYTES(word, 5) == MPTCP_NAME;
}

// Whether a stream socket is TCP, from the operations it was made with
// (one table of them per protocol and family): the file's name of the
// first socket of each kind met is read, and the others of that kind are
// taken to be the same, so that a walk reads a few names instead of one per
// socket. A socket turned into another protocol in place (by the smc ULP)
// is the one that can share its operations with sockets named otherwise.
static __always_inline int is_tcp_socket(struct walk_state* state, struct file* file, __u64 ops) {
    __u64* kind = &state->stream_kinds[(ops >> 6) & (STATE_OPS - 1)];
    __u64 known = *kind;
    if (ops && (known & ~1ULL) == ops) return known & 1;
    __u64 word = 0;
    if (bpf_probe_read_kernel(&word, sizeof word, file->f_path.dentry->d_name.name) != 0)
        return 0; // unnamed, as for --kinds: OTHER
    int tcp = is_tcp_name(word);
    *kind = ops | (__u64)tcp;
    return tcp;
}

// Counts the socket by its sock's state if it is TCP; tcp is 1 or 0 when
// its name was read already, else -1. Only a stream socket can be TCP, which
// the socket itself says; a sock already gone counts as closed. Inlined:
// a function of its own, even a static one, is a second function to
// check, and made every load a millisecond longer.
static __always_inline void count_state(struct walk* walk, struct file* file,
                                        struct socket* socket, int tcp) {
    if (socket->type != SOCK_STREAM) return;
    if (tcp < 0) tcp = is_tcp_socket(&walk->state, file, (__u64)socket->ops);
    if (!tcp) return;
    struct sock* sk = socket->sk;
    __u32 number = sk ? sk->__sk_common.skc_state : 0;
    __u32 index = number - 1 < FDC_SCAN_STATES ? number - 1 : FDC_TCP_CLOSE - 1;
    walk->table.states.sockets_by_state[index % FDC_SCAN_STATES]++;
}

#if FDC_COUNTS_PROTOCOLS
// The first `count` bytes of word in memory order, the others cleared.
static __u64 keep_bytes(__u64 word, __u32 count) {
    if (count >= 8) return word;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return word & ((1ULL << (8 * count)) - 1);
#else
    return count == 0 ? 0 : word & ~((1ULL << (8 * (8 - count))) - 1);
#endif
}

// The index of the protocol with this key, taking the next free one (its
// name written from the key) for a key not met before;
// FDC_SCAN_PROTOCOLS when every slot is taken.
static __u32 find_protocol(struct walk* walk, const struct protocol_key* key) {
    struct walk_state* state = &walk->state;
    __u32 used = state->protocol_count;
    for (__u32 i = 0; i < FDC_SCAN_PROTOCOLS; i++) {
        if (i >= used) break;
        const struct protocol_key* met = &state->keys[i];
        if (met->length == key->length && met->words[0] == key->words[0] &&
            met->words[1] == key->words[1] && met->words[2] == key->words[2])
            return i;
    }
    if (used >= FDC_SCAN_PROTOCOLS) return FDC_SCAN_PROTOCOLS;
    state->keys[used] = *key;
    state->protocol_count = used + 1;
    struct fdc_protocol_record* record = &walk->names[used];
    record->kind = fdc_record_protocol;
    record->protocol = used;
    __builtin_memset(record->name, 0, sizeof record->name);
    __builtin_memcpy(record->name, key->words, sizeof key->words);
    return used;
}

// Counts one socket of the table by its file's name, read as the words of
// its key and its length. A global function, so the verifier checks it
// once, apart from its caller: inlined, it was checked again for every way
// through the caller, and the load took twice as long.
__attribute__((noinline)) int count_named_socket(struct walk* walk, __u64 word0, __u64 word1,
                                                 __u64 word2, __u32 length) {
    if (!walk) return 0;
    struct walk_state* state = &walk->state;
    struct protocol_key key = {};
    key.words[0] = keep_bytes(word0, length);
    key.words[1] = length > 8 ? keep_bytes(word1, length - 8) : 0;
    key.words[2] = length > 16 ? keep_bytes(word2, length - 16) : 0;
    key.length = length;
    const struct protocol_key* last = &state->last_key;
    __u32 protocol = state->last_protocol;
    if (state->protocol_count == 0 || key.length != last->length ||
        key.words[0] != last->words[0] || key.words[1] != last->words[1] ||
        key.words[2] != last->words[2]) {
        protocol = find_protocol(walk, &key);
        if (protocol >= FDC_SCAN_PROTOCOLS) {
            walk->table.head.unnamed_sockets++;
            return 0;
        }
        state->last_key = key;
        state->last_protocol = protocol;
    }
    walk->table.sockets_by_protocol[protocol & PROTOCOL_MASK]++;
    return 0;
}

// Counts the socket by its file's name; 1 when the name makes it a TCP
// socket, else 0.
static int count_protocol(struct walk* walk, struct file* file) {
    struct qstr* name = &file->f_path.dentry->d_name;
    __u64 words[KEY_BYTES / 8] = {};
    if (bpf_probe_read_kernel(words, sizeof words, name->name) != 0) {
        walk->table.head.unnamed_sockets++;
        return 0;
    }
    count_named_socket(walk, words[0], words[1], words[2], name->len);
    return is_tcp_name(words[0]);
}

#endif // FDC_COUNTS_PROTOCOLS

// The call with no task: the last record, the names, the end record.
static void end_walk(struct walk* walk, struct seq_file* seq) {
    struct walk_state* state = &walk->state;
    if (write_table(walk, seq) != 0) return;
    __u32 used = state->protocol_count;
    if (used > FDC_SCAN_PROTOCOLS) used = FDC_SCAN_PROTOCOLS;
    if (used > 0 && bpf_seq_write(seq, walk->names, used * sizeof walk->names[0]) != 0) return;
    struct fdc_end_record end = state->end;
    if (state->active && state->counting) end.tables_counted++;
    if (bpf_seq_write(seq, &end, sizeof end) != 0) return;
    state->end = end;
    state->active = 0;
    state->ended = 1;
}

SEC("iter/task_file")
int count_sockets(struct bpf_iter__task_file* ctx) {
    struct bpf_iter_meta* meta = ctx->meta;
    struct seq_file* seq = meta->seq;
    struct task_struct* task = ctx->task;
    struct file* file = ctx->file;

    struct walk* walk = reader_walk();
    if (!walk) return 1; // shown again on the next read
    struct walk_state* state = &walk->state;
    if (meta->seq_num == 0) begin_walk(walk);
    if (state->ended) return 0;
    if (!task || !file) {
        end_walk(walk, seq);
        return 0;
    }
    if (!state->active || task->pid != state->tid) {
        if (write_table(walk, seq) != 0) return 0; // shown again on the next read
        begin_table(walk, task);
    }
    struct socket* socket = bpf_sock_from_file(file);
    if (state->unshared) {
        state->end.unshared_descriptors++;
        if (socket) state->end.unshared_sockets++;
        return 0;
    }
    if (!state->counting) return 0;
    walk->table.head.descriptors++;
    if (!socket) return 0;
    walk->table.head.sockets++;
    int tcp = -1; // not known until a name is read
#if FDC_COUNTS_PROTOCOLS
    if (fdc_protocols_wanted) tcp = count_protocol(walk, file);
#endif
    if (fdc_states_wanted) count_state(walk, file, socket, tcp);
    return 0;
}
