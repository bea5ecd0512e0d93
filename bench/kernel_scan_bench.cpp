// The kernel scan beside the /proc walk and the floor, its two forms (the
// walk of every task, and the walks by process), and what an "auto" choice
// between the scans costs. Four modes (bench/kernel_scan_bench.sh times the
// "once" runs as whole processes with census_rounds):
//
//   kernel_scan_bench once kernel|kernel-one|kernel-process|kernel-kinds|
//                          proc|proc-1|proc-kinds|auto
//       one census's scan as a whole process, through the census's own
//       code: the kernel scan (load, walk, the names of the processes that
//       hold sockets as the census reads them) in the form the census
//       chooses, or forced to the walk of every task ("kernel-one") or to
//       the walks by process ("kernel-process"), or the /proc walk
//       (scan_processes, one worker per processor; "proc-1" with one
//       worker), with "-kinds" counting sockets by protocol too (the kernel
//       scan loads the program the census would: with the protocol count
//       only for "-kinds"); "auto" as the census's own rule chooses. Prints
//       "PID SOCKETS" per process holding a socket, like census_floor, and
//       the scan it took on standard error.
//   kernel_scan_bench profile [--rounds R]
//       inside one process: loading the program, a walk with and without
//       protocols, closing, the program without protocols loaded and
//       walked counting TCP states, and the inputs an auto rule could read (file-nr,
//       the /proc listing); medians of R.
//   kernel_scan_bench costs [--rounds R]
//       inside one process, what the walks by process cost per process
//       beside the walk of every task: the stat of <pid>/fd, the link with
//       the process filter, the iterator, the read to the end record, the
//       closes, and the same with the link kept; medians of R rounds over
//       every process of the host.
//   kernel_scan_bench refusal [--rounds R]
//       as root: what a refused load costs a user without privilege (a
//       child that became nobody): the scanner's own capability check, and
//       the kernel's refusal of the raw load behind it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/scan/kernel_census.h"
#include "app/scan/kernel_records.h"
#include "app/scan/kernel_scan.h"
#include "app/scan/proc_scan.h"
#include "app/scan/scan_choice.h"

#ifdef FDC_KERNEL_SCAN_BUILT
#include "app/scan/bpf/scan_loader.h"
#endif

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void usage() {
    (void)std::fprintf(
        stderr, "usage: kernel_scan_bench once kernel|kernel-one|kernel-process|kernel-kinds|"
                "proc|proc-1|proc-kinds|auto\n"
                "       kernel_scan_bench profile [--rounds R]\n"
                "       kernel_scan_bench costs [--rounds R]\n"
                "       kernel_scan_bench refusal [--rounds R]\n");
    std::exit(2);
}

// once

