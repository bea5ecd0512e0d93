#include "tests/support/kernel_children.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

bool tcp_listener_and_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    return accept(listener, nullptr, nullptr) >= 0;
}

bool udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A host without IPv6 refuses the socket; the mix is then without it.
bool udp6_socket_if_any() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return errno == EAFNOSUPPORT;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close(fd);
    return true;
}

// A TCPv6 socket connected to 127.0.0.1 through a dual-stack listener, then
// turned into an IPv4 socket by IPV6_ADDRFORM: the kernel still names it
// "TCPv6", as does the connection the listener accepted. A host without
// IPv6 or IPV6_ADDRFORM leaves the mix without them.
bool tcp6_turned_ipv4_if_any() {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    if (listener < 0) return errno == EAFNOSUPPORT;
    int off = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t size = sizeof address;
    if (setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return true;
    int client = socket(AF_INET6, SOCK_STREAM, 0);
    if (inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr) != 1 || client < 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        accept(listener, nullptr, nullptr) < 0)
        return false;
    int ipv4 = AF_INET;
    (void)setsockopt(client, IPPROTO_IPV6, IPV6_ADDRFORM, &ipv4, sizeof ipv4); // may be gone
    return true;
}

// Protocols that need privilege or a kernel option: kept when they come.
void more_if_any() {
    (void)socket(AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE);
    (void)socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    (void)socket(AF_PACKET, SOCK_DGRAM, 0);
}

bool unix_pairs() {
    int stream[2], datagram[2];
    return socketpair(AF_UNIX, SOCK_STREAM, 0, stream) == 0 &&
           socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram) == 0;
}

bool netlink_socket() {
    return socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) >= 0;
}

struct LeaderGone {
    int sockets = 0;
    int ready = -1;
    int release = -1;
};

// The thread that makes the sockets and reports; it ends the process once let go.
void* make_and_hold(void* argument) {
    const LeaderGone& gone = *static_cast<LeaderGone*>(argument);
    for (int i = 0; i < gone.sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    report_ready_and_wait(gone.ready, gone.release);
    _exit(0);
}

// The other threads only wait; the process ends when the maker ends it.
void* wait_only(void*) {
    for (;;) pause();
}

// Soft limit at least `wanted`, the hard limit raised too where it is lower
// (root may).
void raise_descriptor_limit(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const auto want = static_cast<rlim_t>(wanted);
    if (limit.rlim_max < want) limit.rlim_max = want;
    if (limit.rlim_cur < want) limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// The last line of text, ended by its newline, is `line`.
bool ends_with_line(const std::string& text, const std::string& line) {
    const std::string whole = "\n" + line + "\n";
    return ("\n" + text).ends_with(whole);
}

// One answer of the ExitingLeaders holder, within 30 seconds: the byte 'r',
// then `size` bytes into data.
bool read_answer(int fd, void* data, std::size_t size) {
    char mark = 0;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1 || read(fd, &mark, 1) != 1 || mark != 'r') return false;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t part = read(fd, static_cast<char*>(data) + got, size - got);
        if (part <= 0) return false;
        got += static_cast<std::size_t>(part);
    }
    return true;
}

pid_t exiting_leaders_holder = -1;

// Ends the process when the holder ends (it is the parent of every thread).
void die_with_holder() {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != exiting_leaders_holder) _exit(7);
}

// The second thread of an exiting child: its id to the holder, then it
// waits for the holder's end.
void* tell_id_and_wait_for_holder_end(void* id_fd) {
    die_with_holder();
    const int fd = *static_cast<int*>(id_fd);
    const auto id = static_cast<pid_t>(syscall(SYS_gettid));
    if (write(fd, &id, sizeof id) != sizeof id) _exit(8);
    close(fd);
    for (;;) pause();
}

// The forked child of the holder: one more thread, which writes its id to
// id_fd, then the main thread's exit after delay_ms.
[[noreturn]] void run_exiting_child(unsigned delay_ms, int id_fd) {
    die_with_holder();
    static int thread_id_fd;
    thread_id_fd = id_fd;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, tell_id_and_wait_for_holder_end, &thread_id_fd) != 0)
        _exit(5);
    usleep(delay_ms * 1000);
    syscall(SYS_exit, 0); // as in exited_leader_holder
    _exit(6);
}

// The id the child's second thread wrote to fd, within 30 seconds; -1 when
// the child ended first.
pid_t read_thread_id(int fd) {
    pid_t id = -1;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1 || read(fd, &id, sizeof id) != sizeof id) return -1;
    return id;
}

// The holder of ExitingLeaders: sockets, then a child per delay read from
// command, its pid and its second thread's id written to reply, until
// command ends.
[[noreturn]] void run_exiting_leaders(int sockets, int command, int reply) {
    close_inherited(command, reply);
    raise_descriptor_limit(sockets + 64);
    for (int i = 0; i < sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    (void)signal(SIGCHLD, SIG_IGN); // the children are reaped by the kernel
    exiting_leaders_holder = getpid();
    const char ready = 'r';
    if (write(reply, &ready, 1) != 1) _exit(4);
    for (unsigned char delay_ms = 0; read(command, &delay_ms, 1) == 1;) {
        int id_pipe[2];
        if (pipe2(id_pipe, O_CLOEXEC) != 0) _exit(4);
        const pid_t child = fork();
        if (child == 0) {
            close(id_pipe[0]);
            run_exiting_child(delay_ms, id_pipe[1]);
        }
        close(id_pipe[1]);
        const ExitingChild started{child, child > 0 ? read_thread_id(id_pipe[0]) : -1};
        close(id_pipe[0]);
        char answer[1 + sizeof started];
        answer[0] = 'r';
        std::memcpy(answer + 1, &started, sizeof started);
        if (child < 0 || write(reply, answer, sizeof answer) != sizeof answer) _exit(4);
    }
    _exit(0);
}

// A child of churning_holder: its sockets for delay_us, then gone.
[[noreturn]] void run_churned_child(pid_t holder, int sockets, unsigned delay_us) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != holder) _exit(7);
    for (int i = 0; i < sockets; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    }
    usleep(delay_us);
    _exit(0);
}

