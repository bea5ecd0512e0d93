// What one count of the protocol socket totals costs, by sock_diag and by
// the /proc/net tables, on loads of 0, 20k and 100k sockets, and how soon
// the real window, logging every 0.05 s, acts on SIGTERM at the largest
// load. Each load lives in a network namespace of its own, made by a runner
// child that holds nothing itself: holder children (at most 10,000
// descriptors each, below any hard descriptor limit seen) open the sockets,
// then the runner times both counting paths in turn, checks that they agree
// with each other and with the load, and starts the window there.
//
// UDP sockets are bound on 127.0.0.1 to 127.0.0.4, 25,000 per address, since
// the ephemeral range holds about 28,000 ports per address; TCP sockets are
// connected pairs over loopback, both ends ESTABLISHED, with one listener per
// holder.
//
//   totals_bench FDCENSUS_BINARY [ROUNDS]
//
// Needs root (network namespaces) and Xvfb. ROUNDS (default 5) sets the
// timed counts by sock_diag; the tables are timed 3 times (once at the
// largest load, where a count takes many seconds). Exits 1 when a count
// disagrees or the window misbehaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/totals/proc_table_totals.h"
#include "app/totals/sock_diag_totals.h"
#include "app/totals/socket_totals.h"
#include "tests/support/netns_setup.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int per_holder = 10000;      // descriptors per holder child
constexpr int udp_per_address = 25000; // below the ~28,000 ephemeral ports of one address
constexpr int stop_trials = 5;
constexpr double stop_goal_ms = 200;
constexpr int wait_timeout_ms = 120000;

struct Load {
    const char* name;
    int udp;       // bound UDP sockets
    int tcp_pairs; // connected pairs: two ESTABLISHED sockets each
    bool window;   // time the window's stop at this load
    int tables_rounds;
};

const Load loads[] = {
    {"idle", 0, 0, false, 3},
    {"udp 20k", 20000, 0, false, 3},
    {"udp 60k + tcp 40k", 60000, 20000, true, 1},
};

double since_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

sockaddr_in loopback(int host, in_port_t port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + std::uint32_t(host));
    address.sin_port = port;
    return address;
}

// The index-th UDP socket of the load, bound on its share's address.
bool open_udp(int index) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(index / udp_per_address);
    return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool open_tcp_pairs(int pairs) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    for (int i = 0; i < pairs; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 ||
            connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) < 0)
            return false;
    }
    return close(listener) == 0;
}

// One holder's share: UDP sockets [udp_from, udp_to), then TCP pairs.
struct Share {
    int udp_from = 0, udp_to = 0, tcp_pairs = 0;
};

bool open_share(const Share& share) {
    for (int i = share.udp_from; i < share.udp_to; ++i)
        if (!open_udp(i)) return false;
    return share.tcp_pairs == 0 || open_tcp_pairs(share.tcp_pairs);
}

std::vector<Share> shares_of(const Load& load) {
    std::vector<Share> shares;
    for (int from = 0; from < load.udp; from += per_holder)
        shares.push_back({from, std::min(load.udp, from + per_holder), 0});
    for (int pairs = 0; pairs < load.tcp_pairs; pairs += per_holder / 2)
        shares.push_back({0, 0, std::min(load.tcp_pairs - pairs, per_holder / 2)});
    return shares;
}

// Forks a holder that opens its share, says so on the ready pipe and keeps
// everything until the release pipe closes (or the runner dies).
pid_t start_holder(const Share& share, int ready_fd, int release_read, int release_write) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(release_write);
    const char status = open_share(share) ? '+' : '-';
    if (write(ready_fd, &status, 1) != 1 || status != '+') _exit(1);
    char byte;
    while (read(release_read, &byte, 1) != 0) {
    }
    _exit(0);
}

// Opens the load in the runner's namespace; the holders' pids, or empty on failure.
std::vector<pid_t> open_load(const Load& load, int release[2]) {
    std::vector<pid_t> holders;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return holders;
    const std::vector<Share> shares = shares_of(load);
    for (const Share& share : shares)
        holders.push_back(start_holder(share, ready[1], release[0], release[1]));
    close(ready[1]);
    std::size_t ready_count = 0;
    char status;
    while (ready_count < shares.size() && read(ready[0], &status, 1) == 1 && status == '+')
        ++ready_count;
    close(ready[0]);
    if (ready_count != shares.size()) holders.clear();
    return holders;
}

SocketTotals expected_totals(const Load& load) {
    SocketTotals totals;
    totals.tcp = totals.tcp_established = 2ull * unsigned(load.tcp_pairs);
    totals.udp = unsigned(load.udp);
    return totals;
}

// One count of both protocols by one path; false when it did not count.
template <typename CountOne>
bool count_both(SocketTotals& totals, CountOne&& count_one) {
    SocketTotals udp;
    if (count_one(SocketProtocol::tcp, totals) != CountResult::counted ||
        count_one(SocketProtocol::udp, udp) != CountResult::counted)
        return false;
    totals.udp = udp.udp;
    return true;
}

bool diag_count(SocketTotals& totals) {
    return count_both(totals, [](SocketProtocol protocol, SocketTotals& into) {
        return count_sock_diag(protocol, into, nullptr);
    });
}

bool tables_count(SocketTotals& totals) {
    return count_both(totals, [](SocketProtocol protocol, SocketTotals& into) {
        return count_proc_tables("/proc", protocol, into, nullptr);
    });
}

