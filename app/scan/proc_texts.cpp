#include "app/scan/proc_texts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/scan/census_result.h"

bool is_socket_link(std::string_view link_text) {
    return link_text.starts_with("socket:[");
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
    if (number > static_cast<unsigned long long>(LLONG_MAX)) return false;
    value = static_cast<long long>(number);
    text.remove_prefix(digits);
    return true;
}

} // namespace

bool parse_file_nr(std::string_view file_nr_text, long long& open_files) {
    long long allocated = 0;
    long long free_handles = 0;
    if (!take_count(file_nr_text, allocated) || !take_count(file_nr_text, free_handles) ||
        free_handles > allocated)
        return false;
    open_files = allocated - free_handles;
    return true;
}

bool parse_file_max(std::string_view file_max_text, long long& max_files) {
    long long value = 0;
    if (!take_count(file_max_text, value)) return false;
    file_max_text.remove_prefix(
        std::min(file_max_text.find_first_not_of(" \t\n"), file_max_text.size()));
    if (!file_max_text.empty()) return false;
    max_files = value;
    return true;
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
