// The kernel scan beside the /proc walk and the floor, and what an "auto"
// choice between them costs. Four modes:
//
//   kernel_scan_bench once kernel|kernel-kinds|proc|proc-1|proc-kinds|auto
//       one census's scan as a whole process: the kernel scan (load, walk,
//       the names of the processes that hold sockets from /proc/PID/comm as
//       the census reads them) or the /proc walk (scan_processes, one worker
//       per processor; "proc-1" with one worker), with "-kinds" counting
//       sockets by protocol too (the kernel scan loads the program the
//       census would: with the protocol count only for "-kinds");
//       "auto" takes the kernel scan where the census's own rule
//       (kernel_scan_pays) would and it loads, else the walk. Prints
//       "PID SOCKETS" per process holding a socket, like census_floor, and
//       the scan it took on standard error.
//   kernel_scan_bench compare --rounds R --out DIR --label L [--pin CPUS]
//                             [--tsv FILE] NAME=COMMAND...
//       times commands as whole processes in shuffled rounds (one untimed
//       warm-up each): wall time around fork and wait4, CPU time (user +
//       system) from wait4; --pin 0,1 pins every command to those
//       processors. The last round's output stays in DIR/NAME.out.
//   kernel_scan_bench profile [--rounds R]
//       inside one process: loading the program, a walk with and without
//       protocols, closing, the program without protocols loaded and
//       walked counting TCP states, and the inputs an auto rule could read (file-nr,
//       the /proc listing); medians of R.
//   kernel_scan_bench refusal [--rounds R]
//       as root: what a refused load costs a user without privilege (a
//       child that became nobody): the scanner's own capability check, and
//       the kernel's refusal of the raw load behind it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
        stderr, "usage: kernel_scan_bench once kernel|kernel-kinds|proc|proc-1|proc-kinds|auto\n"
                "       kernel_scan_bench compare --rounds R --out DIR --label L [--pin CPUS] "
                "[--tsv FILE] NAME=COMMAND...\n"
                "       kernel_scan_bench profile [--rounds R]\n"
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

// /proc/PID/comm into name, as the census reads it.
void read_comm(int pid, char (&name)[64]) {
    char path[48];
    (void)std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, name, sizeof name - 1) : -1;
    if (fd >= 0) close(fd);
    if (got <= 0) got = 0;
    name[got] = '\0';
}

