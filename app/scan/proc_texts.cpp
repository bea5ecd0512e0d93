/*
 * Turns raw texts into numbers and string views without opening a file or keeping state between
 * calls. The parsers that return bool report through reference parameters, which mean something
 * only when the result is true. The views handed out for cgroup paths and command line arguments
 * point into the caller's text, so that text must outlive them. Digit runs are bounded in length
 * before they are summed by hand, which keeps the sums from overflowing, while the stat fields go
 * through strtoull and its own range check.
 */
#include "app/scan/proc_texts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/scan/census_result.h"

// Looks at the prefix alone, so a text cut short after the bracket still counts as a socket here
// while socket_link_inode gives 0 for it.
bool is_socket_link(std::string_view link_text) {
    return link_text.starts_with("socket:[");
}

unsigned long long socket_link_inode(std::string_view link_text) {
    constexpr std::string_view opening = "socket:[";
    // The opening ends in '[', so a text that passes both tests has at least 9 characters and the
    // length below cannot wrap: "socket:[4711]" has 13, and 13 - 8 - 1 leaves the 4 digits.
    if (!link_text.starts_with(opening) || !link_text.ends_with(']')) return 0;
    const std::string_view digits =
        link_text.substr(opening.size(), link_text.size() - opening.size() - 1);
    // Any 19 digits fit in 64 unsigned bits, whose largest value has 20.
    if (digits.empty() || digits.size() > 19) return 0;
    unsigned long long inode = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return 0;
        inode = inode * 10 + static_cast<unsigned>(digit - '0');
    }
    return inode;
}

// Walks the blank-separated fields once and stops after the inode. state may already be
// overwritten when the result is false, so callers must not use it then.
bool parse_net_tcp_line(std::string_view line, unsigned& state, unsigned long long& inode) {
    constexpr int state_field = 3, inode_field = 9; // from 0: "sl local rem st ... inode"
    int field = 0;
    bool read_state = false, read_inode = false;
    for (std::size_t at = 0; at < line.size() && field <= inode_field; ++field) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        const std::string_view text = line.substr(start, at - start);
        // Blanks at the end of the line leave an empty field, which must not be counted.
        if (text.empty()) break;
        if (field == state_field) {
            // Two hex digits at most: "0A" gives 0 * 16 + 10 = 10. The header fails here too, as
            // the 's' of its "st" is no hex digit.
            if (text.size() > 2) return false;
            state = 0;
            for (char c : text) {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : -1;
                if (digit < 0) return false;
                state = state * 16 + static_cast<unsigned>(digit);
            }
            read_state = true;
        } else if (field == inode_field) {
            if (text.size() > 19) return false;
            inode = 0;
            for (char c : text) {
                if (c < '0' || c > '9') return false;
                inode = inode * 10 + static_cast<unsigned>(c - '0');
            }
            read_inode = true;
        }
    }
    // A line that ends before its tenth field gets here with no inode read.
    return read_state && read_inode;
}

bool parse_limits_open_files(std::string_view limits_text, long long& soft_limit) {
    constexpr std::string_view label = "Max open files ";
    for (std::size_t at = 0; at < limits_text.size();) {
        // The last line may lack a newline; find then gives npos, which min turns into the text's
        // size, and at = end + 1 ends the loop.
        std::size_t end = std::min(limits_text.find('\n', at), limits_text.size());
        std::string_view line = limits_text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, label.size()) != label) continue;
        // With only blanks after the label the search gives npos, and remove_prefix must not go
        // past the end; the clamp leaves an empty value, refused below.
        line.remove_prefix(std::min(line.find_first_not_of(' ', label.size()), line.size()));
        // The soft limit comes first on the line, so the value ends at the next blank and the hard
        // limit after it is ignored.
        std::string_view value = line.substr(0, line.find(' '));
        if (value == "unlimited") {
            soft_limit = no_fd_limit;
            return true;
        }
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        long long number = 0;
        for (char digit : value) number = number * 10 + (digit - '0');
        soft_limit = number;
        return true;
    }
    return false;
}

namespace {

// The start of field `wanted` (3 or later) of a stat text, or null. After
// the name's last ')' come field 3 (state) onwards, separated by blanks.
const char* stat_field(const char* stat_text, int wanted) {
    const char* field = std::strrchr(stat_text, ')');
    if (field == nullptr) return nullptr;
    ++field;
    for (int number = 3;; ++number) {
        while (*field == ' ') ++field;
        // The text ended before the wanted field.
        if (*field == '\0') return nullptr;
        if (number == wanted) return field;
        while (*field != ' ' && *field != '\0') ++field;
    }
}

// The number at field as strtoull reads it; false when there is none.
bool stat_number(const char* field, unsigned long long& number) {
    // Takes the null of stat_field, so callers can nest the two calls without a test between them.
    if (field == nullptr) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    const unsigned long long value = std::strtoull(field, &end, 10);
    if (end == field || errno != 0) return false;
    number = value;
    return true;
}

} // namespace

bool parse_stat_start_time(const char* stat_text, unsigned long long& start_time) {
    return stat_number(stat_field(stat_text, 22), start_time);
}

