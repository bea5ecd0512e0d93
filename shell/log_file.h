// What both CSV logs need to know about an existing file before they append
// to it. Internal to the shell; the logs themselves are declared in shell.h.
#pragma once

#include <string>

struct LogFileStart {
    bool has_first_line = false; // the file exists and a first line could be read
    std::string first_line;      // as read, line end included, at most 4095 bytes
    bool needs_newline = false;  // the last byte is not "\n": a partial last line
};

// A missing or unreadable file has no first line.
LogFileStart read_log_file_start(const std::string& path);
