#include "app/scan/proc_texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/scan/census_result.h"

bool is_socket_link(std::string_view link_text) {
    return link_text.starts_with("socket:[");
}

unsigned long long socket_link_inode(std::string_view link_text) {
    constexpr std::string_view opening = "socket:[";
    if (!link_text.starts_with(opening) || !link_text.ends_with(']')) return 0;
    const std::string_view digits =
        link_text.substr(opening.size(), link_text.size() - opening.size() - 1);
    if (digits.empty() || digits.size() > 19) return 0;
    unsigned long long inode = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return 0;
        inode = inode * 10 + static_cast<unsigned>(digit - '0');
    }
    return inode;
}

bool parse_net_tcp_line(std::string_view line, unsigned& state, unsigned long long& inode) {
    constexpr int state_field = 3, inode_field = 9; // from 0: "sl local rem st ... inode"
    int field = 0;
    bool read_state = false, read_inode = false;
    for (std::size_t at = 0; at < line.size() && field <= inode_field; ++field) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        const std::string_view text = line.substr(start, at - start);
        if (text.empty()) break;
        if (field == state_field) {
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
    return read_state && read_inode;
}

bool parse_limits_open_files(std::string_view limits_text, long long& soft_limit) {
    constexpr std::string_view label = "Max open files ";
    for (std::size_t at = 0; at < limits_text.size();) {
        std::size_t end = std::min(limits_text.find('\n', at), limits_text.size());
        std::string_view line = limits_text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, label.size()) != label) continue;
        line.remove_prefix(std::min(line.find_first_not_of(' ', label.size()), line.size()));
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

bool parse_stat_start_time(const char* stat_text, unsigned long long& start_time) {
    const char* field = std::strrchr(stat_text, ')');
    if (field == nullptr) return false;
    // After ") " come field 3 (state) onwards; the start time is field 22.
    ++field;
    for (int number = 3; number <= 22; ++number) {
        while (*field == ' ') ++field;
        if (*field == '\0') return false;
        if (number == 22) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(field, &end, 10);
            if (end == field || errno != 0) return false;
            start_time = value;
            return true;
        }
        while (*field != ' ' && *field != '\0') ++field;
    }
    return false;
}
