// TCP states per process, as ratios in one run: the census with --states
// beside the plain census on both scans, and beside the pipeline an
// operator would use for the same counts (`ss -tanp` counted per process
// with awk), whose counts must equal the census's.
//
//   states_bench [--rounds R] [--procs P] [--connections C] [--time-wait T]
//                [--binary PATH]
//
// As root, in a network namespace of its own (loopback up): first the idle
// host (no load of its own in the namespace), then P processes, each with
// C established loopback connections (both ends held: 2C ESTAB sockets),
// 6 listeners, 6 CLOSE-WAIT sockets, 100 UNIX stream pairs and 20 UDP
// sockets; with T, then T loopback connections closed by their connecting
// end first, which leave that end in TIME-WAIT for a minute (a busy
// client's table is mostly such sockets, held by no descriptor). Each census and the pipeline run
// as whole processes, once each per round in a fixed interleaved order; the medians of R rounds are
// printed with the goals: --states at most 1.3x the plain /proc walk and
// 1.15x the plain kernel scan, both at least 20x faster than the pipeline,
// and on the idle host at most 1 ms over the plain census.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/netns_setup.h"
#include "tests/support/tcp_state_sockets.h"

namespace {

struct Settings {
    int rounds = 11;
    int procs = 50;
    int connections = 500;
    int time_wait = 0;
    std::string binary = "build/fdcensus";
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs argv with standard output into *out; its wall time in ms, or -1.
double run_timed(const std::vector<std::string>& argv, std::string* out) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = now_ms() - start;
    if (out != nullptr) *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// One load process: its sockets opened, it tells ready_fd and waits.
pid_t start_load_process(int index, const Settings& settings, int ready_fd, int release_fd,
                         int parent_end) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(parent_end); // the release comes when the bench closes the last write end
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    char name[32];
    std::snprintf(name, sizeof name, "states-load-%d", index % 100);
    prctl(PR_SET_NAME, name); // cut to 15 bytes by the kernel
    TcpStateLoad load;
    load.listeners = 6;
    load.established = settings.connections;
    load.close_wait = 6;
    TcpStateCounts counts;
    if (!open_tcp_state_load(load, &counts)) _exit(3);
    if (!open_bound_udp_sockets(20)) _exit(4);
    for (int i = 0; i < 100; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(5);
    }
    char byte = 1;
    if (write(ready_fd, &byte, 1) != 1) _exit(1);
    (void)read(release_fd, &byte, 1);
    _exit(0);
}

// count loopback connections, each closed by the connecting end first: that
// end waits in TIME-WAIT. False when one could not be made.
bool make_time_wait(int count) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    bool made = listener >= 0 && bind(listener, any, sizeof address) == 0 &&
                listen(listener, 128) == 0 && getsockname(listener, any, &length) == 0;
    for (int i = 0; made && i < count; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        made = client >= 0 && connect(client, any, sizeof address) == 0;
        const int server = made ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    if (listener >= 0) close(listener);
    return made;
}

struct Command {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::string out;
};

// Each command once per round, in the order given; false when one failed.
bool run_rounds(std::vector<Command>& commands, int rounds) {
    for (Command& command : commands) // warm-up
        if (run_timed(command.argv, &command.out) < 0) {
            std::fprintf(stderr, "states_bench: %s failed\n", command.name);
            return false;
        }
    for (int round = 0; round < rounds; ++round)
        for (Command& command : commands) {
            const double ms = run_timed(command.argv, &command.out);
            if (ms < 0) {
                std::fprintf(stderr, "states_bench: %s failed\n", command.name);
                return false;
            }
            command.ms.push_back(ms);
        }
    return true;
}

std::vector<std::string> census(const Settings& settings, const char* scan, bool states,
                                bool json) {
    std::vector<std::string> argv = {settings.binary, "--scan", scan, "--top", "1000000"};
    if (states) argv.emplace_back("--states");
    if (json) argv.emplace_back("--json");
    return argv;
}

// The pipeline's counts: "pid state count" lines into (pid, state) -> count.
std::map<std::pair<int, std::string>, int> pipeline_counts(const std::string& text) {
    std::map<std::pair<int, std::string>, int> counts;
    std::istringstream lines(text);
    int pid = 0, count = 0;
    std::string state;
    while (lines >> pid >> state >> count) counts[{pid, state}] = count;
    return counts;
}

// The census JSON's states of each load pid, as (pid, state) -> count, by
// reading the document's text: each row is {"pid":N,...,"states":{...}}.
std::map<std::pair<int, std::string>, int> census_counts(const std::string& json,
                                                         const std::vector<pid_t>& pids) {
    std::map<std::pair<int, std::string>, int> counts;
    for (pid_t pid : pids) {
        const std::string key = "{\"pid\":" + std::to_string(pid) + ",";
        const std::size_t row = json.find(key);
        if (row == std::string::npos) continue;
        const std::size_t open = json.find("\"states\":{", row);
        const std::size_t close = json.find('}', open);
        std::string states = json.substr(open + 10, close - open - 10);
        std::istringstream fields(states);
        std::string field;
        while (std::getline(fields, field, ',')) {
            const std::size_t colon = field.find("\":");
            if (colon == std::string::npos) continue;
            counts[{pid, field.substr(1, colon - 1)}] = std::atoi(field.c_str() + colon + 2);
        }
    }
    return counts;
}

// The pipeline's counts restricted to pids.
std::map<std::pair<int, std::string>, int>
of_pids(const std::map<std::pair<int, std::string>, int>& counts, const std::vector<pid_t>& pids) {
    std::map<std::pair<int, std::string>, int> kept;
    for (const auto& [key, count] : counts)
        if (std::find(pids.begin(), pids.end(), key.first) != pids.end()) kept[key] = count;
    return kept;
}

bool goal(const char* what, double value, double bound, bool at_most) {
    const bool met = at_most ? value <= bound : value >= bound;
    std::printf("  %-58s %8.3f %s %6.2f  %s\n", what, value, at_most ? "<=" : ">=", bound,
                met ? "met" : "NOT MET");
    return met;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string word = argv[i];
        if (word == "--rounds")
            settings.rounds = std::atoi(argv[i + 1]);
        else if (word == "--procs")
            settings.procs = std::atoi(argv[i + 1]);
        else if (word == "--connections")
            settings.connections = std::atoi(argv[i + 1]);
        else if (word == "--time-wait")
            settings.time_wait = std::atoi(argv[i + 1]);
        else if (word == "--binary")
            settings.binary = argv[i + 1];
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) {
        std::fprintf(stderr, "states_bench: needs root, for a network namespace of its own\n");
        return 2;
    }
    const char* pipeline =
        "ss -Htanp | awk '{ s = $1; line = $0; while (match(line, /pid=[0-9]+/)) { "
        "c[substr(line, RSTART + 4, RLENGTH - 4) \" \" s]++; line = substr(line, RSTART + "
        "RLENGTH) } } END { for (k in c) print k, c[k] }'";

