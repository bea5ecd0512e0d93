/*
 * Forks a child whose socket calls must all fail with EMFILE, and returns its pid once it has been
 * reaped, or -1 on another outcome.
 */
#include "tests/support/refused_child.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

pid_t refused_and_gone(const char* name, int calls) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        (void)prctl(PR_SET_NAME, name);
        // Descriptors already open stay usable; just new ones are refused.
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(1);
        for (int i = 0; i < calls; ++i)
            if (socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EMFILE) _exit(1);
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return pid;
}
