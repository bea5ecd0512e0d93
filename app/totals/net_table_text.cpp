#include "app/totals/net_table_text.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int state_field = 4; // "sl local_address rem_address st ..."

// TCP states as the tables print them (the kernel's TCP_* numbers).
constexpr unsigned tcp_established = 0x01;
constexpr unsigned tcp_time_wait = 0x06;
constexpr unsigned tcp_listen = 0x0A;

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    return 16; // never makes a known state out of a field that is not hex
}

void end_line(NetTableScan& scan, NetTableCounts& counts) {
    if (scan.past_header) {
        ++counts.lines;
        counts.established += scan.state == tcp_established;
        counts.time_wait += scan.state == tcp_time_wait;
        counts.listen += scan.state == tcp_listen;
    }
    scan = NetTableScan{};
    scan.past_header = true;
}

} // namespace

// Reads the fields of each line up to its state field, then skips to the
// line's end.
void scan_net_table_bytes(NetTableScan& scan, std::string_view bytes, NetTableCounts& counts) {
    const char* at = bytes.data();
    const char* end = at + bytes.size();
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

void finish_net_table(NetTableScan& scan, NetTableCounts& counts) {
    if (scan.line_open) end_line(scan, counts);
}
