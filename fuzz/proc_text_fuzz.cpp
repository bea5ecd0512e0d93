// The /proc texts another user's process controls, through the pure parsers
// the scans and the totals read them with: every input is tried as a
// /proc/PID/stat text (its start time, state and flags), a /proc/PID/limits
// text, a descriptor link and a /proc/net table. Names, limits and sockets
// are the owner's to choose; no bytes may make a parser read past its text,
// and each answer must be the one the text states.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/scan/census_result.h"
#include "app/scan/proc_texts.h"
#include "app/totals/net_table_text.h"
#include "fuzz/fuzz_support.h"

namespace {

// stat: field 22 after the last ')', whatever the name before it holds, so
// a name of any bytes in its place changes nothing; and a field the kernel
// would write, decimal digits, is read as the number it is.
void check_stat(std::string_view input) {
    const std::string text(input.substr(0, input.find('\0')));
    unsigned long long start = 0;
    const bool read = parse_stat_start_time(text.c_str(), start);
    const std::size_t paren = text.rfind(')');
    FUZZ_REQUIRE(read ? paren != std::string::npos : true);
    if (paren == std::string::npos) return;
    const std::string renamed = "1 (x" + text.substr(paren);
    unsigned long long again = 0;
    FUZZ_REQUIRE(parse_stat_start_time(renamed.c_str(), again) == read);
    FUZZ_REQUIRE(!read || again == start);
    // Field 22, counted after the parenthesis by blanks alone.
    if (!read) return;
    std::vector<std::string> fields;
    for (std::size_t at = paren + 1; at < text.size();) {
        const std::size_t begin = text.find_first_not_of(' ', at);
        if (begin == std::string::npos) break;
        const std::size_t end = std::min(text.find(' ', begin), text.size());
        fields.push_back(text.substr(begin, end - begin));
        at = end;
    }
    FUZZ_REQUIRE(fields.size() >= 20);
    // A field of decimal digits, as the kernel writes it, is the start time.
    const std::string& field = fields[19];
    if (field.size() <= 19 && field.find_first_not_of("0123456789") == std::string::npos)
        FUZZ_REQUIRE(std::strtoull(field.c_str(), nullptr, 10) == start);
}

// stat, fields 3 and 9: the same after any name, the state the first byte of
// field 3; read wherever the start time is.
void check_stat_state(std::string_view input) {
    const std::string text(input.substr(0, input.find('\0')));
    char state = 0;
    unsigned long long flags = 0;
    const bool read = parse_stat_state_and_flags(text.c_str(), state, flags);
    const std::size_t paren = text.rfind(')');
    FUZZ_REQUIRE(read ? paren != std::string::npos : true);
    if (paren == std::string::npos) return;
    const std::string renamed = "1 (x" + text.substr(paren);
    char state_again = 0;
    unsigned long long flags_again = 0;
    FUZZ_REQUIRE(parse_stat_state_and_flags(renamed.c_str(), state_again, flags_again) == read);
    FUZZ_REQUIRE(!read || (state_again == state && flags_again == flags));
    if (!read) return;
    const std::size_t first = text.find_first_not_of(' ', paren + 1);
    FUZZ_REQUIRE(first != std::string::npos && text[first] == state);
}

// limits: the first "Max open files " line decides, lines before it count
// for nothing, and a number is below 10^18.
void check_limits(std::string_view text) {
    long long soft = 0;
    const bool read = parse_limits_open_files(text, soft);
    FUZZ_REQUIRE(!read || text.find("Max open files ") != std::string_view::npos);
    FUZZ_REQUIRE(!read || soft == no_fd_limit || (soft >= 0 && soft < 1000000000000000000LL));
    const std::string prefixed = "Max processes 63 63 processes\n" + std::string(text);
    long long again = 0;
    FUZZ_REQUIRE(parse_limits_open_files(prefixed, again) == read);
    FUZZ_REQUIRE(!read || again == soft);
}

// A descriptor link names a socket by its prefix alone; an inode is read
// only from a socket link, and written back it gives the same text.
void check_fd_link(std::string_view text) {
    FUZZ_REQUIRE(is_socket_link(text) == (text.substr(0, 8) == "socket:["));
    const unsigned long long inode = socket_link_inode(text);
    FUZZ_REQUIRE(inode == 0 || is_socket_link(text));
    if (inode != 0 && text.substr(8, 1) != "0")
        FUZZ_REQUIRE(text == "socket:[" + std::to_string(inode) + "]");
}

// A /proc/net/tcp line gives a state of at most two hex digits, and the same
// with more blanks before it.
void check_net_tcp_line(std::string_view text) {
    unsigned state = 0;
    unsigned long long inode = 0;
    const bool parsed = parse_net_tcp_line(text, state, inode);
    FUZZ_REQUIRE(!parsed || state <= 0xff);
    unsigned again_state = 0;
    unsigned long long again_inode = 0;
    FUZZ_REQUIRE(parse_net_tcp_line("  " + std::string(text), again_state, again_inode) == parsed);
    FUZZ_REQUIRE(!parsed || (again_state == state && again_inode == inode));
}

NetTableCounts net_counts(std::string_view text, std::size_t cut) {
    NetTableCounts counts;
    NetTableScan scan;
    scan_net_table_bytes(scan, text.substr(0, cut), counts);
    scan_net_table_bytes(scan, text.substr(cut), counts);
    finish_net_table(scan, counts);
    return counts;
}

bool same(const NetTableCounts& a, const NetTableCounts& b) {
    return a.lines == b.lines && a.established == b.established && a.time_wait == b.time_wait &&
           a.listen == b.listen;
}

// A table: one line per socket after the header, whatever the reads cut it
// into; each state is one of the lines.
void check_net_table(std::string_view text) {
    const NetTableCounts whole = net_counts(text, text.size());
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 3, text.size() / 2})
        FUZZ_REQUIRE(same(net_counts(text, std::min(cut, text.size())), whole));
    const std::size_t header_end = text.find('\n');
    unsigned long long lines = 0;
    if (header_end != std::string_view::npos) {
        const std::string_view rows = text.substr(header_end + 1);
        for (char c : rows) lines += c == '\n';
        if (!rows.empty() && rows.back() != '\n') ++lines;
    }
    FUZZ_REQUIRE(whole.lines == lines);
    FUZZ_REQUIRE(whole.established + whole.time_wait + whole.listen <= whole.lines);
}

