#include "app/report/report_request.h"

#include <algorithm>

std::size_t shown_row_count(const CensusResult& result, int top) {
    if (top < 1) return 0;
    return std::min(result.rows.size(), static_cast<std::size_t>(top));
}

bool near_fd_limit(const ProcessRow& row) {
    // parse_limits_open_files keeps limits below 10^18, so limit x 9 fits.
    return row.fd_limit >= 0 && static_cast<long long>(row.fds) * 10 >= row.fd_limit * 9;
}

bool close_wait_warned(const ProcessRow& row) {
    return row.tcp_states[tcp_close_wait] >= close_wait_warn_sockets;
}
