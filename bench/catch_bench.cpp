// What catching refused calls costs the processes it watches: three loops
// timed with and without the refusal count program loaded beside them, in
// one run, the two conditions interleaved round by round (which one goes
// first alternates) so that drift on a busy machine falls on both alike.
//
//   getppid         syscall(SYS_getppid): a call the program must not pay for
//   socket+close    a TCP socket made and closed: the descriptor and file
//                   allocations the function exits sit on
//   connect         socket, connect to a listener on loopback, close with a
//                   reset (no TIME_WAIT); a thread accepts and closes; in a
//                   network namespace of the bench's own
//
// Each round times every loop once per condition; a loop's ratio is the
// median over rounds of (time with) / (time without) in the same round.
// Loaded with the best hooks, and again with the system call exits when the
// best were the function exits. After every timed block with the program
// loaded, a child is refused a descriptor once and the bench checks that the
// program counted it, so that an idle program cannot pass for a cheap one.
//
//   catch_bench [--rounds R] [--scale S]
//
// Needs root. R defaults to 9; S scales every loop's iterations (default 1).
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/catch/refused_calls.h"
#include "tests/support/netns_setup.h"

namespace {

double now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void usage() {
    (void)std::fprintf(stderr, "usage: catch_bench [--rounds R] [--scale S]\n");
    std::exit(2);
}

[[noreturn]] void fail(const char* what) {
    (void)std::fprintf(stderr, "catch_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// the loops

// A listener on loopback and the thread that accepts and closes for it.
struct Listener {
    int fd = -1;
    sockaddr_in address{};
    std::thread acceptor;
};

void start_listener(Listener& listener) {
    listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listener.address.sin_family = AF_INET;
    listener.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof listener.address;
    if (listener.fd < 0 ||
        bind(listener.fd, reinterpret_cast<sockaddr*>(&listener.address), length) != 0 ||
        listen(listener.fd, 1024) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&listener.address), &length) != 0)
        fail("listener");
    listener.acceptor = std::thread([fd = listener.fd] {
        for (;;) {
            const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                close(accepted);
            } else if (errno == EINVAL || errno == EBADF) {
                return; // shut down
            }
        }
    });
}

void stop_listener(Listener& listener) {
    (void)shutdown(listener.fd, SHUT_RDWR);
    listener.acceptor.join();
    close(listener.fd);
}

void loop_getppid(long count, const Listener&) {
    for (long i = 0; i < count; ++i) (void)syscall(SYS_getppid);
}

void loop_socket(long count, const Listener&) {
    for (long i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail("socket");
        close(fd);
    }
}

void loop_connect(long count, const Listener& listener) {
    const linger reset{1, 0};
    for (long i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
            connect(fd, reinterpret_cast<const sockaddr*>(&listener.address),
                    sizeof listener.address) != 0)
            fail("connect");
        close(fd);
    }
}

struct Loop {
    const char* name;
    void (*run)(long count, const Listener& listener);
    long iterations; // at scale 1
    double goal;     // the ratio it may cost at most
    std::vector<double> ratios;
    std::vector<double> without_ns, with_ns; // per iteration
};

double time_loop(const Loop& loop, long count, const Listener& listener) {
    const double start = now_ns();
    loop.run(count, listener);
    return (now_ns() - start) / static_cast<double>(count);
}

// the check that the program counts

// True when a child refused one descriptor shows up in the catcher's counts.
bool counts_a_refusal(const RefusalCatcher& catcher) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const rlimit none{0, 0};
        _exit(setrlimit(RLIMIT_NOFILE, &none) == 0 && socket(AF_INET, SOCK_STREAM, 0) < 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    RefusalCounts counts;
    if (read_refused_calls(catcher, counts) != catch_ok) return false;
    for (const RefusedProcess& process : counts.processes)
        if (process.pid == child) return process.refused[refusal_emfile] == 1;
    return false;
}

// Rounds of every loop without and with the program of these hooks.
CatchHooks measure(CatchHooks wanted, std::vector<Loop>& loops, int rounds, double scale,
                   const Listener& listener) {
    CatchHooks loaded = wanted;
    for (int round = 0; round < rounds; ++round) {
        for (Loop& loop : loops) {
            const long count = std::max(1L, static_cast<long>(loop.iterations * scale));
            double without = 0, with = 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool catching = (turn == 0) == (round % 2 == 0);
                if (!catching) {
                    without = time_loop(loop, count, listener);
                    continue;
                }
                RefusalCatcher catcher;
                std::string reason;
                if (open_refusal_catcher(catcher, wanted, &reason) != catch_ok) {
                    (void)std::fprintf(stderr, "catch_bench: cannot catch: %s\n", reason.c_str());
                    std::exit(1);
                }
                loaded = catcher.hooks;
                with = time_loop(loop, count, listener);
                if (!counts_a_refusal(catcher)) {
                    (void)std::fprintf(stderr, "catch_bench: the program did not count\n");
                    std::exit(1);
                }
            }
            loop.without_ns.push_back(without);
            loop.with_ns.push_back(with);
            loop.ratios.push_back(with / without);
        }
    }
    return loaded;
}

void report(CatchHooks hooks, const std::vector<Loop>& loops, int rounds) {
    (void)std::printf("\nhooks: %s; medians of %d rounds\n", describe_catch_hooks(hooks), rounds);
    (void)std::printf("  %-14s %12s %12s %8s %8s  %s\n", "loop", "without ns", "with ns", "ratio",
                      "goal", "met");
    for (const Loop& loop : loops) {
        const double ratio = median(loop.ratios);
        (void)std::printf("  %-14s %12.1f %12.1f %8.3f %7.2fx  %s\n", loop.name,
                          median(loop.without_ns), median(loop.with_ns), ratio, loop.goal,
                          ratio <= loop.goal ? "yes" : "no");
    }
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 >= argc) usage();
        if (word == "--rounds")
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (word == "--scale")
            scale = std::atof(argv[++i]);
        else
            usage();
    }
    if (geteuid() != 0) {
        (void)std::fprintf(stderr, "catch_bench: needs root (it loads a BPF program)\n");
        return 2;
    }
    if (unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) fail("network namespace");
    Listener listener;
    start_listener(listener);
    const auto loops_at_start = [] {
        return std::vector<Loop>{{"getppid", loop_getppid, 2000000, 1.02, {}, {}, {}},
                                 {"socket+close", loop_socket, 200000, 1.10, {}, {}, {}},
                                 {"connect", loop_connect, 20000, 1.10, {}, {}, {}}};
    };
    (void)std::printf("catch_bench: %ld processors, %d rounds, scale %.2f; the ratio is the "
                      "median of (with) / (without) in each round\n",
                      sysconf(_SC_NPROCESSORS_ONLN), rounds, scale);
    std::vector<Loop> loops = loops_at_start();
    const CatchHooks best = measure(catch_hooks_best, loops, rounds, scale, listener);
    report(best, loops, rounds);
    if (best != catch_hooks_syscall_exits) {
        std::vector<Loop> fallback = loops_at_start();
        report(measure(catch_hooks_syscall_exits, fallback, rounds, scale, listener), fallback,
               rounds);
    }
    stop_listener(listener);
    return 0;
}