// A cgroup path is one line's rest, inside the text; its unit is one
// component of it, or "-".
void check_cgroup(std::string_view text) {
    const std::string_view path = parse_cgroup_path(text);
    FUZZ_REQUIRE(path.empty() || (path.data() >= text.data() &&
                                  path.data() + path.size() <= text.data() + text.size()));
    FUZZ_REQUIRE(path.find('\n') == std::string_view::npos);
    const std::string_view unit = cgroup_unit(path);
    FUZZ_REQUIRE(!unit.empty() && unit.find('/') == std::string_view::npos);
    FUZZ_REQUIRE(unit == "-" || path.find(unit) != std::string_view::npos);
}

// The arguments joined by NULs give the text back, less its last NUL.
void check_cmdline(std::string_view text) {
    std::vector<std::string_view> arguments;
    split_cmdline(text, arguments);
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) joined += '\0';
        joined += arguments[i];
    }
    const std::string_view whole =
        !text.empty() && text.back() == '\0' ? text.substr(0, text.size() - 1) : text;
    FUZZ_REQUIRE(joined == whole);
    FUZZ_REQUIRE(text.empty() == arguments.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_stat(text);
    check_stat_state(text);
    check_limits(text);
    check_fd_link(text);
    check_net_tcp_line(text);
    check_net_table(text);
    check_cgroup(text);
    check_cmdline(text);
    return 0;
}
