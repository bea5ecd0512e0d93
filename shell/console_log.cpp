// The console front end's CSV log: fixed columns, one sample row per census
// run with a logging path, one shutdown row at process exit. The log stays
// open across runs (a window session may run many), so the exit handler is
// registered once per process, not once per open.
#include <cstdlib>

#include "shell/log_file.h"
#include "shell/shell.h"

namespace {

struct ConsoleLog {
    FILE* file = nullptr;      // open for appending, null when none
    std::string path;          // the path the file was opened with
    bool exit_handler = false; // close_console_log registered with atexit
};

// Never freed, like the event log: the exit handler still needs it after
// static destructors may have started.
ConsoleLog& console_log() {
    static ConsoleLog& log = *new ConsoleLog;
    return log;
}

// The console log compares the first line up to its first "\r" or "\n".
std::string up_to_line_end(const std::string& line) {
    return line.substr(0, line.find_first_of("\r\n"));
}

void write_row(FILE* file, const char* event) {
    std::fprintf(file, "%s,fdcensus,%s,,,,\n", utc_timestamp().c_str(), event);
    std::fflush(file);
}

} // namespace

std::optional<std::string> open_console_log(const std::string& path) {
    create_parent_directories(path);
    const LogFileStart start = read_log_file_start(path);
    const std::string first_line = up_to_line_end(start.first_line);
    if (start.has_first_line && first_line != console_log_header)
        return "fdcensus: error: logging file " + path + " exists with different header '" +
               first_line + "', expected '" + console_log_header +
               "'; refusing to append/truncate";

    ConsoleLog& log = console_log();
    if (log.file != nullptr) {
        if (log.path == path) return std::nullopt;
        close_console_log();
    }

    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return "fdcensus: error: cannot open logging file " + path;
    log.file = file;
    log.path = path;
    if (start.needs_newline) std::fputs("\n", file);
    if (!start.has_first_line) std::fprintf(file, "%s\n", console_log_header);
    std::fflush(file);
    if (!log.exit_handler) log.exit_handler = std::atexit(close_console_log) == 0;
    return std::nullopt;
}

void write_console_sample() {
    ConsoleLog& log = console_log();
    if (log.file == nullptr) return;
    write_row(log.file, "sample");
}

void close_console_log() {
    ConsoleLog& log = console_log();
    if (log.file == nullptr) return;
    write_row(log.file, "shutdown");
    std::fclose(log.file);
    log.file = nullptr;
}
