// A child process that holds exactly `count` sockets (socket pairs, so an
// odd count is rounded up) and nothing else beyond its two pipes, until the
// parent lets it go.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

struct SocketChild {
    pid_t pid = -1;
    int release_fd = -1;  // closing it lets the child exit
    bool holding = false; // the child reported its sockets open

    SocketChild() = default;
    ~SocketChild(); // lets the child go and reaps it
    SocketChild(const SocketChild&) = delete;
    SocketChild& operator=(const SocketChild&) = delete;

    // False when the child could not be started or did not get its sockets.
    bool start(int count);
};

// Opens count sockets as UNIX stream pairs (an odd count is rounded up) and
// leaves them open; false when one could not be made.
bool make_socket_pairs(int count);
// A TCP listener on loopback with one connection accepted, all left open:
// three TCP sockets; false when one could not be made.
bool open_tcp_trio();

// `count` children holding `sockets_each` sockets each, so that the census
// has at least `count` processes to rank whatever else runs on the machine.
struct SocketChildren {
    std::vector<std::unique_ptr<SocketChild>> children;

    explicit SocketChildren(int count, int sockets_each = 2);
    // Every child was started and holds its sockets.
    bool started() const;
};
