/*
 * Runs Xvfb as a child process that reports its display number through a pipe, keeping one pid for
 * the later stop.
 */
#include "bench/support/bench_xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t xvfb_pid = -1;

} // namespace

std::string start_bench_xvfb(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    xvfb_pid = fork();
    if (xvfb_pid < 0) return "";
    if (xvfb_pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // This end has no close-on-exec flag, so Xvfb inherits it and writes its number there:
        // "7\n" becomes ":7".
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Otherwise the read below would never see end of file when the child dies early.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

void stop_bench_xvfb() {
    // A pid of -1 would make kill signal every process it may.
    if (xvfb_pid <= 0) return;
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = -1;
}

Window map_bench_window(Display* display, int width, int height, unsigned long background) {
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, background);
    // Selected before mapping, or MapNotify could be missed and the loop block forever.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != MapNotify);
    return window;
}