bool parse_stat_state_and_flags(const char* stat_text, char& state, unsigned long long& flags) {
    const char* state_field = stat_field(stat_text, 3);
    // flags and state are both left untouched unless both fields are found.
    if (state_field == nullptr || !stat_number(stat_field(stat_text, 9), flags)) return false;
    state = *state_field;
    return true;
}

namespace {

// The decimal number at the start of text after blanks and tabs, at most
// LLONG_MAX; text is left after its digits.
bool take_count(std::string_view& text, long long& value) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 19) return false;
    unsigned long long number = 0;
    for (char digit : text.substr(0, digits))
        number = number * 10 + static_cast<unsigned long long>(digit - '0');
    // Nineteen digits fit the unsigned sum but can still exceed LLONG_MAX, as 9999999999999999999
    // does.
    if (number > static_cast<unsigned long long>(LLONG_MAX)) return false;
    value = static_cast<long long>(number);
    text.remove_prefix(digits);
    return true;
}

} // namespace

bool parse_file_nr(std::string_view file_nr_text, long long& open_files) {
    long long allocated = 0;
    long long free_handles = 0;
    // The calls must run in this order, since each one moves the text past the number it took.
    // "1632 32 9000" gives 1632 - 32 = 1600; the third field is not read, and more free than
    // allocated is refused, so the result is not negative.
    if (!take_count(file_nr_text, allocated) || !take_count(file_nr_text, free_handles) ||
        free_handles > allocated)
        return false;
    open_files = allocated - free_handles;
    return true;
}

bool parse_file_max(std::string_view file_max_text, long long& max_files) {
    long long value = 0;
    if (!take_count(file_max_text, value)) return false;
    // Only blanks and newlines may follow the number: "100\n" passes, "100x" and "12 34" do not.
    file_max_text.remove_prefix(
        std::min(file_max_text.find_first_not_of(" \t\n"), file_max_text.size()));
    if (!file_max_text.empty()) return false;
    max_files = value;
    return true;
}

namespace {

// Calls visit(line) for each line of text, without its newline.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    // Empty lines are visited as well, but a newline at the very end adds no extra one.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        visit(text.substr(at, end - at));
        at = end + 1;
    }
}

} // namespace

std::string_view parse_cgroup_path(std::string_view cgroup_text) {
    constexpr std::string_view unified = "0::";
    constexpr std::string_view systemd = ":name=systemd:";
    std::string_view unified_path, systemd_path;
    bool has_unified = false, has_systemd = false;
    for_each_line(cgroup_text, [&](std::string_view line) {
        if (!has_unified && line.starts_with(unified)) {
            has_unified = true;
            unified_path = line.substr(unified.size());
            return;
        }
        // "N:name=systemd:PATH", N the hierarchy's id.
        const std::size_t colon = line.find(':');
        // The npos test must come before substr, which throws for a start past the end. In
        // "1:name=systemd:/a" the first colon is at 1, the 14 characters from there match, and the
        // path starts at 15.
        if (!has_systemd && colon != std::string_view::npos &&
            line.substr(colon, systemd.size()) == systemd) {
            has_systemd = true;
            systemd_path = line.substr(colon + systemd.size());
        }
    });
    if (has_systemd && (!has_unified || unified_path == "/")) return systemd_path;
    return unified_path;
}

std::string_view cgroup_unit(std::string_view cgroup_path) {
    while (cgroup_path.size() > 1 && cgroup_path.back() == '/') cgroup_path.remove_suffix(1);
    // "/a/b.service/" has lost its last slash by now and gives "b.service"; "/" is kept whole,
    // leaves nothing after its slash and becomes "-".
    const std::size_t slash = cgroup_path.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? cgroup_path : cgroup_path.substr(slash + 1);
    return last.empty() ? std::string_view("-") : last;
}

void split_cmdline(std::string_view cmdline_text, std::vector<std::string_view>& arguments) {
    arguments.clear();
    for (std::size_t at = 0; at < cmdline_text.size();) {
        // Two NULs in a row give an empty argument, which is kept so that the positions of later
        // ones hold.
        const std::size_t end = std::min(cmdline_text.find('\0', at), cmdline_text.size());
        arguments.push_back(cmdline_text.substr(at, end - at));
        at = end + 1;
    }
}

bool parse_status_tgid(std::string_view status_text, int& tgid) {
    constexpr std::string_view label = "Tgid:";
    bool found = false;
    for_each_line(status_text, [&](std::string_view line) {
        // for_each_line cannot be stopped early, so once a value is found the remaining lines are
        // passed over. A malformed line does not set found, and a later one may still count.
        if (found || !line.starts_with(label)) return;
        line.remove_prefix(label.size());
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.empty() || line.size() > 10 ||
            line.find_first_not_of("0123456789") != std::string_view::npos)
            return;
        long long number = 0;
        for (char digit : line) number = number * 10 + (digit - '0');
        // Ten digits can exceed an int: 2147483648 is refused here, before the cast.
        if (number > INT_MAX) return;
        tgid = static_cast<int>(number);
        found = true;
    });
    return found;
}
