// The refusal count program as the catcher sees it: one of its two builds
// loaded and attached through its light skeleton (generated at build time,
// so only libc and the bpf system call are needed at run time), its counts
// mapped read-only into the loading process. Reading them and explaining
// failures is app/catch/refused_calls.cpp's part.
#pragma once

#include "app/catch/bpf/catch_records.h"

#ifdef __cplusplus
extern "C" {
#endif

struct fdc_catch_program;

// The loader's pid namespace, which the program numbers processes in.
struct fdc_catch_namespace {
    fdc_u32 level; // 0 for the initial namespace
    fdc_u32 inode; // of /proc/self/ns/pid
};

// Where the program's counts are, in memory the kernel writes as it counts.
struct fdc_catch_view {
    const struct fdc_catch_slot* slots; // FDC_CATCH_SLOTS of them
    const fdc_u32* slots_used;          // taken so far; may pass FDC_CATCH_SLOTS
    const fdc_u64* unlisted;            // fdc_catch_causes counts
    const fdc_u64* unseen;              // fdc_catch_causes counts
};

// Loads and attaches the program: with function_exits nonzero the build on
// the refusing kernel functions' exits, else the one on every system call's
// exit. 0, or a negative errno with *step naming the step that failed.
int fdc_catch_program_load(struct fdc_catch_program** program, int function_exits,
                           const struct fdc_catch_namespace* reader, const char** step);
struct fdc_catch_view fdc_catch_program_view(const struct fdc_catch_program* program);

// Detaches and frees the program; null is ignored. A process that ends
// without it loses the program all the same: its descriptors hold the
// program, its maps and its links, and the kernel drops them with the last.
void fdc_catch_program_free(struct fdc_catch_program* program);

#ifdef __cplusplus
}
#endif
