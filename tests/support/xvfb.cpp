#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int startup_timeout_ms = 30000;

// Reads the display number Xvfb writes to the -displayfd pipe, up to a newline.
bool read_display_number(int fd, std::string& number, std::string* error) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(startup_timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            *error = "Xvfb did not report a display within 30 s";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *error = "Xvfb exited before reporting a display (is the xvfb package installed?)";
            return false;
        }
        if (c == '\n') return !number.empty();
        number += c;
    }
}

} // namespace

bool start_xvfb(XvfbServer& server, const std::string& screen, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The display fd must survive exec; everything else is close-on-exec.
        int out = dup(fds[1]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::string fd_text = std::to_string(out);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    bool ok = read_display_number(fds[0], number, error);
    close(fds[0]);
    server.pid = pid;
    if (!ok) {
        stop_xvfb(server);
        return false;
    }
    server.display_name = ":" + number;
    // The server reports its number once it listens; a first connection confirms it.
    Display* probe = XOpenDisplay(server.display_name.c_str());
    if (!probe) {
        *error = "cannot connect to Xvfb at " + server.display_name;
        stop_xvfb(server);
        return false;
    }
    XCloseDisplay(probe);
    return true;
}

void stop_xvfb(XvfbServer& server) {
    if (server.pid <= 0) return;
    // Xvfb can lose a SIGTERM that lands while it is between checking for
    // one and blocking in its poll, and would then idle for ten minutes; a
    // server that has not gone after a generous wait is killed.
    kill(server.pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        pid_t done = waitpid(server.pid, &status, WNOHANG);
        if (done == server.pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(server.pid, SIGKILL);
            while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        poll(nullptr, 0, 10);
    }
    server.pid = -1;
    server.display_name.clear();
}
