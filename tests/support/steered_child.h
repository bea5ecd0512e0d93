// A child process whose socket count the test sets round by round: each
// hold(n) makes it open or close sockets until it holds exactly n, and
// returns once it has. Used to show a census how a count moves over time
// without racing a timer.
#pragma once

#include <sys/types.h>

struct SteeredSocketChild {
    pid_t pid = -1;
    int command_fd = -1; // the test writes counts here; closing it lets the child exit
    int answer_fd = -1;  // the child answers each count here once it holds it

    SteeredSocketChild() = default;
    ~SteeredSocketChild(); // lets the child go and reaps it
    SteeredSocketChild(const SteeredSocketChild&) = delete;
    SteeredSocketChild& operator=(const SteeredSocketChild&) = delete;

    // Starts the child holding `count` sockets; false when it could not.
    bool start(int count);
    // Makes the child hold exactly `count` sockets; false when it did not answer.
    bool hold(int count);
};