    std::vector<Command> idle = {
        {"proc", census(settings, "proc", false, false), {}, {}},
        {"proc --states", census(settings, "proc", true, false), {}, {}},
        {"kernel", census(settings, "kernel", false, false), {}, {}},
        {"kernel --states", census(settings, "kernel", true, false), {}, {}},
    };
    if (!run_rounds(idle, settings.rounds)) return 1;

    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return 1;
    std::vector<pid_t> pids;
    for (int i = 0; i < settings.procs; ++i)
        pids.push_back(start_load_process(i, settings, ready[1], release[0], release[1]));
    close(ready[1]); // a load process that fails ends the reads below
    for (int i = 0; i < settings.procs; ++i) {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) {
            int status = 0;
            const pid_t gone = wait(&status);
            std::fprintf(stderr, "states_bench: load process %d ended with status %d\n", gone,
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return 1;
        }
    }
    if (settings.time_wait > 0 && !make_time_wait(settings.time_wait)) {
        std::fprintf(stderr, "states_bench: could not leave %d connections in TIME-WAIT\n",
                     settings.time_wait);
        return 1;
    }
    std::vector<Command> loaded = {
        {"proc", census(settings, "proc", false, false), {}, {}},
        {"proc --states", census(settings, "proc", true, false), {}, {}},
        {"kernel", census(settings, "kernel", false, false), {}, {}},
        {"kernel --states", census(settings, "kernel", true, false), {}, {}},
        {"ss -tanp | awk", {"/bin/sh", "-c", pipeline}, {}, {}},
        {"proc --states --json", census(settings, "proc", true, true), {}, {}},
        {"kernel --states --json", census(settings, "kernel", true, true), {}, {}},
    };
    const bool ran = run_rounds(loaded, settings.rounds);
    close(release[1]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    if (!ran) return 1;

    const auto peer = of_pids(pipeline_counts(loaded[4].out), pids);
    const bool proc_equal = census_counts(loaded[5].out, pids) == peer;
    const bool kernel_equal = census_counts(loaded[6].out, pids) == peer;

    const long sockets =
        static_cast<long>(settings.procs) * (2 * settings.connections + 6 + 6 + 1 + 200 + 20);
    std::printf("states_bench: %d rounds; load %d processes x (%d ESTAB, 6 LISTEN, 6 CLOSE-WAIT, "
                "200 UNIX, 20 UDP): %ld sockets; %d TIME-WAIT\n",
                settings.rounds, settings.procs, 2 * settings.connections, sockets,
                settings.time_wait);
    std::printf("  %-26s %10s %10s\n", "median ms", "idle", "load");
    for (std::size_t i = 0; i < loaded.size(); ++i)
        std::printf("  %-26s %10s %10.2f\n", loaded[i].name,
                    i < idle.size() ? std::to_string(median(idle[i].ms)).substr(0, 6).c_str() : "-",
                    median(loaded[i].ms));
    std::printf("  the pipeline's counts equal the census's: proc %s, kernel %s\n",
                proc_equal ? "yes" : "NO", kernel_equal ? "yes" : "NO");
    const double proc = median(loaded[0].ms), proc_states = median(loaded[1].ms);
    const double kernel = median(loaded[2].ms), kernel_states = median(loaded[3].ms);
    const double peer_ms = median(loaded[4].ms);
    bool met = proc_equal && kernel_equal;
    std::printf("goals:\n");
    met &= goal("proc --states / proc", proc_states / proc, 1.3, true);
    met &= goal("kernel --states / kernel", kernel_states / kernel, 1.15, true);
    met &= goal("pipeline / proc --states", peer_ms / proc_states, 20, false);
    met &= goal("pipeline / kernel --states", peer_ms / kernel_states, 20, false);
    met &=
        goal("idle: proc --states - proc (ms)", median(idle[1].ms) - median(idle[0].ms), 1, true);
    met &= goal("idle: kernel --states - kernel (ms)", median(idle[3].ms) - median(idle[2].ms), 1,
                true);
    return met ? 0 : 1;
}
