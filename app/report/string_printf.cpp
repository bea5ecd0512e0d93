/*
 * Formats through a fixed stack buffer, on which the count-and-noun helper also relies.
 */
#include "app/report/string_printf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

std::string string_printf(const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    // vsnprintf returns the length before cutting, so min keeps the copy to bytes really written.
    return std::string(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

std::string counted(long long count, const char* one, const char* many) {
    return string_printf("%lld %s", count, count == 1 ? one : many);
}
