// Times commands side by side: one untimed warm-up run of each, then rounds
// in which every command runs once, in a fresh random order per round. Each
// run's wall time is taken around fork and wait4, its peak RSS and its CPU
// time (user + system) from wait4.
// Prints the medians with each command's ratio to the baseline's median and
// appends the same as tab-separated rows to --tsv.
//
//   census_rounds --rounds R --out DIR --load LABEL --sockets N --baseline NAME
//                 [--tsv FILE] [--seed S] NAME=COMMAND...
//
// A COMMAND may start with "@K " to pin it to the first K processors this
// runner may use. Commands with shell syntax run under /bin/sh -c, the rest
// are split at blanks and run directly. Each run's standard output replaces
// DIR/NAME.out, so the last round's answer is there to be checked; standard
// error is discarded.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::string text;
    int pinned_cpus = 0; // 0: not pinned
    std::vector<double> ms;
    std::vector<long> rss_kib;
    std::vector<double> cpu_ms; // user + system
    int last_status = 0;
};

struct Settings {
    int rounds = 5;
    std::string out_dir = ".";
    std::string load = "load";
    long sockets = 0;
    std::string baseline;
    std::string tsv;
    unsigned seed = 0;
    bool seeded = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: census_rounds --rounds R --out DIR --load LABEL --sockets N "
                         "--baseline NAME [--tsv FILE] [--seed S] NAME=COMMAND...\n");
    std::exit(2);
}

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The first `count` processors of this process's own set, or false when it has fewer.
bool first_cpus(int count, cpu_set_t& chosen) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return taken == count;
}

[[noreturn]] void exec_command(const Command& command, const std::string& out_path) {
    if (command.pinned_cpus > 0) {
        cpu_set_t cpus;
        if (!first_cpus(command.pinned_cpus, cpus) || sched_setaffinity(0, sizeof cpus, &cpus) != 0)
            _exit(126);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (command.text.find_first_of("*?'\"$|;&<>(){}") != std::string::npos) {
        execl("/bin/sh", "sh", "-c", command.text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::istringstream words(command.text);
    std::vector<std::string> argv_text;
    for (std::string word; words >> word;) argv_text.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// One run: wall time in ms, peak RSS in KiB, exit status.
bool run_once(Command& command, const Settings& settings, bool timed) {
    std::string out_path = settings.out_dir + "/" + command.name + ".out";
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) exec_command(command, out_path);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    double elapsed = now_ms() - start;
    command.last_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (command.last_status >= 126) return false;
    if (timed) {
        command.ms.push_back(elapsed);
        command.rss_kib.push_back(usage.ru_maxrss);
        const long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                            usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        command.cpu_ms.push_back(static_cast<double>(cpu_us) / 1e3);
    }
    return true;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Settings parse(int argc, char** argv, std::vector<Command>& commands) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc) usage();
            std::string value = argv[++i];
            if (word == "--rounds")
                settings.rounds = std::max(1, std::atoi(value.c_str()));
            else if (word == "--out")
                settings.out_dir = value;
            else if (word == "--load")
                settings.load = value;
            else if (word == "--sockets")
                settings.sockets = std::atol(value.c_str());
            else if (word == "--baseline")
                settings.baseline = value;
            else if (word == "--tsv")
                settings.tsv = value;
            else if (word == "--seed") {
                settings.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
                settings.seeded = true;
            } else
                usage();
            continue;
        }
        std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) usage();
        Command command;
        command.name = word.substr(0, equals);
        command.text = word.substr(equals + 1);
        if (command.text.size() > 1 && command.text[0] == '@') {
            std::size_t blank = command.text.find(' ');
            if (blank == std::string::npos) usage();
            command.pinned_cpus = std::atoi(command.text.substr(1, blank - 1).c_str());
            command.text = command.text.substr(blank + 1);
        }
        commands.push_back(command);
    }
    if (commands.empty()) usage();
    if (settings.baseline.empty()) settings.baseline = commands.front().name;
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Command> commands;
    Settings settings = parse(argc, argv, commands);
    if (!settings.seeded) settings.seed = std::random_device{}();
    std::mt19937 shuffle_rng(settings.seed);

    // Pinned commands that cannot get their processors are left out.
    std::vector<Command*> runnable;
    for (Command& command : commands) {
        cpu_set_t cpus;
        if (command.pinned_cpus > 0 && !first_cpus(command.pinned_cpus, cpus)) {
            std::fprintf(stderr, "census_rounds: %s skipped: fewer than %d processors\n",
                         command.name.c_str(), command.pinned_cpus);
            continue;
        }
        if (!run_once(command, settings, false)) {
            std::fprintf(stderr, "census_rounds: %s could not run: %s\n", command.name.c_str(),
                         command.text.c_str());
            return 1;
        }
        runnable.push_back(&command);
    }
    for (int round = 0; round < settings.rounds; ++round) {
        std::shuffle(runnable.begin(), runnable.end(), shuffle_rng);
        for (Command* command : runnable)
            if (!run_once(*command, settings, true)) return 1;
    }

    double baseline_ms = 0;
    for (Command* command : runnable)
        if (command->name == settings.baseline) baseline_ms = median(command->ms);
    std::sort(runnable.begin(),
              runnable.end()); // back to the order given: they point into one vector
    std::printf("load %s: %ld sockets on the host, %d rounds (seed %u), ratios to %s\n",
                settings.load.c_str(), settings.sockets, settings.rounds, settings.seed,
                settings.baseline.c_str());
    std::printf("  %-14s %10s %10s %10s %9s %12s %10s\n", "command", "median ms", "min ms",
                "max ms", "ratio", "peak RSS KiB", "cpu ms");
    FILE* tsv = settings.tsv.empty() ? nullptr : std::fopen(settings.tsv.c_str(), "a");
    for (const Command* command : runnable) {
        double mid = median(command->ms);
        double low = *std::min_element(command->ms.begin(), command->ms.end());
        double high = *std::max_element(command->ms.begin(), command->ms.end());
        double ratio = baseline_ms > 0 ? mid / baseline_ms : 0;
        long rss = median(command->rss_kib);
        double cpu = median(command->cpu_ms);
        std::printf("  %-14s %10.1f %10.1f %10.1f %9.2f %12ld %10.1f\n", command->name.c_str(), mid,
                    low, high, ratio, rss, cpu);
        if (tsv != nullptr)
            std::fprintf(tsv, "%s\t%ld\t%s\t%.3f\t%.3f\t%.3f\t%.4f\t%ld\t%d\t%.3f\n",
                         settings.load.c_str(), settings.sockets, command->name.c_str(), mid, low,
                         high, ratio, rss, command->last_status, cpu);
    }
    if (tsv != nullptr) std::fclose(tsv);
    return 0;
}
