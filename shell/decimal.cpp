#include "shell/decimal.h"

#include <climits>
#include <cstdlib>

namespace {

// The white space both atoi and scanf skip.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool scan_int_saturating(const char*& p, int& value) {
    const char* at = p;
    while (is_space(*at)) ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if (!is_digit(*at)) return false;
    // Accumulate towards the limit of the sign so INT_MIN itself stays exact;
    // once there, the remaining digits are only passed over.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; is_digit(*at); ++at)
        if (magnitude < limit) magnitude = magnitude * 10 + (*at - '0');
    if (magnitude > limit) magnitude = limit;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    p = at;
    return true;
}

int to_int_saturating(const char* text) {
    int value = 0;
    scan_int_saturating(text, value);
    return value;
}

bool parse_seconds(const std::string& text, double largest, double& seconds) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !(value > 0) || value > largest) return false;
    seconds = value;
    return true;
}