int print_kernel(bool kinds) {
    KernelScanner scanner;
    KernelScanResult result;
    std::string reason;
    if (open_kernel_scanner(scanner, &reason, kinds) != kernel_scan_ok ||
        run_kernel_scan(scanner, result, kinds, &reason) != kernel_scan_ok) {
        (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
        return 3;
    }
    std::string out;
    char line[64];
    char name[64];
    for (const KernelProcess& process : result.processes) {
        if (process.sockets == 0) continue;
        read_comm(process.pid, name);
        (void)std::snprintf(line, sizeof line, "%d %d\n", process.pid, process.sockets);
        out += line;
    }
    (void)std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// workers: 0 for one per processor, as the census runs it.
int print_walk(bool kinds, int workers) {
    CensusResult result;
    ScanRequest request;
    request.kinds = kinds;
    scan_processes("/proc", request, result, workers);
    std::string out;
    char line[64];
    for (const ProcessRow& row : result.rows) {
        (void)std::snprintf(line, sizeof line, "%d %d\n", row.pid, row.sockets);
        out += line;
    }
    (void)std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int run_once(int argc, char** argv) {
    if (argc < 3) usage();
    std::string mode = argv[2];
    if (mode == "kernel" || mode == "kernel-kinds") return print_kernel(mode == "kernel-kinds");
    if (mode == "proc" || mode == "proc-kinds") return print_walk(mode == "proc-kinds", 0);
    if (mode == "proc-1") return print_walk(false, 1);
    if (mode != "auto") usage();
    if (kernel_scan_pays(open_files(), automatic_scan_workers(), false, false) &&
        print_kernel(false) == 0) {
        (void)std::fprintf(stderr, "scan: kernel\n");
        return 0;
    }
    (void)std::fprintf(stderr, "scan: proc\n");
    return print_walk(false, 0);
}

// compare

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
};

bool parse_cpus(const std::string& text, cpu_set_t& cpus) {
    CPU_ZERO(&cpus);
    std::stringstream list(text);
    int count = 0;
    for (std::string item; std::getline(list, item, ',');) {
        int cpu = std::atoi(item.c_str());
        if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
        CPU_SET(cpu, &cpus);
        ++count;
    }
    return count > 0;
}

bool time_command(Command& command, const std::string& out_dir, const cpu_set_t* pin, bool timed) {
    std::string out_path = out_dir + "/" + command.name + ".out";
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (pin != nullptr && sched_setaffinity(0, sizeof *pin, pin) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& word : command.argv) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    double wall = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)std::fprintf(stderr, "kernel_scan_bench: %s failed (status %d)\n",
                           command.name.c_str(), status);
        return false;
    }
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    if (timed) {
        command.wall_ms.push_back(wall);
        command.cpu_ms.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
    return true;
}

int run_compare(int argc, char** argv) {
    int rounds = 5;
    std::string out_dir = ".", label = "load", tsv, pin_text;
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc) usage();
            std::string value = argv[++i];
            if (word == "--rounds")
                rounds = std::max(1, std::atoi(value.c_str()));
            else if (word == "--out")
                out_dir = value;
            else if (word == "--label")
                label = value;
            else if (word == "--tsv")
                tsv = value;
            else if (word == "--pin")
                pin_text = value;
            else
                usage();
            continue;
        }
        std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) usage();
        Command command;
        command.name = word.substr(0, equals);
        std::istringstream words(word.substr(equals + 1));
        for (std::string part; words >> part;) command.argv.push_back(part);
        if (command.argv.empty()) usage();
        commands.push_back(command);
    }
    if (commands.empty()) usage();
    cpu_set_t pin;
    const cpu_set_t* pinned = nullptr;
    if (!pin_text.empty()) {
        if (!parse_cpus(pin_text, pin)) usage();
        pinned = &pin;
    }
    for (Command& command : commands)
        if (!time_command(command, out_dir, pinned, false)) return 1;
    std::mt19937 shuffle(std::random_device{}());
    std::vector<std::size_t> order(commands.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t i : order)
            if (!time_command(commands[i], out_dir, pinned, true)) return 1;
    }
    std::string where = pin_text.empty() ? "all processors" : "pinned to " + pin_text;
    std::printf("load %s, %s, %d rounds: medians, wall and CPU (user + system)\n", label.c_str(),
                where.c_str(), rounds);
    std::printf("  %-16s %10s %10s %10s %10s\n", "command", "wall ms", "min ms", "max ms",
                "cpu ms");
    FILE* table = tsv.empty() ? nullptr : std::fopen(tsv.c_str(), "a");
    for (const Command& command : commands) {
        double wall = median(command.wall_ms), cpu = median(command.cpu_ms);
        double low = *std::min_element(command.wall_ms.begin(), command.wall_ms.end());
        double high = *std::max_element(command.wall_ms.begin(), command.wall_ms.end());
        std::printf("  %-16s %10.2f %10.2f %10.2f %10.2f\n", command.name.c_str(), wall, low, high,
                    cpu);
        if (table != nullptr)
            (void)std::fprintf(table, "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\n", label.c_str(),
                               pin_text.empty() ? "all" : pin_text.c_str(), command.name.c_str(),
                               wall, low, high, cpu);
    }
    if (table != nullptr) (void)std::fclose(table);
    return 0;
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
        if (open_kernel_scanner(stating, &reason, false, true) != kernel_scan_ok) {
            (void)std::fprintf(stderr, "kernel scan unavailable: %s\n", reason.c_str());
            return 3;
        }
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
            err = fdc_scan_program_load(&program, 1, &step, nullptr, 0);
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
    if (mode == "compare") return run_compare(argc, argv);
    if (mode == "profile") return run_profile(argc, argv);
    if (mode == "refusal") return run_refusal(argc, argv);
    usage();
}