// The allocated file handles of /proc/sys/fs/file-nr, or -1.
long open_files() {
    int fd = open("/proc/sys/fs/file-nr", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : -1;
}

// Entries of /proc that name a process.
int listed_processes() {
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(dirent64) static char buffer[32 * 1024];
    int count = 0;
    for (ssize_t got; (got = getdents64(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
        }
    close(fd);
    return count;
}

void print_rows(const CensusResult& result) {
    std::string out;
    char line[64];
    for (const ProcessRow& row : result.rows) {
        (void)std::snprintf(line, sizeof line, "%d %d\n", row.pid, row.sockets);
        out += line;
    }
    (void)std::fwrite(out.data(), 1, out.size(), stdout);
}

// The census's own choice of scan and form, as fdcensus --scan makes it.
int print_census_scan(ScanMode mode, bool kinds) {
    CensusScan scan;
    scan.mode = mode;
    ScanRequest request;
    request.kinds = kinds;
    CensusResult result;
    std::string said;
    const bool scanned = run_census_scan(scan, "/proc", request, result, &said);
    (void)std::fprintf(stderr, "scan: %s\n", said.c_str());
    if (!scanned) return 3;
    print_rows(result);
    return 0;
}

// The kernel census forced to one form.
int print_kernel_form(bool by_process) {
    KernelScanner scanner;
    KernelScanResult records;
    CensusResult result;
    std::string reason;
    KernelCensusPlan plan;
    plan.by_process = by_process;
    plan.workers = automatic_scan_workers();
    if (open_kernel_scanner(scanner, &reason, false, by_process) != kernel_scan_ok ||
        kernel_census(scanner, "/proc", ScanRequest{}, plan, records, result, &reason) !=
            kernel_scan_ok) {
        (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
        return 3;
    }
    (void)std::fprintf(stderr, "scan: kernel, %d workers, %d walks\n", records.workers,
                       records.walks);
    print_rows(result);
    return 0;
}

// workers: 0 for one per processor, as the census runs it.
int print_walk(bool kinds, int workers) {
    CensusResult result;
    ScanRequest request;
    request.kinds = kinds;
    scan_processes("/proc", request, result, workers);
    print_rows(result);
    return 0;
}

int run_once(int argc, char** argv) {
    if (argc < 3) usage();
    std::string mode = argv[2];
    if (mode == "kernel" || mode == "kernel-kinds")
        return print_census_scan(ScanMode::kernel, mode == "kernel-kinds");
    if (mode == "kernel-one" || mode == "kernel-process")
        return print_kernel_form(mode == "kernel-process");
    if (mode == "proc" || mode == "proc-kinds") return print_walk(mode == "proc-kinds", 0);
    if (mode == "proc-1") return print_walk(false, 1);
    if (mode != "auto") usage();
    return print_census_scan(ScanMode::automatic, false);
}

// profile

int rounds_option(int argc, char** argv) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) return std::max(1, std::atoi(argv[i + 1]));
    return 11;
}

int run_profile(int argc, char** argv) {
    int rounds = rounds_option(argc, argv);
    std::vector<double> load, walk, kinds, close_ms, file_nr, listing, plain_load, states;
    std::size_t tables = 0, sockets = 0, descriptors = 0;
    for (int round = 0; round < rounds; ++round) {
        KernelScanner scanner;
        KernelScanResult result;
        std::string reason;
        double t0 = now_ms();
        if (open_kernel_scanner(scanner, &reason) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
            return 3;
        }
        double t1 = now_ms();
        if (run_kernel_scan(scanner, result, false, &reason) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "walk failed: %s\n", reason.c_str());
            return 1;
        }
        double t2 = now_ms();
        if (run_kernel_scan(scanner, result, true, &reason) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "walk failed: %s\n", reason.c_str());
            return 1;
        }
        double t3 = now_ms();
        close_kernel_scanner(scanner);
        double t4 = now_ms();
        // The program without the protocol count, its walks counting TCP states.
        KernelScanner stating;
        double s0 = now_ms();
        if (open_kernel_scanner(stating, &reason, false) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
            return 3;
        }
        count_kernel_tcp_states(stating, true);
        double s1 = now_ms();
        if (run_kernel_scan(stating, result, false, &reason) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "walk failed: %s\n", reason.c_str());
            return 1;
        }
        double s2 = now_ms();
        close_kernel_scanner(stating);
        plain_load.push_back(s1 - s0);
        states.push_back(s2 - s1);
        long files = open_files();
        double t5 = now_ms();
        int processes = listed_processes();
        double t6 = now_ms();
        load.push_back(t1 - t0);
        walk.push_back(t2 - t1);
        kinds.push_back(t3 - t2);
        close_ms.push_back(t4 - t3);
        file_nr.push_back(t5 - t4);
        listing.push_back(t6 - t5);
        tables = result.processes.size();
        sockets = descriptors = 0;
        for (const KernelProcess& process : result.processes) {
            sockets += static_cast<std::size_t>(process.sockets);
            descriptors += static_cast<std::size_t>(process.descriptors);
        }
        if (round == 0)
            std::printf("host: %zu tables, %zu descriptors, %zu sockets; file-nr %ld, %d "
                        "processes listed\n",
                        tables, descriptors, sockets, files, processes);
    }
    std::printf("in one process, medians of %d:\n", rounds);
    std::printf("  load (open_kernel_scanner)        %8.3f ms\n", median(load));
    std::printf("  walk                              %8.3f ms\n", median(walk));
    std::printf("  walk with protocols               %8.3f ms\n", median(kinds));
    std::printf("  load without protocols            %8.3f ms\n", median(plain_load));
    std::printf("  walk with TCP states              %8.3f ms\n", median(states));
    std::printf("  close                             %8.3f ms\n", median(close_ms));
    std::printf("  read /proc/sys/fs/file-nr         %8.3f ms\n", median(file_nr));
    std::printf("  list /proc (count processes)      %8.3f ms\n", median(listing));
    if (descriptors > 0)
        std::printf("  walk per descriptor               %8.3f us (with protocols %.3f us, with "
                    "states %.3f us)\n",
                    median(walk) * 1e3 / static_cast<double>(descriptors),
                    median(kinds) * 1e3 / static_cast<double>(descriptors),
                    median(states) * 1e3 / static_cast<double>(descriptors));
    return 0;
}

