// Which way each protocol is counted, and the totals as log fields. The
// counting itself lives beside this file: sock_diag_totals.cpp asks the
// kernel over netlink, proc_table_totals.cpp reads the /proc/net tables.
// sock_diag is tried first for every count because it is linear in the
// number of sockets where the tables are not (see sock_diag_totals.cpp);
// the tables answer for a protocol whose diag module the kernel lacks.
#include "app/totals/socket_totals.h"

#include "app/totals/proc_table_totals.h"
#include "app/totals/sock_diag_totals.h"
#include "shell/stop_requests.h"

namespace {

constexpr const char* own_proc_root = "/proc";

CountResult count_protocol(SocketProtocol protocol, SocketTotals& totals, StopCheck stop) {
    const CountResult result = count_sock_diag(protocol, totals, stop);
    if (result != CountResult::unavailable) return result;
    return count_proc_tables(own_proc_root, protocol, totals, stop);
}

// Both protocols by one counting function of the shape of count_protocol;
// stopped unless both counted (the paths give up on nothing else).
template <typename CountOne>
CountResult count_both(SocketTotals& totals, CountOne&& count_one) {
    SocketTotals udp;
    if (count_one(SocketProtocol::tcp, totals) != CountResult::counted ||
        count_one(SocketProtocol::udp, udp) != CountResult::counted)
        return CountResult::stopped;
    totals.udp = udp.udp;
    return CountResult::counted;
}

std::vector<std::string> tcp_and_udp(const SocketTotals& totals) {
    return {std::to_string(totals.tcp), std::to_string(totals.udp)};
}

} // namespace

CountResult count_sockets(SocketTotals& totals, StopCheck stop) {
    return count_both(totals, [stop](SocketProtocol protocol, SocketTotals& into) {
        return count_protocol(protocol, into, stop);
    });
}

std::vector<std::string> sample_socket_totals() {
    SocketTotals totals;
    count_sockets(totals, nullptr);
    return tcp_and_udp(totals);
}

std::vector<std::string> sample_socket_totals(const char* proc_root) {
    SocketTotals totals;
    count_both(totals, [proc_root](SocketProtocol protocol, SocketTotals& into) {
        return count_proc_tables(proc_root, protocol, into, nullptr);
    });
    return tcp_and_udp(totals);
}

bool sample_log_values(std::vector<std::string>& values) {
    SocketTotals totals;
    if (count_sockets(totals, stop_requested) != CountResult::counted) return false;
    values = tcp_and_udp(totals);
    return true;
}

std::vector<std::string> console_socket_values() {
    SocketTotals totals;
    count_sockets(totals, nullptr);
    return {std::to_string(totals.tcp_established), std::to_string(totals.tcp_time_wait),
            std::to_string(totals.tcp_listen), std::to_string(totals.udp)};
}
