// A long-running child (the fdcensus window) whose standard output and error
// are collected while the test drives it, with waits on what it printed and
// on its exit.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.h"

struct GuiProcess {
    pid_t pid = -1;

    GuiProcess() = default;
    ~GuiProcess(); // kills a child that is still running and reaps it
    GuiProcess(const GuiProcess&) = delete;
    GuiProcess& operator=(const GuiProcess&) = delete;

    // Copies of everything printed so far.
    std::string out() const;
    std::string err() const;

    // Waits until done(out, err) holds; false when the timeout passed first.
    bool wait_for(const std::function<bool(const std::string&, const std::string&)>& done,
                  int timeout_ms = 30000) const;
    // Waits until standard output (or error) holds `text` at or after byte `from`.
    bool wait_for_out(const std::string& text, std::size_t from = 0, int timeout_ms = 30000) const;
    bool wait_for_err(const std::string& text, std::size_t from = 0, int timeout_ms = 30000) const;
    // The exit status (128 + signal when killed), or -1 when it did not end in time.
    int wait_exit(int timeout_ms = 30000) const;
    bool running() const;

    // internals, shared with the reader thread
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out_text;
    std::string err_text;
    bool exited = false;
    int exit_code = -1;
    bool close_out_after_first_line = false;
    std::thread reader;
};

// Starts argv[0] with the environment changes and working directory of
// `options` (its stdin_text and timeout are not used). With
// close_out_after_first_line the read end of standard output is closed once
// one line arrived, as a pipe into `head -1` would.
bool start_gui_process(GuiProcess& process, const std::vector<std::string>& argv,
                       const RunOptions& options, bool close_out_after_first_line = false);
