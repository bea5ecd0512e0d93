/*
 * Turns kernel state numbers into zero-based indices, which select a name or a count, and folds
 * the per-state counts into four columns.
 */
#include "app/scan/tcp_states.h"

TcpState tcp_state_of_number(unsigned kernel_state) {
    if (kernel_state < 1 || kernel_state > static_cast<unsigned>(tcp_state_count)) return tcp_close;
    // Kernel numbers start at 1 and the enum at 0: 10 becomes 9, tcp_listen.
    return static_cast<TcpState>(kernel_state - 1);
}

const char* tcp_state_name(TcpState state) {
    // Indexed by TcpState, so the order must match the enum's.
    static const char* const names[tcp_state_count] = {
        "ESTAB",  "SYN-SENT",   "SYN-RECV", "FIN-WAIT-1", "FIN-WAIT-2", "TIME-WAIT",
        "UNCONN", "CLOSE-WAIT", "LAST-ACK", "LISTEN",     "CLOSING"};
    return names[state];
}

// Each state adds to exactly one column, so the four sum to the total of states.
TcpColumns tcp_columns(const int (&states)[tcp_state_count]) {
    TcpColumns columns;
    for (int state = 0; state < tcp_state_count; ++state) {
        const int count = states[state];
        if (state == tcp_listen)
            columns.listen += count;
        else if (state == tcp_established)
            columns.established += count;
        else if (state == tcp_close_wait)
            columns.close_wait += count;
        else
            columns.other += count;
    }
    return columns;
}
