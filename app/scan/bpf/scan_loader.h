// The socket count program as the kernel scan sees it: loaded and attached
// through its light skeleton (generated at build time, so only libc and the
// bpf system call are needed at run time), then walked as often as wanted.
// Reading the walks and explaining failures is app/scan/kernel_scan.cpp's part.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fdc_scan_program;

// Loads and attaches the program: with protocols nonzero the one that can
// count sockets by protocol name, else the one that cannot, which loads in
// a fraction of the time. 0, or a negative errno with *step naming the step
// that failed. With log_size > 0 the verifier's log of a failed load is
// kept in log.
int fdc_scan_program_load(struct fdc_scan_program** program, int protocols, const char** step,
                          char* log, size_t log_size);
// Nonzero when the program loaded can count by protocol name.
int fdc_scan_program_counts_protocols(const struct fdc_scan_program* program);
// With states nonzero, every later walk of the program, of whatever form,
// counts each table's TCP sockets by state too (a states record after each
// process record); with 0 it looks at no socket for it. Either program can.
void fdc_scan_program_want_states(struct fdc_scan_program* program, int states);

// Starts a walk, counting sockets by protocol name too when protocols is
// nonzero: a descriptor to read to its end and close, or a negative errno
// (-EOPNOTSUPP for protocols from a program loaded without them).
int fdc_scan_program_walk(struct fdc_scan_program* program, int protocols);

// Detaches and frees the program; null is ignored.
void fdc_scan_program_free(struct fdc_scan_program* program);

#ifdef __cplusplus
}
#endif
