// Child processes the test steers round by round, each step answered once
// it is done: one whose socket count the test sets (each hold(n) makes it
// open or close sockets until it holds exactly n), and one that makes the
// calls the test asks for (each make_calls(n) makes n of them and answers
// how many went as they should). Used to show a census how a count moves,
// or when calls fail, without racing a timer.
#pragma once

#include <sys/types.h>

#include <functional>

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

struct SteeredCallsChild {
    pid_t pid = -1;
    int command_fd = -1; // the test writes call counts here; closing it lets the child exit
    int answer_fd = -1;  // the child answers each count here once it made the calls

    SteeredCallsChild() = default;
    ~SteeredCallsChild(); // lets the child go and reaps it
    SteeredCallsChild(const SteeredCallsChild&) = delete;
    SteeredCallsChild& operator=(const SteeredCallsChild&) = delete;

    // Starts the child, which runs setup once and then calls(n) for each n
    // it is sent, answering with what calls returned. False when setup
    // returned false or the child did not answer.
    bool start(const std::function<bool()>& setup, const std::function<int(int n)>& calls);
    // The child's answer to n calls; -1 when it gave none.
    int make_calls(int n);
};
