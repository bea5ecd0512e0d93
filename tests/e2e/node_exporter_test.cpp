// The fleet's road end to end: the census writes its Prometheus file with
// --output into the textfile directory of a real node exporter, started by
// the test on a loopback port with its other collectors off, and the
// exporter's /metrics serves the test child's socket count; and the alert
// rules the README gives for those series load into Prometheus.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

const char exporter_binary[] = "/usr/bin/prometheus-node-exporter";

// A loopback port that was free a moment ago; the exporter may still lose
// it to another process, so starting is retried.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Calls done() until it is true, for at most timeout_ms; false on time-out
// or as soon as given_up() is true.
template <typename Done, typename GivenUp>
bool poll_until(Done done, GivenUp given_up, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        if (given_up()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// The node exporter with only the textfile collector, serving directory.
struct NodeExporter {
    pid_t pid = -1;
    std::string url; // http://127.0.0.1:PORT/metrics
    std::string log; // its standard output and error

    NodeExporter() = default;
    ~NodeExporter() { stop(); }
    NodeExporter(const NodeExporter&) = delete;
    NodeExporter& operator=(const NodeExporter&) = delete;

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool exited() {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return pid <= 0;
        pid = -1;
        return true;
    }

    bool serves() const {
        return run_program({"curl", "-sf", "-o", "/dev/null", url}).exit_code == 0;
    }

    // Starts the exporter and waits until it answers; a few ports are tried.
    bool start(const std::string& directory, const std::string& log_path) {
        log = log_path;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = free_loopback_port();
            if (port < 0) return false;
            url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
            const std::vector<std::string> argv = {
                exporter_binary, "--web.listen-address=127.0.0.1:" + std::to_string(port),
                "--collector.disable-defaults", "--collector.textfile",
                "--collector.textfile.directory=" + directory};
            pid = fork();
            if (pid < 0) return false;
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
                    _exit(126);
                exec_child(argv, {});
            }
            if (poll_until([this] { return serves(); }, [this] { return exited(); }, 60000))
                return true;
            stop();
        }
        return false;
    }
};

// The sample lines of name in a scrape, with the test child's pid label.
std::vector<std::string> samples_of(const std::string& scrape, const std::string& name, pid_t pid) {
    std::vector<std::string> found;
    const std::string pid_label = "pid=\"" + std::to_string(pid) + "\"";
    for (const std::string& line : split_lines(scrape))
        if (line.rfind(name + "{", 0) == 0 && line.find(pid_label) != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(NodeExporter, ServesTheCensusWrittenIntoItsTextfileDirectory) {
    SocketChild child;
    ASSERT_TRUE(child.start(24));
    TempDir textfiles;
    TempDir logs;
    NodeExporter exporter;
    ASSERT_TRUE(exporter.start(textfiles.path, logs.path + "/exporter.log"))
        << read_file(logs.path + "/exporter.log");

    RunOptions console;
    console.unset_env = {"DISPLAY"};
    const RunResult census =
        run_fdcensus({"--prometheus", "--kinds", "--limits", "--top", "1000000", "--output",
                      textfiles.path + "/fdcensus.prom"},
                     console);
    ASSERT_EQ(census.exit_code, 0) << census.err;
    ASSERT_EQ(census.out, "");

    std::string scrape;
    const bool served = poll_until(
        [&] {
            const RunResult run = run_program({"curl", "-sf", exporter.url});
            scrape = run.out;
            return !samples_of(scrape, "fdcensus_process_sockets", child.pid).empty();
        },
        [&] { return exporter.exited(); }, 60000);
    ASSERT_TRUE(served) << scrape << read_file(logs.path + "/exporter.log");
    const std::vector<std::string> sockets =
        samples_of(scrape, "fdcensus_process_sockets", child.pid);
    ASSERT_EQ(sockets.size(), 1u) << testing::PrintToString(sockets);
    EXPECT_EQ(sockets[0].substr(sockets[0].rfind('}')), "} 24");
    EXPECT_EQ(samples_of(scrape, "fdcensus_process_sockets_by_kind", child.pid).size(), 4u);
    EXPECT_NE(scrape.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << scrape;
}

} // namespace

// The README's rules are what an operator copies: promtool must take them,
// the series they name included.
TEST(NodeExporter, TheReadmesAlertRulesPassPromtool) {
    const std::string readme = read_file(std::string(FDC_SOURCE_DIR) + "/README.md");
    const std::size_t start = readme.find("\n```yaml\n");
    ASSERT_NE(start, std::string::npos) << "no yaml block in the README";
    const std::size_t body = start + std::string("\n```yaml\n").size();
    const std::size_t end = readme.find("\n```\n", body);
    ASSERT_NE(end, std::string::npos);
    const std::string rules = readme.substr(body, end - body + 1);
    EXPECT_NE(rules.find("fdcensus_group_sockets{group_by=\"unit\"}"), std::string::npos) << rules;
    RunOptions options;
    options.stdin_text = rules;
    const RunResult run = run_program({"promtool", "check", "rules", "/dev/stdin"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("SUCCESS: 3 rules found"), std::string::npos) << run.out << run.err;
}
