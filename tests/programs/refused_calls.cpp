// Many short-lived processes that are each refused one descriptor: forks
// COUNT children one after another, each of which lowers its RLIMIT_NOFILE
// to 0, makes one socket call, which the kernel refuses with EMFILE, and
// exits. Prints each child's pid on a line of its own; exits 0 once every
// child was refused, 1 when one was not. The processes are named NAME
// (default "fdc-refused"), so that a test tells them from another run's.
//
//   fdc_refused_calls COUNT [NAME]
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        (void)std::fprintf(stderr, "usage: fdc_refused_calls COUNT [NAME]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    (void)prctl(PR_SET_NAME, argc == 3 ? argv[2] : "fdc-refused");
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            rlimit limit{};
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            limit.rlim_cur = 0;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            _exit(socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EMFILE ? 0 : 4);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
        (void)std::printf("%d\n", child);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
