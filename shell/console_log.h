// The console front end's CSV log: fixed columns, one sample row per census
// (or per round of a watch) and a shutdown row at the end. Like the event
// log it only ever appends, refuses a file that is not its own, writes whole
// rows and remembers a row the disk did not take.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
