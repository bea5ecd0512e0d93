// A real X server for tests: Xvfb started with -displayfd so it picks a free
// display number itself, stopped when the owner is done with it.
#pragma once

#include <sys/types.h>

#include <string>

struct XvfbServer {
    pid_t pid = -1;
    std::string display_name; // ":N", valid once started
};

// Starts Xvfb with one screen of the given "WxHxD" geometry and waits until it
// accepts connections. On failure returns false with a reason in *error.
bool start_xvfb(XvfbServer& server, const std::string& screen, std::string* error);
// Terminates the server and reaps it; safe to call on a server that never started.
void stop_xvfb(XvfbServer& server);
