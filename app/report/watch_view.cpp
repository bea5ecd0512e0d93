/*
 * Turns a watch's numbers into short cell texts and the lines for growing processes left out of
 * the rows.
 */
#include "app/report/watch_view.h"

#include <cstring>

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"

std::string trend_text(bool seen_before, int value) {
    if (!seen_before) return "new";
    return string_printf(value > 0 ? "+%d" : "%d", value);
}

std::string full_in_text(const ProcessRow& row, long long seconds) {
    // Tested before the limit, so a row without a projection shows "-" even when it is full.
    if (seconds < 0) return "-";
    if (row.fd_limit >= 0 && row.fds >= row.fd_limit) return "now";
    struct Unit {
        long long seconds;
        char suffix;
    };
    // Largest first, because the first unit that fits wins: 7200 seconds give "2h", 5400 give
    // "1h".
    constexpr Unit units[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}};
    for (const Unit& unit : units)
        if (seconds >= unit.seconds)
            return string_printf("%lld%c", seconds / unit.seconds, unit.suffix);
    return string_printf("%llds", seconds);
}

std::string also_growing_line(const GrowingProcess& process) {
    return string_printf(
        "also growing: %d %s, %s (%s since round %d)", process.pid,
        terminal_safe_text(
            std::string_view(process.name, strnlen(process.name, sizeof process.name)))
            .c_str(),
        counted(process.sockets, "socket", "sockets").c_str(),
        trend_text(true, process.growth).c_str(), process.first_round);
}
