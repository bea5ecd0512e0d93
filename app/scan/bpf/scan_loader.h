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
// a fraction of the time; with threads nonzero the one whose walks several
// threads may read at once, else the one for walks read by one thread at a
// time, a little faster to load and to walk. 0, or a negative errno with
// *step naming the step that failed. With log_size > 0 the verifier's log
// of a failed load is kept in log.
int fdc_scan_program_load(struct fdc_scan_program** program, int protocols, int threads,
                          const char** step, char* log, size_t log_size);
// Nonzero when the program loaded can count by protocol name.
int fdc_scan_program_counts_protocols(const struct fdc_scan_program* program);
// With states nonzero, every later walk of the program, of whatever form,
// counts each table's TCP sockets by state too (a states record after each
// process record); with 0 it looks at no socket for it. Every variant can.
void fdc_scan_program_want_states(struct fdc_scan_program* program, int states);

// Starts a walk of every task, counting sockets by protocol name too when
// protocols is nonzero: a descriptor to read to its end and close, or a
// negative errno (-EOPNOTSUPP for protocols from a program loaded without
// them).
int fdc_scan_program_walk(struct fdc_scan_program* program, int protocols);

// walks of one process

// Sets whether the walks of fdc_scan_program_walk_link count by protocol
// name too: 0, or -EOPNOTSUPP as above. Set before those walks start.
int fdc_scan_program_want_protocols(struct fdc_scan_program* program, int protocols);
// A link of the program limited to thread group pid (the task iterators'
// process filter): a descriptor to close, or a negative errno. The kernel
// keeps the number, not the process: a link walks whichever process has
// that pid when a walk starts.
int fdc_scan_program_link_process(struct fdc_scan_program* program, int pid);
// Starts a walk through link_fd, as fdc_scan_program_walk does.
int fdc_scan_program_walk_link(int link_fd);

// Detaches and frees the program; null is ignored.
void fdc_scan_program_free(struct fdc_scan_program* program);

#ifdef __cplusplus
}
#endif
