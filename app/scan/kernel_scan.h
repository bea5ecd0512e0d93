// Kernel scan: every thread group's descriptors and sockets, and its
// sockets by protocol name, counted inside the kernel by a BPF task-file
// iterator, without a system call per descriptor: in one walk of every
// task, or process by process, each walked by an iterator limited to it,
// shared out to a few threads. Loading needs root or CAP_BPF with
// CAP_PERFMON, the kernel's BTF and Linux 5.17 or later, the walks by
// process Linux 6.12; a scanner that cannot load says why and the caller
// uses the /proc walk. Names, ranking and reports stay with the census.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// results

constexpr std::size_t kernel_name_size = 16;          // a task's comm with its terminator
constexpr std::size_t kernel_protocol_name_size = 32; // the kernel's names are at most 31 bytes
constexpr int kernel_protocol_slots = 33;             // distinct names of one scan, "?" included
constexpr char kernel_unnamed_protocol[] = "?";       // sockets the scan could not name
constexpr int kernel_tcp_states = 11;                 // TCP_ESTABLISHED (1) to TCP_CLOSING (11)

// One thread group: its descriptor table as /proc/PID/fd shows it (or, once
// the leader has exited, as its first remaining thread's table does).
struct KernelProcess {
    int pid = 0;                            // thread group id in the caller's pid namespace
    int descriptors = 0;                    // open descriptors
    int sockets = 0;                        // of them, sockets
    int first_protocol = 0;                 // its entries in KernelScanResult::protocol_counts
    int protocol_count = 0;                 // and their number; the counts add up to sockets
    char name[kernel_name_size] = {};       // the leader's comm as the iterator saw it
    std::uint64_t table = 0;                // the table's address in the kernel: an identity only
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
    int walks = 0;                // iterators read: 1 for the walk of every task
    int workers = 0;              // threads that read them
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

struct fdc_scan_program;     // the loaded program (app/scan/bpf/scan_loader.h)
struct KernelProcessScratch; // the scan by process's (app/scan/kernel_process_scan.h)

// A loaded program, walked as often as wanted; closed when it goes.
struct KernelScanner {
    fdc_scan_program* program = nullptr;
    bool by_process_ready = false;                    // the program loaded may be walked by process
    std::vector<char> buffer;                         // the walk's output as read
    std::vector<int> group_slots;                     // for keep_one_process_per_group
    std::unique_ptr<KernelProcessScratch> by_process; // its links, kept between scans

    KernelScanner();
    ~KernelScanner();
    KernelScanner(const KernelScanner&) = delete;
    KernelScanner& operator=(const KernelScanner&) = delete;
};

// Loads the program into scanner (closing what it held): with protocols the
// one that can count sockets by protocol name, else the one that cannot,
// which loads in about a fifth of the time; with by_process the one that
// the walks by process need, which several threads may walk at once, else
// the one for the walk of every task alone, a little faster to load and to
// walk. On failure *reason says why in a few words, such as "no privilege
// (needs root, or CAP_BPF and CAP_PERFMON)".
KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason = nullptr,
                                     bool protocols = true, bool by_process = false);
// One walk over every task of the caller's pid namespace into result
// (emptied first); with protocols, the sockets are counted by protocol name
// too (about half as much again as the walk without; the scanner must have
// been opened with protocols). Fails only when the walk cannot start or
// breaks off.
KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result,
                                 bool protocols = false, std::string* reason = nullptr);
// Whether the walks started from now on, of either form, count each
// process's TCP sockets by state too (KernelProcess::tcp_states), which
// costs a look at each stream socket and its sock; without, no socket is
// looked at for it. Any loaded program can; off after a load.
void count_kernel_tcp_states(KernelScanner& scanner, bool states);
// Closes the program and every link kept for it.
void close_kernel_scanner(KernelScanner& scanner);

// the scan by process

// Whether the kernel's task iterators walk one process soundly: Linux 6.12
// or later. Their process filter (6.1) visited the threads after one whose
// table was not the leader's until 6.7, and their thread filter found no
// thread but a leader until 6.12; older kernels keep the walk of every
// task. release as uname gives it ("6.12.3-arch1-1").
bool kernel_release_walks_processes(const char* release);
// The same for the running kernel; *why names it when it does not ("Linux 6.6").
bool kernel_walks_processes(std::string* why = nullptr);

// How the processes of a scan by process are shared out.
struct KernelProcessWalks {
    int workers = 1;         // threads walking at once, the caller's among them (at most 8)
    int sizes_fd = -1;       // an open /proc: biggest tables first, by stat of <pid>/fd
                             // (its size is the count since Linux 6.2); -1: in the order given
    bool keep_links = false; // each process's link stays for the next scan (a watch)
};

// The processes of pids, each walked by an iterator limited to it (a link
// with the task iterators' process filter), shared out to walks.workers
// threads, into result (emptied first): the records one walk of every task
// gives for them, in the order walked. A pid with no process adds nothing.
// Needs kernel_walks_processes() and a scanner opened by_process; fails when
// a link or a walk cannot start or breaks off.
KernelScanStatus run_kernel_scan_of_processes(KernelScanner& scanner, const std::vector<int>& pids,
                                              const KernelProcessWalks& walks,
                                              KernelScanResult& result, bool protocols = false,
                                              std::string* reason = nullptr);
