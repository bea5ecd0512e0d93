// Protocol socket totals from the kernel's text tables,
// /proc/net/{tcp,tcp6,udp,udp6}: the fallback for a kernel without the
// protocol's sock_diag module, and the path that fake trees in tests reach.
// Each table is read with read(2) into one fixed 64 KiB buffer on the stack,
// shared by both tables of a protocol. The kernel hands out at most one page
// per read of its tables whatever the buffer size, so a bigger buffer would
// only speed up regular files; the price of a kernel table is its own
// formatting (see sock_diag_totals.cpp). A read may end anywhere in a line,
// so the text is parsed (app/totals/net_table_text.h) with its place kept
// between reads. The stop function is asked before every read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "app/totals/net_table_text.h"
#include "app/totals/proc_table_totals.h"
#include "shell/close_fd.h"

namespace {

constexpr std::size_t read_buffer_size = std::size_t{64} * 1024;

// Adds one table's lines to counts; a table that cannot be opened adds
// nothing, one that fails midway what was read.
CountResult scan_table(const std::string& path, char* buffer, NetTableCounts& counts,
                       StopCheck stop) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CountResult::counted;
    NetTableScan scan;
    CountResult result = CountResult::counted;
    for (;;) {
        if (stop != nullptr && stop()) {
            result = CountResult::stopped;
            break;
        }
        const ssize_t got = read(fd, buffer, read_buffer_size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        scan_net_table_bytes(scan, std::string_view(buffer, std::size_t(got)), counts);
    }
    close_fd(fd);
    finish_net_table(scan, counts);
    return result;
}

} // namespace

CountResult count_proc_tables(const char* proc_root, SocketProtocol protocol, SocketTotals& totals,
                              StopCheck stop) {
    const bool tcp = protocol == SocketProtocol::tcp;
    const std::string table = std::string(proc_root) + (tcp ? "/net/tcp" : "/net/udp");
    char buffer[read_buffer_size];
    NetTableCounts counts;
    CountResult result = scan_table(table, buffer, counts, stop);
    if (result == CountResult::counted) result = scan_table(table + "6", buffer, counts, stop);
    totals = SocketTotals{};
    if (tcp)
        totals = {counts.lines, counts.established, counts.time_wait, counts.listen, 0};
    else
        totals.udp = counts.lines;
    return result;
}
