// A network namespace of its own for tests that need an exact socket load:
// a keeper child creates it (with lo up) and keeps it alive, holder children
// join it and keep the sockets their setup opened until the test lets them
// go, and short-lived children run code inside it and send back a result.
// Every child ends when the release pipe closes, so none outlives the test
// process, even one that crashes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/netns_setup.h"

struct TestNetns {
    pid_t keeper = -1;          // created the namespace, keeps it while the test runs
    std::vector<pid_t> holders; // joined it; each keeps what its setup opened
    int release_fd = -1;        // write end of the release pipe: closing it ends every child
    int hold_fd = -1;           // its read end, which every child waits on
    std::string net_path;       // "/proc/<keeper>/ns/net", for setns or nsenter --net=

    TestNetns() = default;
    ~TestNetns(); // releases every child and reaps it
    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;
};

// Starts the keeper; false with the reason (creating a network namespace needs root).
bool create_test_netns(TestNetns& netns, std::string* error);
// Forks a holder into the namespace that runs setup and then keeps every
// descriptor setup left open. False with the reason when setup returned false.
bool add_socket_holder(TestNetns& netns, const std::function<bool()>& setup, std::string* error);

// Runs body in a forked child inside the namespace; output is what it wrote
// to the descriptor it was given. False when the child could not enter the
// namespace or did not end within the time-out.
bool run_in_netns(const TestNetns& netns, const std::function<void(int out_fd)>& body,
                  std::string& output, std::string* error);

// The same for a body that returns one plain record.
template <typename Record>
bool run_in_netns(const TestNetns& netns, const std::function<Record()>& body, Record& result,
                  std::string* error) {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::string output;
    const auto write_record = [&body](int out_fd) {
        const Record record = body();
        const char* bytes = reinterpret_cast<const char*>(&record);
        for (std::size_t done = 0; done < sizeof record;) {
            const ssize_t wrote = write(out_fd, bytes + done, sizeof record - done);
            if (wrote <= 0) return;
            done += std::size_t(wrote);
        }
    };
    if (!run_in_netns(netns, write_record, output, error)) return false;
    if (output.size() != sizeof result) {
        *error = "the child in the namespace sent " + std::to_string(output.size()) +
                 " bytes, not one record";
        return false;
    }
    std::memcpy(&result, output.data(), sizeof result);
    return true;
}
