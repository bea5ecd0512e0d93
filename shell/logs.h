// The CSV logs: the window front end's event log, written by the sampler
// thread under log_mutex, and the console front end's fixed-column log. Both
// only ever append, refuse files that are not theirs, write whole rows and
// remember a row the disk did not take. Callers decide when rows are due.
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// parent directories

// Creates every directory named before the last '/' of path, ignoring failures.
void create_parent_directories(const std::string& path);

// event log (window front end)

// A log file open for appending whole rows (shell/log_file.h has the rest).
struct LogSink {
    int fd = -1;      // O_APPEND descriptor, -1 when closed
    std::string path; // as given by the user, for messages
    std::string
        pending; // owed ahead of the next row: "\n" after a partial line, a new file's header
};

struct EventLog {
    LogSink sink;                     // the file, open while not closed
    std::string app;                  // written into every row
    std::vector<std::string> columns; // extra column names after timestamp,app,event
    bool closed = true;               // true before a successful open and after closing
    bool rows_lost = false;           // a row could not be written; logging stopped there
};

// Both live for the whole process and are never destroyed: the sampler thread
// may still write while exit() runs static destructors.
EventLog& event_log();
std::mutex& log_mutex();

std::string event_log_header(const EventLog& log);
// Refuses a path that is not a regular file, an existing file whose start
// cannot be read or whose first line is not exactly the header; false with
// the message in *error.
bool open_event_log(const std::string& path, const std::string& app,
                    const std::vector<std::string>& columns, std::string* error);
// Appends one row; the caller holds log_mutex once another thread may be
// running. Does nothing while the log is closed. A row the file does not
// take is reported on stderr once ("error: cannot write logging file ...")
// and closes the log.
void write_log_row(const std::vector<std::string>& values, const std::string& event);
// Takes log_mutex, writes the "shutdown" row once and closes.
void close_event_log();
// True once a row (the shutdown row included) could not be written: the run
// must not end with status 0.
bool event_log_rows_lost();

// console log (console front end)

constexpr const char* console_log_header =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets";

// Opens (or keeps open) the console log; the message on failure. Refuses
// what open_event_log refuses.
std::optional<std::string> open_console_log(const std::string& path);
// Appends a sample row with the four measurement fields (fewer leave empty
// fields). Nothing without an open log; on a failed write the log is closed
// and the message is "fdcensus: cannot write logging file PATH: reason".
std::optional<std::string> write_console_sample(const std::vector<std::string>& values);
// Writes the "shutdown" row and closes; the message when that row was lost.
// Does nothing when no log is open.
std::optional<std::string> finish_console_log();
// The exit handler's form of finish_console_log: a lost row is reported on stderr.
void close_console_log();
bool console_log_open();
// True once a console row could not be written in this process.
bool console_log_rows_lost();

// timestamps

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ"; safe from any thread.
std::string utc_timestamp();
// The same form of a given time, such as when a census began.
std::string utc_timestamp_of(std::time_t when);
