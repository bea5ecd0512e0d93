// The console front end's CSV log: fixed columns, one sample row per census
// run with a logging path, one shutdown row at process exit. The log stays
// open across runs (a window session may run many), so the exit handler is
// registered once per process, not once per open. A row the file does not
// take closes the log and comes back to the caller as a message, so the run
// can say so and end with status 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/console_log.h"
#include "shell/diagnostics.h"
#include "shell/log_file.h"
#include "shell/parent_dirs.h"
#include "shell/timestamp.h"

namespace {

constexpr std::size_t console_value_columns = 4; // tcp_established ... udp_sockets

struct ConsoleLog {
    LogSink sink;              // the file, fd -1 when none is open
    bool rows_lost = false;    // a row could not be written since the process started
    bool exit_handler = false; // close_console_log registered with atexit
};

// Never freed, like the event log: the exit handler still needs it after
// static destructors may have started.
ConsoleLog& console_log() {
    static ConsoleLog& log = *new ConsoleLog;
    return log;
}

std::optional<std::string> write_row(ConsoleLog& log, const char* event,
                                     const std::vector<std::string>& values) {
    std::string row = utc_timestamp() + ",fdcensus," + event;
    for (std::size_t i = 0; i < console_value_columns; ++i)
        row += "," + (i < values.size() ? values[i] : std::string());
    const int error = append_log_row(log.sink, row + "\n");
    if (error == 0) return std::nullopt;
    close_log_sink(log.sink);
    log.rows_lost = true;
    return "fdcensus: cannot write logging file " + log.sink.path + ": " + std::strerror(error);
}

std::string refusal(const std::string& path, const LogFileStart& start) {
    if (start.read_error != 0)
        return "fdcensus: error: logging file " + path +
               " exists but cannot be read: " + std::strerror(start.read_error) +
               "; refusing to append/truncate";
    return "fdcensus: error: logging file " + path + " exists with different header '" +
           quoted_first_line(start) + "', expected '" + console_log_header +
           "'; refusing to append/truncate";
}

} // namespace

std::optional<std::string> open_console_log(const std::string& path) {
    create_parent_directories(path);
    LogFileStart start = read_log_file_start(path);
    const std::string cannot_open = "fdcensus: error: cannot open logging file " + path;
    if (start.refusal != 0) return cannot_open;
    if (start.read_error != 0 ||
        (has_first_line(start) && !first_line_matches(start, console_log_header)))
        return refusal(path, start);

    ConsoleLog& log = console_log();
    if (log.sink.fd >= 0) {
        if (log.sink.path == path) return std::nullopt;
        if (std::optional<std::string> lost = finish_console_log()) print_diagnostic(*lost);
    }
    if (open_log_sink(log.sink, path, start, console_log_header) != 0) return cannot_open;
    if (!log.exit_handler) log.exit_handler = std::atexit(close_console_log) == 0;
    return std::nullopt;
}

std::optional<std::string> write_console_sample(const std::vector<std::string>& values) {
    ConsoleLog& log = console_log();
    if (log.sink.fd < 0) return std::nullopt;
    return write_row(log, "sample", values);
}

std::optional<std::string> finish_console_log() {
    ConsoleLog& log = console_log();
    if (log.sink.fd < 0) return std::nullopt;
    std::optional<std::string> lost = write_row(log, "shutdown", {});
    close_log_sink(log.sink);
    return lost;
}

void close_console_log() {
    if (std::optional<std::string> lost = finish_console_log()) print_diagnostic(*lost);
}

bool console_log_open() {
    return console_log().sink.fd >= 0;
}

bool console_log_rows_lost() {
    return console_log().rows_lost;
}
