// Loading the refusal count program through its light skeleton. C, because
// the skeleton bpftool writes is C; app/catch/refused_calls.cpp does the rest.
#include "app/catch/bpf/catch_loader.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include "app/bpf/light_skeleton.h"

#include "refusal_count.lskel.h"         // generated in the build tree
#include "refusal_count_syscall.lskel.h" // the same count on every system call's exit

// Loads one build of the counting program and gives its caller pointers to counts that the kernel
// keeps updating. Loading allocates a holder, opens, loads and attaches the chosen skeleton, then
// maps the slot array; a failure at any stage undoes the earlier ones. The view function hands out
// addresses inside the mapped slots and the skeleton's bss, so it needs a successful load first,
// and its pointers must not be used after the free. The size here is 4096 slots of 64 bytes,
// 262144 in all.
#define SLOTS_SIZE ((size_t)FDC_CATCH_SLOTS * sizeof(struct fdc_catch_slot))

// One of the two builds is loaded, and its slots are mapped.
struct fdc_catch_program {
    // After a successful load exactly one of these two pointers is set, and the code below tells
    // the builds apart by testing them.
    struct fdc_refusal_count* function_exits;
    struct fdc_refusal_count_syscall* syscall_exits;
    const struct fdc_catch_slot* slots;
};

// Opens, loads and attaches skeleton type `name` into *skeleton, telling
// the program the reader's namespace and the host's system call numbers
// before it runs; 0, or a negative errno with *step naming the step that
// failed. A macro, since the two skeletons are two types with the same
// members.
#define FDC_LOAD_SKELETON(name, skeleton, reader, step)                                            \
    ({                                                                                             \
        int err_ = 0;                                                                              \
        *(step) = "allocate the skeleton";                                                         \
        struct name* made_ = name##__open();                                                       \
        if (!made_) err_ = -ENOMEM;                                                                \
        if (made_ && (err_ = name##__load(made_)) < 0) *(step) = "load the program";               \
        if (made_ && err_ == 0) {                                                                  \
            made_->bss->fdc_reader_level = (reader)->level;                                        \
            made_->bss->fdc_reader_ns = (reader)->inode;                                           \
            made_->bss->fdc_connect_nr = SYS_connect;                                              \
            made_->bss->fdc_bind_nr = SYS_bind;                                                    \
            if ((err_ = name##__attach(made_)) < 0) *(step) = "attach the program";                \
        }                                                                                          \
        if (made_ && err_ < 0) {                                                                   \
            name##__destroy(made_);                                                                \
            made_ = NULL;                                                                          \
        }                                                                                          \
        *(skeleton) = made_;                                                                       \
        err_;                                                                                      \
    })

// Accepts a holder with neither skeleton set, as a failed load leaves it, because the loading
// macro has by then destroyed its skeleton and stored null.
static void destroy_skeletons(struct fdc_catch_program* program) {
    if (program->function_exits) fdc_refusal_count__destroy(program->function_exits);
    if (program->syscall_exits) fdc_refusal_count_syscall__destroy(program->syscall_exits);
}

// Overwrites *program without freeing what it held, so the caller must free an earlier program
// first. On failure *program stays null, which lets the caller try the other build with the same
// pointer.
int fdc_catch_program_load(struct fdc_catch_program** program, int function_exits,
                           const struct fdc_catch_namespace* reader, const char** step) {
    *program = NULL;
    // Zeroed memory matters: cleanup takes a null member as never acquired.
    struct fdc_catch_program* made = calloc(1, sizeof *made);
    if (!made) {
        *step = "allocate the program";
        return -ENOMEM;
    }
    // Just the chosen arm runs, so the other skeleton pointer keeps its null from calloc.
    int err = function_exits
                  ? FDC_LOAD_SKELETON(fdc_refusal_count, &made->function_exits, reader, step)
                  : FDC_LOAD_SKELETON(fdc_refusal_count_syscall, &made->syscall_exits, reader,
                                      step);
    // The descriptor stays the skeleton's; -1 arises when loading failed, and the mapping is then
    // skipped.
    int slots_fd = made->function_exits ? made->function_exits->maps.fdc_slots.map_fd
                   : made->syscall_exits ? made->syscall_exits->maps.fdc_slots.map_fd
                                         : -1;
    if (err == 0) {
        // The program is already attached here, but refusals before the mapping are not lost: they
        // are counted in the map itself, which a shared mapping shows as it stands.
        void* slots = mmap(NULL, SLOTS_SIZE, PROT_READ, MAP_SHARED, slots_fd, 0);
        if (slots == MAP_FAILED) {
            // Saved at once, since the cleanup below makes calls that can change errno.
            err = -errno;
            *step = "map the counts";
        } else {
            made->slots = slots;
        }
    }
    // Covers a failed mapping too, where the attached skeleton still has to be destroyed.
    if (err < 0) {
        destroy_skeletons(made);
        free(made);
        return err;
    }
    *program = made;
    *step = "";
    return 0;
}

// Copies addresses, not counts, so one view shows later refusals as well; the counts can change
// between two reads.
struct fdc_catch_view fdc_catch_program_view(const struct fdc_catch_program* program) {
    struct fdc_catch_view view = {program->slots, NULL, NULL, NULL};
    if (program->function_exits) {
        view.slots_used = &program->function_exits->bss->fdc_slots_used;
        view.unlisted = program->function_exits->bss->fdc_unlisted;
        view.unseen = program->function_exits->bss->fdc_unseen;
    } else {
        // Relies on the load's guarantee that this skeleton is set when the other is null.
        view.slots_used = &program->syscall_exits->bss->fdc_slots_used;
        view.unlisted = program->syscall_exits->bss->fdc_unlisted;
        view.unseen = program->syscall_exits->bss->fdc_unseen;
    }
    return view;
}

void fdc_catch_program_free(struct fdc_catch_program* program) {
    if (!program) return;
    // The cast drops the const that keeps this side from writing to the slots, as munmap takes a
    // plain pointer.
    if (program->slots) munmap((void*)program->slots, SLOTS_SIZE);
    destroy_skeletons(program);
    free(program);
}