// Reads "PID" lines up to "ready" from fd, within two minutes; false on
// "failed".
bool read_pids_until_ready(int fd, std::vector<pid_t>& pids) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1)
            return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
        if (ends_with_line(text, "failed")) return false;
        if (ends_with_line(text, "ready")) break;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && line != "ready";)
        pids.push_back(static_cast<pid_t>(std::stoi(line)));
    return true;
}

} // namespace

void report_ready_and_wait(int ready, int release) {
    report_ready(ready);
    wait_for_release(release);
}

Holder protocol_mix_holder() {
    return [](int ready, int release) {
        if (!tcp_listener_and_pair() || !udp_socket() || !udp6_socket_if_any() || !unix_pairs() ||
            !netlink_socket() || !tcp6_turned_ipv4_if_any())
            _exit(3);
        more_if_any();
        report_ready_and_wait(ready, release);
    };
}

Holder exited_leader_holder(int sockets, int threads) {
    return [sockets, threads](int ready, int release) {
        static LeaderGone gone;
        gone = {sockets, ready, release};
        pthread_t thread;
        for (int i = 1; i < threads; ++i)
            if (pthread_create(&thread, nullptr, wait_only, nullptr) != 0) _exit(5);
        if (pthread_create(&thread, nullptr, make_and_hold, &gone) != 0) _exit(5);
        // The main thread's exit as pthread_exit ends it in the kernel, but
        // without pthread_exit's unwinding: that would run through the test
        // runner's catch (...) frames, which end the process.
        syscall(SYS_exit, 0);
        _exit(6);
    };
}

Holder churning_holder(int alive, int sockets) {
    return [alive, sockets](int ready, int release) {
        const pid_t holder = getpid();
        unsigned random = static_cast<unsigned>(holder);
        int running = 0;
        for (bool reported = false;;) {
            for (; running < alive; ++running) {
                random = random * 1103515245U + 12345U;
                const pid_t child = fork();
                if (child < 0) _exit(5);
                if (child == 0) run_churned_child(holder, sockets, (random >> 8) % 2000);
            }
            if (!reported) report_ready(ready);
            reported = true;
            pollfd released{release, POLLIN, 0};
            if (poll(&released, 1, 0) != 0) return; // let go, or the test is gone
            if (waitpid(-1, nullptr, 0) > 0) --running;
        }
    };
}

bool leader_has_exited(pid_t pid) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char text[512] = {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    const char* paren = got > 0 ? std::strrchr(text, ')') : nullptr;
    return paren != nullptr && paren[1] == ' ' && paren[2] == 'Z';
}

bool wait_for_exited_leader(pid_t pid) {
    for (int tries = 0; tries < 3000; ++tries) {
        if (leader_has_exited(pid)) return true;
        usleep(10000);
    }
    return false;
}

bool ExitingLeaders::start(int sockets) {
    int command[2], reply[2];
    if (!make_two_pipes(command, reply)) return false;
    pid = fork();
    if (pid == 0) {
        close(command[1]);
        close(reply[0]);
        run_exiting_leaders(sockets, command[0], reply[1]);
    }
    close(command[0]);
    close(reply[1]);
    command_fd = command[1];
    reply_fd = reply[0];
    return pid > 0 && read_answer(reply_fd, nullptr, 0);
}

ExitingChild ExitingLeaders::start_child(int delay_ms) {
    const auto delay = static_cast<unsigned char>(delay_ms);
    ExitingChild child;
    if (write(command_fd, &delay, 1) != 1 || !read_answer(reply_fd, &child, sizeof child))
        return {};
    return child;
}

ExitingLeaders::~ExitingLeaders() {
    if (command_fd >= 0) close(command_fd);
    if (reply_fd >= 0) close(reply_fd);
    reap_child(pid);
}

bool end_exiting_child(pid_t child) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) return false;
    pollfd gone{pidfd, POLLIN, 0};
    const bool ended = syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 &&
                       poll(&gone, 1, 30000) == 1;
    close(pidfd);
    return ended;
}

bool ExitedLeaderGroups::start(int count, int sockets) {
    int input[2], output[2];
    if (!make_two_pipes(input, output)) return false;
    pid = fork();
    if (pid == 0) {
        if (dup2(input[0], 0) != 0 || dup2(output[1], 1) != 1) _exit(126);
        close_range(3, ~0u, 0);
        const std::string count_text = std::to_string(count);
        const std::string sockets_text = std::to_string(sockets);
        execl(EXITED_LEADERS_BINARY, EXITED_LEADERS_BINARY, count_text.c_str(),
              sockets_text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_fd = input[1];
    const bool started = pid > 0 && read_pids_until_ready(output[0], pids);
    close(output[0]);
    return started && static_cast<int>(pids.size()) == count;
}

ExitedLeaderGroups::~ExitedLeaderGroups() {
    if (input_fd >= 0) close(input_fd);
    reap_child(pid);
}
