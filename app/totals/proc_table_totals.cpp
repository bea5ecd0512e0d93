// Protocol socket totals from the kernel's text tables,
// /proc/net/{tcp,tcp6,udp,udp6}: the fallback for a kernel without the
// protocol's sock_diag module, and the path that fake trees in tests reach.
// Each table prints one header line and then one line per socket, so a total
// is a count of lines; TCP's per-state totals come from each line's fourth
// field, "st", the state in hex. Nothing else on a line is looked at.
//
// Each table is read with read(2) into one fixed 64 KiB buffer on the stack,
// shared by both tables of a protocol. The kernel hands out at most one page
// per read of its tables whatever the buffer size, so a bigger buffer would
// only speed up regular files; the price of a kernel table is its own
// formatting (see sock_diag_totals.cpp). A read may end anywhere in a line,
// so the scan keeps its place in a small record between reads. The stop
// function is asked before every read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/totals/socket_totals.h"
#include "shell/close_fd.h"

namespace {

constexpr std::size_t read_buffer_size = std::size_t{64} * 1024;
constexpr int state_field = 4; // "sl local_address rem_address st ..."

// TCP states as the tables print them (the kernel's TCP_* numbers).
constexpr unsigned tcp_established = 0x01;
constexpr unsigned tcp_time_wait = 0x06;
constexpr unsigned tcp_listen = 0x0A;

// What one protocol's tables hold, both families summed.
struct TableCounts {
    unsigned long long lines = 0;       // one per socket
    unsigned long long established = 0; // of them in state 01
    unsigned long long time_wait = 0;   // 06
    unsigned long long listen = 0;      // 0A
};

// Where the scan of one table stands between two reads.
struct LineScan {
    bool past_header = false; // the first line has ended
    bool line_open = false;   // bytes seen since the last "\n"
    int field = 0;            // fields begun on the current line
    bool in_field = false;    // the last byte belonged to a field
    unsigned state = 0;       // the state field as read so far, hex
};

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    return 16; // never makes a known state out of a field that is not hex
}

void end_line(LineScan& scan, TableCounts& counts) {
    if (scan.past_header) {
        ++counts.lines;
        counts.established += scan.state == tcp_established;
        counts.time_wait += scan.state == tcp_time_wait;
        counts.listen += scan.state == tcp_listen;
    }
    scan = LineScan{};
    scan.past_header = true;
}

// Reads the fields of each line up to its state field, then skips to the
// line's end.
void scan_bytes(LineScan& scan, const char* at, const char* end, TableCounts& counts) {
    while (at < end) {
        if (!scan.past_header || scan.field > state_field) {
            const void* newline = std::memchr(at, '\n', std::size_t(end - at));
            if (newline == nullptr) {
                scan.line_open = true;
                return;
            }
            at = static_cast<const char*>(newline) + 1;
            end_line(scan, counts);
            continue;
        }
        const char c = *at++;
        if (c == '\n') {
            end_line(scan, counts);
            continue;
        }
        scan.line_open = true;
        const bool blank = c == ' ' || c == '\t';
        if (!blank && !scan.in_field) ++scan.field;
        scan.in_field = !blank;
        if (scan.in_field && scan.field == state_field) scan.state = scan.state * 16 + hex_value(c);
    }
}

// Adds one table's lines to counts; a table that cannot be opened adds
// nothing, one that fails midway what was read.
CountResult scan_table(const std::string& path, char* buffer, TableCounts& counts, StopCheck stop) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CountResult::counted;
    LineScan scan;
    CountResult result = CountResult::counted;
    for (;;) {
        if (stop != nullptr && stop()) {
            result = CountResult::stopped;
            break;
        }
        const ssize_t got = read(fd, buffer, read_buffer_size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        scan_bytes(scan, buffer, buffer + got, counts);
    }
    close_fd(fd);
    if (scan.line_open) end_line(scan, counts); // a last line without "\n"
    return result;
}

} // namespace

CountResult count_proc_tables(const char* proc_root, SocketProtocol protocol, SocketTotals& totals,
                              StopCheck stop) {
    const bool tcp = protocol == SocketProtocol::tcp;
    const std::string table = std::string(proc_root) + (tcp ? "/net/tcp" : "/net/udp");
    char buffer[read_buffer_size];
    TableCounts counts;
    CountResult result = scan_table(table, buffer, counts, stop);
    if (result == CountResult::counted) result = scan_table(table + "6", buffer, counts, stop);
    totals = SocketTotals{};
    if (tcp)
        totals = {counts.lines, counts.established, counts.time_wait, counts.listen, 0};
    else
        totals.udp = counts.lines;
    return result;
}
