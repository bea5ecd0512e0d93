// Kernel scan: every thread group's descriptors and sockets, and its
// sockets by protocol name, counted inside the kernel by a BPF task-file
// iterator in one pass, without a system call per descriptor. Loading needs
// root or CAP_BPF with CAP_PERFMON, the kernel's BTF and Linux 5.17 or later;
// a scanner that cannot load says why and the caller uses the /proc walk.
// Names, ranking and reports stay with the census.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// results

constexpr std::size_t kernel_name_size = 16;          // a task's comm with its terminator
constexpr std::size_t kernel_protocol_name_size = 32; // the kernel's names are at most 31 bytes
constexpr int kernel_protocol_slots = 33;             // distinct names of one scan, "?" included
constexpr char kernel_unnamed_protocol[] = "?";       // sockets the scan could not name
constexpr int kernel_tcp_states = 11; // TCP_ESTABLISHED (1) to TCP_CLOSING (11)

// One thread group: its descriptor table as /proc/PID/fd shows it (or, once
// the leader has exited, as its first remaining thread's table does).
struct KernelProcess {
    int pid = 0;                      // thread group id in the caller's pid namespace
    int descriptors = 0;              // open descriptors
    int sockets = 0;                  // of them, sockets
    int first_protocol = 0;           // its entries in KernelScanResult::protocol_counts
    int protocol_count = 0;           // and their number; the counts add up to sockets
    char name[kernel_name_size] = {}; // the leader's comm as the iterator saw it
    std::uint64_t table = 0;          // the table's address in the kernel: an identity only
    int tcp_states[kernel_tcp_states] = {}; // with states, its TCP sockets by state, the i-th
                                            // for the kernel's TCP state i + 1
};

struct KernelProtocolCount {
    int protocol = 0; // index into KernelScanResult::protocol_names
    int count = 0;    // sockets
};

// One scan. Reused: a scan allocates only when it outgrows the earlier ones.
struct KernelScanResult {
    std::vector<KernelProcess> processes; // every group with a descriptor, thread-id order
    std::vector<KernelProtocolCount> protocol_counts;
    // As getxattr "system.sockprotoname" gives them ("TCP", "UNIX-STREAM"...).
    char protocol_names[kernel_protocol_slots][kernel_protocol_name_size] = {};
    int protocol_name_count = 0;
    // Seen and not counted, since /proc/PID/fd does not show them either:
    int unshared_tables = 0;      // threads with a table of their own beside their group's
    int unshared_descriptors = 0; // in those tables
    int unshared_sockets = 0;     // in those tables
    int repeated_tables = 0;      // tables met again through another thread of their group
};

// the scanner

enum KernelScanStatus : int {
    kernel_scan_ok,
    kernel_scan_not_built,    // configured with FDC_KERNEL_SCAN=OFF
    kernel_scan_no_privilege, // neither root nor CAP_BPF with CAP_PERFMON
    kernel_scan_no_btf,       // no /sys/kernel/btf/vmlinux
    kernel_scan_too_old,      // a kernel before 5.17 refused the program
    kernel_scan_locked_down,  // kernel lockdown keeps kernel memory from BPF
    kernel_scan_failed,       // anything else the kernel refused, or a walk that broke off
};

struct fdc_scan_program; // the loaded program (app/scan/bpf/scan_loader.h)

// A loaded program, walked as often as wanted; closed when it goes.
struct KernelScanner {
    fdc_scan_program* program = nullptr;
    std::vector<char> buffer;     // the walk's output as read
    std::vector<int> group_slots; // for keep_one_process_per_group

    KernelScanner() = default;
    ~KernelScanner();
    KernelScanner(const KernelScanner&) = delete;
    KernelScanner& operator=(const KernelScanner&) = delete;
};

// Loads the program into scanner (closing what it held): with protocols the
// one that can count sockets by protocol name, else the one that cannot,
// which loads in about a fifth of the time. With states every walk of it
// counts each process's TCP sockets by state too (KernelProcess::tcp_states),
// which costs a look at each socket's name and at each TCP socket; without,
// no socket is looked at for it. On failure *reason says why in a few
// words, such as "no privilege (needs root, or CAP_BPF and CAP_PERFMON)".
KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason = nullptr,
                                     bool protocols = true, bool states = false);
// One walk over every task of the caller's pid namespace into result
// (emptied first); with protocols, the sockets are counted by protocol name
// too (about half as much again as the walk without; the scanner must have
// been opened with protocols). Fails only when the walk cannot start or
// breaks off.
KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result,
                                 bool protocols = false, std::string* reason = nullptr);
void close_kernel_scanner(KernelScanner& scanner);
