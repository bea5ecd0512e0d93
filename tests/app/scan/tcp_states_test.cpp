// The kernel's TCP state numbers as the rows keep them, their ss names and
// the table's four columns.
#include <gtest/gtest.h>

#include "app/scan/tcp_states.h"

TEST(TcpStates, KernelNumbersNamesAndColumns) {
    const struct {
        unsigned number;
        const char* name;
    } cases[] =
        {
            {1, "ESTAB"},      {2, "SYN-SENT"},  {3, "SYN-RECV"}, {4, "FIN-WAIT-1"},
            {5, "FIN-WAIT-2"}, {6, "TIME-WAIT"}, {7, "UNCONN"},   {8, "CLOSE-WAIT"},
            {9, "LAST-ACK"},   {10, "LISTEN"},   {11, "CLOSING"}, {0, "UNCONN"},
            {12, "UNCONN"},    {13, "UNCONN"}, // no descriptor holds these
        };
    for (const auto& c : cases)
        EXPECT_STREQ(tcp_state_name(tcp_state_of_number(c.number)), c.name) << c.number;

    int states[tcp_state_count];
    for (int state = 0; state < tcp_state_count; ++state) states[state] = state + 1;
    const TcpColumns columns = tcp_columns(states);
    EXPECT_EQ(columns.listen, tcp_listen + 1);
    EXPECT_EQ(columns.established, tcp_established + 1);
    EXPECT_EQ(columns.close_wait, tcp_close_wait + 1);
    // Every other state, so that the four add up to the row's TCP sockets.
    EXPECT_EQ(columns.listen + columns.established + columns.close_wait + columns.other,
              tcp_state_count * (tcp_state_count + 1) / 2);
}
