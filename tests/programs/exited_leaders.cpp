// Many processes whose main thread has exited while two other threads hold
// their descriptors: forks COUNT children, each holding SOCKETS sockets
// beside its standard input. Every child starts its first thread at once and
// its second only when all children are there, so that all first threads
// come before all second threads in thread-id order, then its main thread
// exits as pthread_exit would end it. Prints each child's pid on a line of
// its own, then "ready" once every main thread is gone ("failed" when a
// child could not be started or ended early), and ends the
// children and itself at the end of its standard input.
//
//   fdc_exited_leaders COUNT SOCKETS
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Thread body: the process ends once standard input does.
void* wait_for_end_of_input(void*) {
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    _exit(0);
}

void start_thread() {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, std::size_t{256} * 1024) != 0 ||
        pthread_create(&thread, &attributes, wait_for_end_of_input, nullptr) != 0)
        _exit(5);
    (void)pthread_attr_destroy(&attributes);
}

[[noreturn]] void run_child(int sockets, int all_started) {
    (void)close(1); // the parent's report is the parent's alone
    for (int made = 0; made < sockets; made += 2) {
        int pair[2];
        if (sockets - made == 1) {
            if (socket(AF_UNIX, SOCK_STREAM, 0) < 0) _exit(3);
        } else if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            _exit(3);
        }
    }
    start_thread();
    char byte = 0;
    while (read(all_started, &byte, 1) > 0) {
    }
    (void)close(all_started);
    start_thread();
    syscall(SYS_exit, 0);
    _exit(6);
}

// The child's main thread has exited: its /proc/PID/stat state is Z while
// the process lives on.
bool leader_exited(pid_t pid) {
    char path[48];
    (void)std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    (void)close(fd);
    const char* paren = got > 0 ? std::strrchr(text, ')') : nullptr;
    return paren != nullptr && paren[1] == ' ' && paren[2] == 'Z';
}

// False when a child ended, or a main thread had not gone within a minute.
bool wait_for_leaders(const std::vector<pid_t>& children) {
    for (pid_t child : children) {
        for (int tries = 0;; ++tries) {
            int status = 0;
            if (tries > 6000 || waitpid(child, &status, WNOHANG) != 0) return false;
            if (leader_exited(child)) break;
            usleep(10000);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: fdc_exited_leaders COUNT SOCKETS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int sockets = std::atoi(argv[2]);
    int all_started[2];
    if (pipe(all_started) != 0) return 4;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            (void)close(all_started[1]);
            run_child(sockets, all_started[0]);
        }
        children.push_back(child);
    }
    (void)close(all_started[0]);
    (void)close(all_started[1]); // every child starts its second thread
    bool ready = static_cast<int>(children.size()) == count && wait_for_leaders(children);
    for (pid_t child : children) std::printf("%d\n", static_cast<int>(child));
    std::printf("%s\n", ready ? "ready" : "failed");
    (void)std::fflush(stdout);
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    int status = ready ? 0 : 1;
    for (pid_t child : children) {
        int child_status = 0;
        if (waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) ||
            WEXITSTATUS(child_status) != 0)
            status = 1;
    }
    return status;
}
