// The kernel scan's user-space half: load the socket count program
// (app/scan/bpf/socket_count.bpf.c) through app/scan/bpf/scan_loader.h, read each
// walk of every task into a KernelScanResult (app/scan/kernel_records.h), and
// turn a refusal into a status and a reason. The scan by process is
// app/scan/kernel_process_scan.cpp's.
//
// Cost: loading verifies and relocates the program in the kernel (a few
// milliseconds, once per scanner). A walk is one iterator descriptor read to
// its end in 64 KiB reads, a few records per read call's worth of tables,
// then one pass over the records that keeps one per thread group
// (app/scan/kernel_groups.h); nothing is allocated per descriptor, and the result
// only grows past its largest earlier size.
#include "app/scan/kernel_scan.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bpf/load_conditions.h"
#include "app/scan/kernel_process_scan.h"
#include "app/scan/kernel_records.h"

#ifdef FDC_KERNEL_SCAN_BUILT
#include "app/scan/bpf/scan_loader.h"
#include "app/scan/kernel_groups.h"
#endif

namespace {

// First process filter without a known fault: the thread filter's fix.
constexpr int process_walks_major = 6;
constexpr int process_walks_minor = 12;

KernelScanStatus fail(KernelScanStatus status, const std::string& why, std::string* reason) {
    if (reason != nullptr) *reason = why;
    return status;
}

#ifdef FDC_KERNEL_SCAN_BUILT

KernelScanStatus explain_refusal(int error, const char* step, std::string* reason) {
    std::string release;
    if (kernel_locked_down())
        return fail(kernel_scan_locked_down, "locked down (kernel lockdown: confidentiality)",
                    reason);
    if (kernel_before(5, 17, release))
        return fail(kernel_scan_too_old,
                    "kernel too old (Linux 5.17 or later needed, this is " + release + ")", reason);
    std::string what = std::string(step) + ": " + std::strerror(error);
    if (error == EPERM || error == EACCES)
        return fail(kernel_scan_no_privilege, "no privilege (the kernel refused: " + what + ")",
                    reason);
    if (error == ENOSYS) return fail(kernel_scan_failed, "no BPF in this kernel", reason);
    return fail(kernel_scan_failed, "the kernel refused the program (" + what + ")", reason);
}

#endif // FDC_KERNEL_SCAN_BUILT

} // namespace

KernelScanner::KernelScanner() : by_process(std::make_unique<KernelProcessScratch>()) {}

KernelScanner::~KernelScanner() {
    close_kernel_scanner(*this);
}

bool kernel_release_walks_processes(const char* release) {
    int major = 0, minor = 0;
    return std::sscanf(release, "%d.%d", &major, &minor) == 2 &&
           !release_before(release, process_walks_major, process_walks_minor);
}

bool kernel_walks_processes(std::string* why) {
    utsname names{};
    if (uname(&names) == 0 && kernel_release_walks_processes(names.release)) return true;
    if (why != nullptr) {
        int major = 0, minor = 0;
        *why = std::sscanf(names.release, "%d.%d", &major, &minor) == 2
                   ? "Linux " + std::to_string(major) + "." + std::to_string(minor)
                   : "an unknown kernel";
    }
    return false;
}

#ifdef FDC_KERNEL_SCAN_BUILT

KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason, bool protocols,
                                     bool by_process) {
    close_kernel_scanner(scanner);
    if (!may_load_tracing_program())
        return fail(kernel_scan_no_privilege,
                    "no privilege (needs root, or CAP_BPF and CAP_PERFMON)", reason);
    if (access("/sys/kernel/btf/vmlinux", R_OK) != 0)
        return fail(kernel_scan_no_btf, "no BTF (the kernel has no /sys/kernel/btf/vmlinux)",
                    reason);
    const char* step = "";
    int err = fdc_scan_program_load(&scanner.program, protocols ? 1 : 0, by_process ? 1 : 0, &step,
                                    nullptr, 0);
    if (err < 0) return explain_refusal(-err, step, reason);
    scanner.by_process_ready = by_process;
    return kernel_scan_ok;
}

KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result, bool protocols,
                                 std::string* reason) {
    clear_kernel_result(result);
    if (scanner.program == nullptr) return fail(kernel_scan_failed, "not loaded", reason);
    int fd = fdc_scan_program_walk(scanner.program, protocols ? 1 : 0);
    if (fd < 0) return fail(kernel_scan_failed, std::string("walk: ") + std::strerror(-fd), reason);
    const bool whole = read_kernel_walk(fd, scanner.buffer, result, reason);
    close(fd);
    if (!whole) {
        clear_kernel_result(result);
        return kernel_scan_failed;
    }
    keep_one_process_per_group(result, scanner.group_slots);
    settle_protocol_names(result);
    result.walks = 1;
    result.workers = 1;
    return kernel_scan_ok;
}

void count_kernel_tcp_states(KernelScanner& scanner, bool states) {
    if (scanner.program != nullptr) fdc_scan_program_want_states(scanner.program, states ? 1 : 0);
}

void close_kernel_scanner(KernelScanner& scanner) {
    close_kept_links(*scanner.by_process);
    fdc_scan_program_free(scanner.program);
    scanner.program = nullptr;
    scanner.by_process_ready = false;
}

#else // the kernel scan was configured out

KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason, bool protocols,
                                     bool by_process) {
    (void)protocols;
    (void)by_process;
    close_kernel_scanner(scanner);
    return fail(kernel_scan_not_built, "not built in (configured with FDC_KERNEL_SCAN=OFF)",
                reason);
}

KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result, bool protocols,
                                 std::string* reason) {
    (void)scanner;
    (void)protocols;
    clear_kernel_result(result);
    return fail(kernel_scan_not_built, "not built in (configured with FDC_KERNEL_SCAN=OFF)",
                reason);
}

void count_kernel_tcp_states(KernelScanner& scanner, bool states) {
    (void)scanner;
    (void)states;
}

void close_kernel_scanner(KernelScanner& scanner) {
    scanner.program = nullptr;
}

#endif
