// The window front end's CSV event log. The file is only ever appended to, and
// an existing file must already carry this program's header, so a log of some
// other program (or other columns) is never mixed with ours. The record and
// its mutex are allocated once and never freed: the sampler thread may still
// be writing while exit() runs static destructors.
#include <cerrno>
#include <cstring>

#include "shell/log_file.h"
#include "shell/shell.h"

namespace {

// The event log compares the first line without any trailing "\r" and "\n".
std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

void write_row(EventLog& log, const std::vector<std::string>& values, const std::string& event) {
    std::fprintf(log.file, "%s,%s,%s", utc_timestamp().c_str(), log.app.c_str(), event.c_str());
    for (std::size_t i = 0; i < log.columns.size(); ++i)
        std::fprintf(log.file, ",%s", i < values.size() ? values[i].c_str() : "");
    std::fputs("\n", log.file);
    std::fflush(log.file);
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
    const LogFileStart start = read_log_file_start(path);
    const std::string first_line = without_line_end(start.first_line);
    if (start.has_first_line && first_line != expected) {
        if (error != nullptr)
            *error = "logging file " + path + " exists with different header '" + first_line +
                     "', expected '" + expected + "'; refusing to append/truncate";
        return false;
    }

    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        if (error != nullptr)
            *error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    log.file = file;
    log.closed = false;
    if (start.needs_newline) std::fputs("\n", file);
    if (!start.has_first_line) std::fprintf(file, "%s\n", expected.c_str());
    std::fflush(file);
    return true;
}

void write_log_row(const std::vector<std::string>& values, const std::string& event) {
    EventLog& log = event_log();
    if (log.file == nullptr) return;
    write_row(log, values, event);
}

void close_event_log() {
    std::lock_guard<std::mutex> lock(log_mutex());
    EventLog& log = event_log();
    if (log.file == nullptr || log.closed) return;
    write_row(log, {}, "shutdown");
    std::fclose(log.file);
    log.file = nullptr;
    log.closed = true;
}
