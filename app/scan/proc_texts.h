// The /proc texts the scans read, parsed: pure functions of the text alone,
// each named after its file, so that any bytes a process or a fake tree puts
// there can be tried on them without a /proc (fuzz/proc_text_fuzz.cpp).
// Reading the files is app/scan/process_files.h's and the walk's business.
#pragma once

#include <string_view>
#include <vector>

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

// The host's open files of a /proc/sys/fs/file-nr text ("allocated free
// max"): allocated less free handles. False unless both fields are numbers.
bool parse_file_nr(std::string_view file_nr_text, long long& open_files);
// The number of a /proc/sys/fs/file-max text; false unless it is one.
bool parse_file_max(std::string_view file_max_text, long long& max_files);

// The start time of a process, field 22 of a /proc/PID/stat text (up to its
// first NUL), read after the name's last closing parenthesis so that a name
// holding ") " cannot shift the fields; the number as strtoull reads it.
bool parse_stat_start_time(const char* stat_text, unsigned long long& start_time);

// The cgroup path of a /proc/PID/cgroup text: the path of the unified
// hierarchy's line ("0::/system.slice/nginx.service"), or, where that path
// is "/" or the line is missing and a "name=systemd" line exists (hybrid
// and v1 hosts), that line's path. Empty when neither line is there. A
// line ends at its newline.
std::string_view parse_cgroup_path(std::string_view cgroup_text);
// The unit of a cgroup path: its last component ("nginx.service",
// "docker-<id>.scope"); "-" for "/" and for an empty path.
std::string_view cgroup_unit(std::string_view cgroup_path);

// The arguments of a /proc/PID/cmdline text, each ended by a NUL; a last
// argument without its NUL (a process that rewrote its arguments) counts
// too. An empty text has none.
void split_cmdline(std::string_view cmdline_text, std::vector<std::string_view>& arguments);

// The Tgid of a /proc/PID/status text: the thread group a task belongs to,
// which is the task's own id only for a process's main thread.
bool parse_status_tgid(std::string_view status_text, int& tgid);
// The state letter (field 3) and the kernel's flags for the task (field 9,
// PF_* bits) of a /proc/PID/stat text, read the same way.
bool parse_stat_state_and_flags(const char* stat_text, char& state, unsigned long long& flags);
