// The window front end's CSV event log, written by the sampler thread under
// log_mutex: it only ever appends, refuses a file that is not its own,
// writes whole rows and remembers a row the disk did not take. The sampler
// decides when rows are due; the file underneath is shell/log_file.h's.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/log_file.h"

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
