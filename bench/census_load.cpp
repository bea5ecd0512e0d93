// Load for the census benchmark: P child processes that each hold exactly S
// real sockets (socket pairs of both kinds, a few UDP sockets bound to
// 127.0.0.1) and F descriptors that are not sockets (pipes, /dev/null).
//
//   census_load --procs P --sockets S|max [--files F] [--timeout SECONDS]
//
// "max" fills one process up to its descriptor limit, raised to the hard
// limit first; a process whose S sockets do not fit the hard limit has it
// raised, when run as root (its own limit only, up to fs.nr_open). When every child is ready the
// generator prints one line "PID SOCKETS" per child and then "ready". Nothing outlives the timeout:
// each child ends itself by alarm and dies with its parent, and the parent,
// which leads its own process group, kills the children on SIGTERM, SIGINT,
// SIGHUP, at its own timeout, or when a child fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long max_procs = 4096;
constexpr long max_total_sockets = 2000000;
constexpr long max_timeout = 3600;
constexpr int max_bound_udp = 16; // per process; bound ports come from the ephemeral range
constexpr int ready_fd = 3;

struct Load {
    long procs = 1;
    long sockets = 0; // -1: as many as the descriptor limit allows
    long files = 16;
    long timeout = 600;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: census_load --procs P --sockets S|max [--files F] [--timeout SECONDS]\n");
    std::exit(2);
}

long number_arg(const char* text, long low, long high) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) usage();
    return value;
}

Load parse(int argc, char** argv) {
    Load load;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (word == "--procs")
            load.procs = number_arg(value, 1, max_procs);
        else if (word == "--sockets")
            load.sockets =
                std::strcmp(value, "max") == 0 ? -1 : number_arg(value, 0, max_total_sockets);
        else if (word == "--files")
            load.files = number_arg(value, 0, 4096);
        else if (word == "--timeout")
            load.timeout = number_arg(value, 1, max_timeout);
        else
            usage();
    }
    if (load.sockets < 0 && load.procs != 1) usage();
    if (load.sockets > 0 && load.procs * load.sockets > max_total_sockets) usage();
    return load;
}

// Raises the soft descriptor limit so that `wanted` descriptors fit (all the
// way to the hard limit for wanted < 0), and the hard limit too where that
// is too low and the process may (root, up to fs.nr_open); returns the limit
// now in force. Only this process's limits change.
long raise_fd_limit(long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (wanted > 0 && static_cast<rlim_t>(wanted) > limit.rlim_max) {
        const rlimit raised{static_cast<rlim_t>(wanted), static_cast<rlim_t>(wanted)};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    }
    rlim_t target =
        wanted < 0 ? limit.rlim_max : std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    if (target > limit.rlim_cur) {
        limit.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

bool bound_udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool make_sockets(long count) {
    long udp = std::min<long>(count / 10, max_bound_udp);
    if ((count - udp) % 2 != 0) ++udp;
    for (long i = 0; i < udp; ++i)
        if (!bound_udp_socket()) return false;
    for (long made = udp, kind = 0; made < count; made += 2, ++kind) {
        int pair[2];
        int type = kind % 2 == 0 ? SOCK_STREAM : SOCK_DGRAM;
        if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0) return false;
    }
    return true;
}

bool make_files(long count) {
    for (long made = 0; made < count;) {
        int fds[2];
        if (count - made >= 2 && pipe2(fds, O_CLOEXEC) == 0) {
            made += 2;
        } else if (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
            ++made;
        } else {
            return false;
        }
    }
    return true;
}

// Runs in the child: only stdio (on /dev/null), the ready pipe and the load
// remain open, so the child holds exactly `sockets` sockets.
[[noreturn]] void child_main(const Load& load, pid_t parent, int ready_write) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    alarm(static_cast<unsigned>(load.timeout));
    prctl(PR_SET_NAME, "fdc-load");
    if (ready_write != ready_fd) {
        dup2(ready_write, ready_fd);
        close(ready_write);
    }
    close_range(ready_fd + 1, ~0u, 0);
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        if (fd != null_fd) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);

    long sockets = load.sockets;
    long limit = raise_fd_limit(load.sockets < 0 ? -1 : ready_fd + 1 + load.files + load.sockets);
    if (sockets < 0) sockets = limit - (ready_fd + 1) - load.files;
    char status = 'r';
    if (sockets < 0 || ready_fd + 1 + load.files + sockets > limit || !make_files(load.files) ||
        !make_sockets(sockets))
        status = 'f';
    char line[32];
    int length = std::snprintf(line, sizeof line, "%c%ld\n", status, sockets);
    if (write(ready_fd, line, static_cast<std::size_t>(length)) != length) _exit(1);
    close(ready_fd);
    if (status != 'r') _exit(1);
    for (;;) pause();
}

std::vector<pid_t> children;

void kill_children() {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

// Reads one "rN\n" or "fN\n" report per child; false on a failure or after
// the deadline. A child's report is shorter than PIPE_BUF, so it arrives whole.
bool wait_ready(int fd, long count, long timeout_ms, std::vector<long>& sockets_by_report) {
    std::string pending;
    char buffer[4096];
    long reports = 0;
    while (reports < count) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout_ms)) != 1) return false;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            if (pending[0] != 'r') return false;
            sockets_by_report.push_back(std::atol(pending.c_str() + 1));
            pending.erase(0, newline + 1);
            ++reports;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Load load = parse(argc, argv);
    setpgid(0, 0);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGCHLD}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 1;
    pid_t self = getpid();
    for (long i = 0; i < load.procs; ++i) {
        pid_t pid = fork();
        if (pid < 0) {
            std::perror("census_load: fork");
            kill_children();
            return 1;
        }
        if (pid == 0) {
            sigprocmask(SIG_UNBLOCK, &stops, nullptr);
            close(ready[0]);
            child_main(load, self, ready[1]);
        }
        children.push_back(pid);
    }
    close(ready[1]);
    std::vector<long> sockets;
    if (!wait_ready(ready[0], load.procs, 120000, sockets)) {
        std::fprintf(stderr, "census_load: a child could not make its load\n");
        kill_children();
        return 1;
    }
    close(ready[0]);
    // Every child of one load holds the same number of sockets.
    for (pid_t pid : children) std::printf("%d %ld\n", static_cast<int>(pid), sockets.front());
    std::printf("ready\n");
    std::fflush(stdout);

    alarm(static_cast<unsigned>(load.timeout));
    for (;;) {
        int sig = 0;
        sigwait(&stops, &sig);
        // A child that ends before the load is released has failed.
        if (sig != SIGCHLD) break;
        if (waitpid(-1, nullptr, WNOHANG) > 0) break;
    }
    kill_children();
    return 0;
}
