// The window front end's CSV event log. The file is only ever appended to, and
// an existing file must already carry this program's header, so a log of some
// other program (or other columns) is never mixed with ours. A row the file
// does not take ends the logging: the failure is reported once, and the run
// ends with status 1 instead of 0. The record and its mutex are allocated
// once and never freed: the sampler thread may still be writing while exit()
// runs static destructors.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/diagnostics.h"
#include "shell/event_log.h"
#include "shell/log_file.h"
#include "shell/parent_dirs.h"
#include "shell/path_open.h"
#include "shell/timestamp.h"

namespace {

std::string row_text(const EventLog& log, const std::vector<std::string>& values,
                     const std::string& event) {
    std::string row = utc_timestamp() + "," + log.app + "," + event;
    for (std::size_t i = 0; i < log.columns.size(); ++i)
        row += "," + (i < values.size() ? values[i] : std::string());
    return row + "\n";
}

// A failed row stops the logging; what follows is lost too, and the exit
// status says so.
void write_row(EventLog& log, const std::vector<std::string>& values, const std::string& event) {
    const int error = append_log_row(log.sink, row_text(log, values, event));
    if (error == 0) return;
    print_diagnostic("error: cannot write logging file " + log.sink.path + ": " +
                     std::strerror(error));
    close_log_sink(log.sink);
    log.closed = true;
    log.rows_lost = true;
}

std::string refusal(const std::string& path, const LogFileStart& start,
                    const std::string& expected) {
    if (start.read_error != 0)
        return "logging file " + path +
               " exists but cannot be read: " + std::strerror(start.read_error) +
               "; refusing to append/truncate";
    return "logging file " + path + " exists with different header '" + quoted_first_line(start) +
           "', expected '" + expected + "'; refusing to append/truncate";
}

} // namespace

EventLog& event_log() {
    static EventLog& log = *new EventLog;
    return log;
}

std::mutex& log_mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

std::string event_log_header(const EventLog& log) {
    std::string header = "timestamp,app,event";
    for (const std::string& column : log.columns) header += "," + column;
    return header;
}

bool open_event_log(const std::string& path, const std::string& app,
                    const std::vector<std::string>& columns, std::string* error) {
    EventLog& log = event_log();
    log.app = app;
    log.columns = columns;
    create_parent_directories(path);

    const std::string expected = event_log_header(log);
    LogFileStart start = read_log_file_start(path);
    int open_error = start.refusal;
    if (open_error == 0 && (start.read_error != 0 ||
                            (has_first_line(start) && !first_line_matches(start, expected)))) {
        if (error != nullptr) *error = refusal(path, start, expected);
        return false;
    }
    if (open_error == 0) open_error = open_log_sink(log.sink, path, start, expected);
    if (open_error != 0) {
        if (error != nullptr)
            *error = "cannot open logging file " + path + ": " + path_open_reason(open_error);
        return false;
    }
    log.closed = false;
    log.rows_lost = false;
    return true;
}

void write_log_row(const std::vector<std::string>& values, const std::string& event) {
    EventLog& log = event_log();
    if (log.closed) return;
    write_row(log, values, event);
}

void close_event_log() {
    std::lock_guard<std::mutex> lock(log_mutex());
    EventLog& log = event_log();
    if (log.closed) return;
    write_row(log, {}, "shutdown");
    close_log_sink(log.sink);
    log.closed = true;
}

bool event_log_rows_lost() {
    std::lock_guard<std::mutex> lock(log_mutex());
    return event_log().rows_lost;
}
