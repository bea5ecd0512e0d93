// A process that holds sockets while another program runs: makes COUNT
// sockets (socket pairs, rounded up to even), names itself fdc-holder,
// runs COMMAND as its child without them and ends with its status. Started
// as the first process of a new pid namespace, it is the namespace's pid 1
// holding known sockets beside a census that runs as pid 2.
//
//   fdc_socket_holder COUNT COMMAND [ARGS...]
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: fdc_socket_holder COUNT COMMAND [ARGS...]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit); // the count may still fit without
    }
    for (int i = 0; i < count; i += 2) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 3;
    }
    (void)prctl(PR_SET_NAME, "fdc-holder");
    const pid_t child = fork();
    if (child < 0) return 4;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 5;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