// costs

#ifdef FDC_KERNEL_SCAN_BUILT

// The pids /proc lists.
std::vector<int> host_pids() {
    std::vector<int> pids;
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return pids;
    alignas(dirent64) static char buffer[32 * 1024];
    for (ssize_t got; (got = getdents64(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                pids.push_back(std::atoi(entry->d_name));
        }
    close(fd);
    return pids;
}

// One round's times of the walks by process, summed over the processes, in ms.
struct ProcessCosts {
    double stat = 0, link = 0, iterator = 0, read = 0, close = 0;
    double kept_iterator = 0, kept_read = 0, kept_close = 0;
};

// Walks every process of pids once with a link made for it, timing each step.
bool time_process_walks(fdc_scan_program* program, const std::vector<int>& pids, int proc,
                        ProcessCosts& costs) {
    std::vector<char> buffer(kernel_walk_read_size);
    KernelScanResult walks;
    std::string reason;
    char path[32];
    for (const int pid : pids) {
        clear_kernel_result(walks);
        (void)std::snprintf(path, sizeof path, "%d/fd", pid);
        struct stat table {};
        const double t0 = now_ms();
        (void)fstatat(proc, path, &table, 0);
        const double t1 = now_ms();
        const int link = fdc_scan_program_link_process(program, pid);
        const double t2 = now_ms();
        const int fd = link < 0 ? -1 : fdc_scan_program_walk_link(link);
        const double t3 = now_ms();
        const bool whole = fd >= 0 && read_kernel_walk(fd, buffer, walks, &reason);
        const double t4 = now_ms();
        if (fd >= 0) close(fd);
        if (link >= 0) close(link);
        const double t5 = now_ms();
        if (!whole) {
            (void)std::fprintf(stderr, "walk of %d failed: %s\n", pid, reason.c_str());
            return false;
        }
        costs.stat += t1 - t0;
        costs.link += t2 - t1;
        costs.iterator += t3 - t2;
        costs.read += t4 - t3;
        costs.close += t5 - t4;
    }
    return true;
}

// The same with every link made beforehand, as a watch keeps them.
bool time_kept_walks(fdc_scan_program* program, const std::vector<int>& pids, ProcessCosts& costs) {
    std::vector<int> links;
    for (const int pid : pids) links.push_back(fdc_scan_program_link_process(program, pid));
    std::vector<char> buffer(kernel_walk_read_size);
    KernelScanResult walks;
    bool whole = true;
    for (const int link : links) {
        clear_kernel_result(walks);
        const double t0 = now_ms();
        const int fd = link < 0 ? -1 : fdc_scan_program_walk_link(link);
        const double t1 = now_ms();
        whole = whole && fd >= 0 && read_kernel_walk(fd, buffer, walks, nullptr);
        const double t2 = now_ms();
        if (fd >= 0) close(fd);
        const double t3 = now_ms();
        costs.kept_iterator += t1 - t0;
        costs.kept_read += t2 - t1;
        costs.kept_close += t3 - t2;
    }
    for (const int link : links)
        if (link >= 0) close(link);
    return whole;
}

int run_costs(int argc, char** argv) {
    const int rounds = rounds_option(argc, argv);
    KernelScanner scanner, threads; // for the walk of every task, for the walks by process
    KernelScanResult result;
    std::string reason;
    if (open_kernel_scanner(scanner, &reason, false) != kernel_scan_ok ||
        open_kernel_scanner(threads, &reason, false, true) != kernel_scan_ok) {
        (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
        return 3;
    }
    if (!kernel_walks_processes(&reason)) {
        (void)std::fprintf(stderr, "no walks by process on %s\n", reason.c_str());
        return 3;
    }
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<double> one_walk;
    std::vector<ProcessCosts> costs(static_cast<std::size_t>(rounds));
    std::size_t processes = 0, descriptors = 0;
    for (ProcessCosts& round : costs) {
        const std::vector<int> pids = host_pids();
        const double t0 = now_ms();
        if (run_kernel_scan(scanner, result, false, &reason) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "walk failed: %s\n", reason.c_str());
            return 1;
        }
        one_walk.push_back(now_ms() - t0);
        if (!time_process_walks(threads.program, pids, proc, round) ||
            !time_kept_walks(threads.program, pids, round))
            return 1;
        processes = pids.size();
        descriptors = 0;
        for (const KernelProcess& process : result.processes)
            descriptors += static_cast<std::size_t>(process.descriptors);
    }
    close(proc);
    auto part = [&](double ProcessCosts::*field) {
        std::vector<double> values;
        for (const ProcessCosts& round : costs) values.push_back(round.*field);
        return median(values) * 1e3 / static_cast<double>(processes); // us per process
    };
    const double walk_us = median(one_walk) * 1e3;
    const double each = part(&ProcessCosts::stat) + part(&ProcessCosts::link) +
                        part(&ProcessCosts::iterator) + part(&ProcessCosts::read) +
                        part(&ProcessCosts::close);
    std::printf("host: %zu processes, %zu descriptors; medians of %d rounds\n", processes,
                descriptors, rounds);
    std::printf("  the walk of every task            %8.3f ms: %.2f us per process, %.3f us "
                "per descriptor, all in\n",
                walk_us / 1e3, walk_us / static_cast<double>(processes),
                walk_us / static_cast<double>(std::max<std::size_t>(descriptors, 1)));
    std::printf("  walks by process, per process:\n");
    std::printf("    stat of <pid>/fd                %8.2f us\n", part(&ProcessCosts::stat));
    std::printf("    link with the process filter    %8.2f us\n", part(&ProcessCosts::link));
    std::printf("    iterator                        %8.2f us\n", part(&ProcessCosts::iterator));
    std::printf("    read to the end record          %8.2f us (%.3f us per descriptor)\n",
                part(&ProcessCosts::read),
                part(&ProcessCosts::read) * static_cast<double>(processes) /
                    static_cast<double>(std::max<std::size_t>(descriptors, 1)));
    std::printf("    close the iterator and the link %8.2f us\n", part(&ProcessCosts::close));
    std::printf("    in all                          %8.2f us, %.2f us more than the walk of "
                "every task\n",
                each, each - walk_us / static_cast<double>(processes));
    std::printf("  with the link kept (a watch's later rounds), per process:\n");
    std::printf("    iterator, read, close           %8.2f us (%.2f, %.2f, %.2f)\n",
                part(&ProcessCosts::kept_iterator) + part(&ProcessCosts::kept_read) +
                    part(&ProcessCosts::kept_close),
                part(&ProcessCosts::kept_iterator), part(&ProcessCosts::kept_read),
                part(&ProcessCosts::kept_close));
    return 0;
}

#else

int run_costs(int, char**) {
    (void)std::fprintf(stderr, "kernel scan not built\n");
    return 3;
}

#endif

// refusal

int run_refusal(int argc, char** argv) {
    if (geteuid() != 0) {
        (void)std::fprintf(stderr, "kernel_scan_bench refusal: needs root to become nobody\n");
        return 3;
    }
    int rounds = rounds_option(argc, argv);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        std::vector<double> checked, raw;
        std::string reason;
        int err = 0;
        for (int round = 0; round < rounds; ++round) {
            KernelScanner scanner;
            double t0 = now_ms();
            KernelScanStatus status = open_kernel_scanner(scanner, &reason);
            double t1 = now_ms();
            if (status == kernel_scan_ok) _exit(101);
#ifdef FDC_KERNEL_SCAN_BUILT
            fdc_scan_program* program = nullptr;
            const char* step = "";
            err = fdc_scan_program_load(&program, 1, 0, &step, nullptr, 0);
            fdc_scan_program_free(program);
#endif
            double t2 = now_ms();
            checked.push_back(t1 - t0);
            raw.push_back(t2 - t1);
        }
        char text[512];
        int length = std::snprintf(text, sizeof text,
                                   "as nobody, medians of %d:\n"
                                   "  open_kernel_scanner refuses        %8.4f ms: \"%s\"\n"
                                   "  the raw load, refused by the kernel %8.4f ms: %s\n",
                                   rounds, median(checked), reason.c_str(), median(raw),
                                   std::strerror(-err));
        if (write(pipe_fds[1], text, static_cast<std::size_t>(length)) != length) _exit(102);
        _exit(0);
    }
    close(pipe_fds[1]);
    char text[1024] = {};
    ssize_t got = read(pipe_fds[0], text, sizeof text - 1);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    (void)std::fwrite(text, 1, static_cast<std::size_t>(got), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    std::string mode = argv[1];
    if (mode == "once") return run_once(argc, argv);
    if (mode == "costs") return run_costs(argc, argv);
    if (mode == "profile") return run_profile(argc, argv);
    if (mode == "refusal") return run_refusal(argc, argv);
    usage();
}
