// Loading the socket count program through its light skeleton. C, because
// the skeleton bpftool writes is C; app/scan/kernel_scan.cpp does the rest.
#include "app/scan/bpf/scan_loader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "app/bpf/light_skeleton.h"

#include "socket_count.lskel.h"       // generated in the build tree
#include "socket_count_plain.lskel.h" // the same program without the protocol count

// One of the two programs is loaded: the one that counts by protocol too,
// or the one that does not (it loads in a fraction of the time).
struct fdc_scan_program {
    struct fdc_socket_count* counting;
    struct fdc_socket_count_plain* plain;
};

// Opens, loads and attaches skeleton type `name` into *skeleton; 0, or a
// negative errno with *step naming the step that failed. A macro, since the
// two skeletons are two types with the same members.
#define FDC_LOAD_SKELETON(name, skeleton, step, log, log_size)                                     \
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
        *(skeleton) = made_;                                                                       \
        err_;                                                                                      \
    })

int fdc_scan_program_load(struct fdc_scan_program** program, int protocols, const char** step,
                          char* log, size_t log_size) {
    *program = NULL;
    struct fdc_scan_program* made = calloc(1, sizeof *made);
    if (!made) {
        *step = "allocate the program";
        return -ENOMEM;
    }
    const int err =
        protocols ? FDC_LOAD_SKELETON(fdc_socket_count, &made->counting, step, log, log_size)
                  : FDC_LOAD_SKELETON(fdc_socket_count_plain, &made->plain, step, log, log_size);
    if (err < 0) {
        free(made);
        return err;
    }
    *program = made;
    *step = "";
    return 0;
}

int fdc_scan_program_counts_protocols(const struct fdc_scan_program* program) {
    return program->counting != NULL;
}

void fdc_scan_program_want_states(struct fdc_scan_program* program, int states) {
    if (program->counting)
        program->counting->bss->fdc_states_wanted = states != 0;
    else
        program->plain->bss->fdc_states_wanted = states != 0;
}

int fdc_scan_program_walk(struct fdc_scan_program* program, int protocols) {
    __u32 link_fd;
    if (program->counting) {
        program->counting->bss->fdc_protocols_wanted = protocols != 0;
        link_fd = (__u32)program->counting->links.count_sockets_fd;
    } else {
        if (protocols) return -EOPNOTSUPP; // loaded without the protocol count
        link_fd = (__u32)program->plain->links.count_sockets_fd;
    }
    union bpf_attr attr;
    const size_t size = offsetofend(union bpf_attr, iter_create);
    memset(&attr, 0, size);
    attr.iter_create.link_fd = link_fd;
    int fd = skel_sys_bpf(BPF_ITER_CREATE, &attr, (unsigned int)size);
    return fd < 0 ? -errno : fd;
}

void fdc_scan_program_free(struct fdc_scan_program* program) {
    if (!program) return;
    if (program->counting) fdc_socket_count__destroy(program->counting);
    if (program->plain) fdc_socket_count_plain__destroy(program->plain);
    free(program);
}