// Median milliseconds of `rounds` counts, -1 when one of them was wrong.
double time_counts(bool (*count)(SocketTotals&), int rounds, const SocketTotals& expected) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        SocketTotals totals;
        const auto start = Clock::now();
        const bool counted = count(totals);
        times.push_back(since_ms(start));
        if (!counted || !(totals == expected)) return -1;
    }
    return median(times);
}

std::vector<std::string> log_rows(const std::string& path, const char* event) {
    std::vector<std::string> rows;
    std::ifstream in(path);
    const std::string tag = std::string(",fdcensus,") + event + ",";
    for (std::string line; std::getline(in, line);)
        if (line.find(tag) != std::string::npos) rows.push_back(line);
    return rows;
}

template <typename Done>
bool wait_for(Done&& done) {
    const auto start = Clock::now();
    while (!done())
        if (since_ms(start) > wait_timeout_ms)
            return false;
        else
            usleep(1000);
    return true;
}

// Starts the window in the runner's namespace, waits for three sample rows
// and for a count in progress (it holds its netlink socket), sends SIGTERM
// and times the exit. -1 when the run went wrong.
double window_stop_ms(const std::string& binary, const std::string& log, const Load& load) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(binary.c_str(), binary.c_str(), "--logging", log.c_str(), "--interval", "0.05",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool counting = wait_for([&] { return log_rows(log, "sample").size() >= 3; }) &&
                          wait_for([&] { return count_in_progress(pid); });
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const double latency = since_ms(sent);
    const std::string expected_row =
        ",sample," + std::to_string(2 * load.tcp_pairs) + "," + std::to_string(load.udp);
    for (const std::string& row : log_rows(log, "sample"))
        if (row.find(expected_row) == std::string::npos) return -1;
    const bool clean =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 && log_rows(log, "shutdown").size() == 1;
    return counting && clean ? latency : -1;
}

// In the runner, inside the load's namespace: both paths, then the window.
bool measure_load(const Load& load, const std::string& binary, int rounds) {
    const SocketTotals expected = expected_totals(load);
    const double diag = time_counts(diag_count, rounds, expected);
    const double tables = time_counts(tables_count, load.tables_rounds, expected);
    std::printf("  %-18s %8d %12.2f %12.1f %10.1fx\n", load.name, load.udp + 2 * load.tcp_pairs,
                diag, tables, diag > 0 ? tables / diag : 0.0);
    if (diag < 0 || tables < 0) {
        std::printf("  %s: a count disagreed with the load\n", load.name);
        return false;
    }
    if (!load.window) return true;
    std::vector<double> stops;
    for (int trial = 0; trial < stop_trials; ++trial) {
        const std::string log =
            "/tmp/totals_bench-" + std::to_string(getpid()) + "-" + std::to_string(trial) + ".csv";
        stops.push_back(window_stop_ms(binary, log, load));
        std::remove(log.c_str());
        if (stops.back() < 0) {
            std::printf("  window at %s: wrong exit status, log rows or no count seen\n",
                        load.name);
            return false;
        }
    }
    const double slowest = *std::max_element(stops.begin(), stops.end());
    std::printf("\nwindow stop at %s (SIGTERM while it counts, --interval 0.05), %d trials:\n"
                "  median %.1f ms, max %.1f ms; goal max < %.0f ms: %s\n",
                load.name, stop_trials, median(stops), slowest, stop_goal_ms,
                slowest < stop_goal_ms ? "met" : "NOT met");
    return slowest < stop_goal_ms;
}

// Forks the runner for one load and waits for it.
bool run_load(const Load& load, const std::string& binary, int rounds) {
    std::fflush(nullptr);
    const pid_t runner = fork();
    if (runner == 0) {
        if (unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) _exit(3);
        int release[2];
        if (pipe2(release, O_CLOEXEC) != 0) _exit(3);
        const std::vector<pid_t> holders = open_load(load, release);
        if (holders.empty() && (load.udp > 0 || load.tcp_pairs > 0)) _exit(4);
        const bool ok = measure_load(load, binary, rounds);
        std::fflush(nullptr);
        close(release[1]);
        for (pid_t pid : holders) waitpid(pid, nullptr, 0);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(runner, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        std::fprintf(stderr, "totals_bench: cannot make a network namespace (run as root)\n");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
        std::fprintf(stderr, "totals_bench: the load of %s could not be opened\n", load.name);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: totals_bench FDCENSUS_BINARY [ROUNDS]\n");
        return 2;
    }
    const std::string binary = argv[1];
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    XvfbServer xvfb;
    std::string error;
    if (!start_xvfb(xvfb, "1024x768x24", &error)) {
        std::fprintf(stderr, "totals_bench: Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.display_name.c_str(), 1);
    unsetenv("QUILLKIT_FRAME_TRACE");

    std::printf("totals_bench: one count of TCP and UDP (IPv4 and IPv6) in a network namespace;\n"
                "medians of %d rounds by sock_diag, of the rounds shown by the tables\n\n",
                rounds);
    std::printf("  %-18s %8s %12s %12s %11s\n", "load", "sockets", "sock_diag ms", "tables ms",
                "tables/diag");
    bool ok = true;
    for (const Load& load : loads) ok = run_load(load, binary, rounds) && ok;
    stop_xvfb(xvfb);
    return ok ? 0 : 1;
}
