// The /proc texts the scans read, parsed: pure functions of the text alone,
// each named after its file, so that any bytes a process or a fake tree puts
// there can be tried on them without a /proc (fuzz/proc_text_fuzz.cpp).
// Reading the files is app/scan/process_files.h's and the walk's business.
#pragma once

#include <string_view>

// A descriptor link text (readlink of /proc/PID/fd/N) that names a socket:
// it begins with "socket:[".
bool is_socket_link(std::string_view link_text);
// The inode of a socket link text, "socket:[INODE]"; 0 when the text is
// not one (no socket has inode 0).
unsigned long long socket_link_inode(std::string_view link_text);

// One socket line of a /proc/PID/net/tcp or tcp6 table: its state (the
// fourth field, "st", in hex) and its inode (the tenth, decimal). False for
// the header and any line without both.
bool parse_net_tcp_line(std::string_view line, unsigned& state, unsigned long long& inode);

// The soft "Max open files" value of a /proc/PID/limits text: true with
// no_fd_limit for "unlimited", false when the line is missing or unreadable.
// A number has at most 18 digits.
bool parse_limits_open_files(std::string_view limits_text, long long& soft_limit);

// The start time of a process, field 22 of a /proc/PID/stat text (up to its
// first NUL), read after the name's last closing parenthesis so that a name
// holding ") " cannot shift the fields; the number as strtoull reads it.
bool parse_stat_start_time(const char* stat_text, unsigned long long& start_time);
