// Loading the socket count program through its light skeleton. C, because
// the skeleton bpftool writes is C; app/scan/kernel_scan.cpp does the rest.
#include "app/scan/bpf/scan_loader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "app/bpf/light_skeleton.h"

#include "socket_count.lskel.h"       // generated in the build tree
#include "socket_count_plain.lskel.h" // the same program without the protocol count
#include "socket_count_plain_threads.lskel.h" // and each for walks of several threads
#include "socket_count_threads.lskel.h"

// One of the four programs, loaded, as the walks need it: its descriptor,
// its own link (every task), and the protocol flag in its mapped .bss.
struct fdc_scan_program {
    // The four skeleton types share no base type, so the pointer is kept untyped and destroy must
    // be the wrapper generated for that same type.
    void* skeleton;
    void (*destroy)(void* skeleton);
    // Both descriptors are copies of the skeleton's own and go away with it, so callers must not
    // close them.
    int prog_fd;
    int link_fd;
    // Both flag pointers lead into the skeleton's mapping and dangle once it is destroyed. A store
    // through them reaches the kernel program directly, with no system call.
    __u32* protocols_wanted; // null: loaded without the protocol count
    __u32* states_wanted;    // every variant can count TCP states
};

// Opens, loads and attaches skeleton type `name` into program; 0, or a
// negative errno with *step naming the step that failed. A macro, since the
// skeletons are four types with the same members.
#define FDC_LOAD_SKELETON(name, program, counts, step, log, log_size)                              \
    ({                                                                                             \
        int err_ = 0;                                                                              \
        *(step) = "allocate the skeleton";                                                         \
        struct name* made_ = name##__open();                                                       \
        if (!made_) err_ = -ENOMEM;                                                                \
        if (made_ && (log) && (log_size) > 0) {                                                    \
            (log)[0] = '\0';                                                                       \
            made_->ctx.log_level = 1;                                                              \
            made_->ctx.log_size = (__u32)((log_size) > 0xffffffu ? 0xffffffu : (log_size));        \
            made_->ctx.log_buf = (__u64)(unsigned long)(log);                                      \
        }                                                                                          \
        if (made_ && (err_ = name##__load(made_)) < 0) *(step) = "load the program";               \
        if (made_ && err_ == 0 && (err_ = name##__attach(made_)) < 0)                              \
            *(step) = "attach the iterator";                                                       \
        if (made_ && err_ < 0) {                                                                   \
            name##__destroy(made_);                                                                \
            made_ = NULL;                                                                          \
        }                                                                                          \
        if (made_) {                                                                               \
            (program)->skeleton = made_;                                                           \
            (program)->destroy = destroy_##name;                                                   \
            (program)->prog_fd = made_->progs.count_sockets.prog_fd;                               \
            (program)->link_fd = made_->links.count_sockets_fd;                                    \
            (program)->protocols_wanted = (counts) ? &made_->bss->fdc_protocols_wanted : NULL;     \
            (program)->states_wanted = &made_->bss->fdc_states_wanted;                             \
        }                                                                                          \
        err_;                                                                                      \
    })

// Gives each typed destroy function the void* signature that the struct's pointer needs.
// FDC_LOAD_SKELETON pastes the same destroy_ name together, so each skeleton type it is used with
// needs a line below.
#define FDC_DESTROY(name)                                                                          \
    static void destroy_##name(void* skeleton) {                                                  \
        name##__destroy(skeleton);                                                                 \
    }
FDC_DESTROY(fdc_socket_count)
FDC_DESTROY(fdc_socket_count_plain)
FDC_DESTROY(fdc_socket_count_threads)
FDC_DESTROY(fdc_socket_count_plain_threads)

static int load_variant(struct fdc_scan_program* made, int protocols, int threads,
                        const char** step, char* log, size_t log_size) {
    // The case of both flags has to come first: with protocols 1 and threads 1, the next test
    // alone would pick fdc_socket_count, whose walks are for one reading thread at a time.
    if (protocols && threads)
        return FDC_LOAD_SKELETON(fdc_socket_count_threads, made, 1, step, log, log_size);
    if (protocols) return FDC_LOAD_SKELETON(fdc_socket_count, made, 1, step, log, log_size);
    // The 0 for counts leaves protocols_wanted null, and that null is how the functions below
    // recognise a program without the protocol count.
    if (threads)
        return FDC_LOAD_SKELETON(fdc_socket_count_plain_threads, made, 0, step, log, log_size);
    return FDC_LOAD_SKELETON(fdc_socket_count_plain, made, 0, step, log, log_size);
}

int fdc_scan_program_load(struct fdc_scan_program** program, int protocols, int threads,
                          const char** step, char* log, size_t log_size) {
    *program = NULL;
    // Zeroed, and filled by the macro only after the attach succeeded, so no half-loaded program
    // is ever handed out.
    struct fdc_scan_program* made = calloc(1, sizeof *made);
    if (!made) {
        *step = "allocate the program";
        return -ENOMEM;
    }
    const int err = load_variant(made, protocols, threads, step, log, log_size);
    if (err < 0) {
        // Only the struct is left to free: on failure the macro has already destroyed its
        // skeleton.
        free(made);
        return err;
    }
    *program = made;
    *step = "";
    return 0;
}

// Tells which variant was loaded, not whether counting is switched on: it stays nonzero while the
// flag itself is 0.
int fdc_scan_program_counts_protocols(const struct fdc_scan_program* program) {
    return program->protocols_wanted != NULL;
}

// The flag belongs to the program, not to a walk, and is read for each counted socket. Changed in
// the middle of a walk, it would leave tables with only part of their sockets counted by protocol.
int fdc_scan_program_want_protocols(struct fdc_scan_program* program, int protocols) {
    if (program->protocols_wanted) {
        *program->protocols_wanted = protocols != 0;
        return 0;
    }
    // Asking a plain program for no protocol count succeeds, since that is what it does anyway.
    return protocols ? -EOPNOTSUPP : 0; // loaded without the protocol count
}

// Needs no null check, as loading sets this pointer for every variant.
void fdc_scan_program_want_states(struct fdc_scan_program* program, int states) {
    *program->states_wanted = states != 0;
}

// The new link is separate from the program's own and is not recorded here, so
// fdc_scan_program_free does not close it.
int fdc_scan_program_link_process(struct fdc_scan_program* program, int pid) {
    union bpf_iter_link_info info;
    // The kernel accepts at most one of the task filters in this union, so the others must be
    // zero.
    memset(&info, 0, sizeof info);
    info.task.pid = (__u32)pid;
    union bpf_attr attr;
    // Passing only the bytes up to the last member used keeps the call independent of how large
    // the headers' union is; the rest stays unset and is never handed over.
    const size_t size = offsetofend(union bpf_attr, link_create.iter_info_len);
    memset(&attr, 0, size);
    attr.link_create.prog_fd = (__u32)program->prog_fd;
    attr.link_create.attach_type = BPF_TRACE_ITER;
    // The kernel copies info during the call, so a local variable is enough.
    attr.link_create.iter_info = (__u64)(unsigned long)&info;
    attr.link_create.iter_info_len = sizeof info;
    int fd = skel_sys_bpf(BPF_LINK_CREATE, &attr, (unsigned int)size);
    // The wrapper returns -1 and leaves the reason in errno, so EINVAL (22) comes back as -22.
    return fd < 0 ? -errno : fd;
}

// Each call makes a new iterator whose sequence starts at 0, which is what makes count_sockets
// begin its state again. The program runs only as the descriptor is read.
int fdc_scan_program_walk_link(int link_fd) {
    union bpf_attr attr;
    const size_t size = offsetofend(union bpf_attr, iter_create);
    memset(&attr, 0, size);
    attr.iter_create.link_fd = (__u32)link_fd;
    int fd = skel_sys_bpf(BPF_ITER_CREATE, &attr, (unsigned int)size);
    return fd < 0 ? -errno : fd;
}

// The flag is set before the iterator exists, so a refusal leaves no descriptor behind. The
// setting then also holds for later walks through other links.
int fdc_scan_program_walk(struct fdc_scan_program* program, int protocols) {
    const int err = fdc_scan_program_want_protocols(program, protocols);
    if (err < 0) return err;
    return fdc_scan_program_walk_link(program->link_fd);
}

void fdc_scan_program_free(struct fdc_scan_program* program) {
    if (!program) return;
    // Must come before free, since both the function pointer and the skeleton are read from the
    // struct.
    program->destroy(program->skeleton);
    free(program);
}
