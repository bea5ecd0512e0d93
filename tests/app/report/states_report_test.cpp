// --states in every format, from a result made by hand: the columns between
// the kinds and the limits, the close-wait warn word in its place among the
// others and its threshold, JSON's states and close_wait_warn members, and
// the Prometheus family after the kinds' (which promtool takes).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/json.h"
#include "app/report/prometheus.h"
#include "app/report/table.h"
#include "app/scan/census_groups.h"
#include "tests/support/decoders.h"

namespace {

// A row of 14 TCP sockets, with 10 or 9 of them in CLOSE-WAIT.
ProcessRow stated_row(int pid, int close_wait) {
    ProcessRow row;
    row.pid = pid;
    std::snprintf(row.name, sizeof row.name, "leaky");
    row.tcp_states[tcp_listen] = 1;
    // Established takes what is left of the 14 after one listener, one SYN-SENT and the CLOSE-WAIT
    // sockets: 2 when close_wait is 10, 3 when it is 9. A close_wait above 12 would make it
    // negative.
    row.tcp_states[tcp_established] = 13 - close_wait - 1;
    row.tcp_states[tcp_close_wait] = close_wait;
    // The one socket that falls under OTHER-TCP, as that column takes the states without a column
    // of their own.
    row.tcp_states[tcp_syn_sent] = 1;
    row.tcp_states[tcp_close] = 0;
    row.sockets = 14;
    row.kinds[kind_tcp] = 14;
    // 95 of 100 is near enough to the limit to earn the "fd limit" word, but only where the limits
    // are shown.
    row.fds = 95;
    row.fd_limit = 100;
    return row;
}

CensusResult stated_result() {
    CensusResult result;
    result.states = true;
    // The two rows sit on either side of the close-wait threshold: 10 warns, 9 does not. They
    // share a name, so grouping by name makes them one group.
    result.rows = {stated_row(10, 10), stated_row(11, 9)};
    return result;
}

ReportRequest stated_request() {
    ReportRequest request;
    request.states = true;
    // Far above the 14 sockets of a row and the 28 of the group, so "socket hog" stays out and
    // close-wait is the only reason left to warn.
    request.warn = 100;
    return request;
}

} // namespace

TEST(StatesTable, ColumnsSitBetweenKindsAndLimitsAndTheFlagFollowsItsOrder) {
    const CensusResult result = stated_result();
    struct Case {
        TableColumns columns;
        int warn;
        std::string header, row_ten, row_nine;
    };
    // The first case leaves close-wait alone in the flag: the warn threshold of 100 is not
    // reached, and without the limits columns 95 of 100 descriptors goes unmentioned. The second
    // lowers the threshold to 5 and shows the limits, so the row with 10 must list all three words
    // in order.
    const Case cases[] = {
        {{.states = true},
         100,
         "PID      PROCESS                 SOCKETS  LISTEN   ESTAB CLOSE-WAIT OTHER-TCP  FLAG",
         "10       leaky                        14       1       2         10         1  WARN "
         "close-wait",
         "11       leaky                        14       1       3          9         1  "},
        {{.kinds = true, .limits = true, .states = true},
         5,
         "PID      PROCESS                 SOCKETS     TCP     UDP    UNIX   OTHER  LISTEN   "
         "ESTAB CLOSE-WAIT OTHER-TCP      FDS    LIMIT  FLAG",
         "10       leaky                        14      14       0       0       0       1       "
         "2         10         1       95      100  WARN socket hog, fd limit, close-wait",
         "11       leaky                        14      14       0       0       0       1       "
         "3          9         1       95      100  WARN socket hog, fd limit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(census_header_line(c.columns), c.header);
        EXPECT_EQ(census_row_line(result.rows[0], c.warn, c.columns), c.row_ten);
        EXPECT_EQ(census_row_line(result.rows[1], c.warn, c.columns), c.row_nine);
    }
    // Without --states the rows say nothing of the CLOSE-WAIT sockets.
    EXPECT_EQ(census_row_line(result.rows[0], 100, {}),
              "10       leaky                        14  ");
}

TEST(StatesJson, StatesByTheirSsNamesInTheKernelsOrderAfterWarnAndBeforeLimits) {
    CensusResult result = stated_result();
    // Gives the second row a state that is zero in the first, so that UNCONN must appear in one
    // object and be absent from the other.
    result.rows[1].tcp_states[tcp_close] = 2;
    ReportRequest request = stated_request();
    request.limits = true;
    const std::string json = census_json(result, request);
    // keys_unsorted keeps the keys as the document has them; jq's plain keys would sort them and
    // hide a wrong order.
    EXPECT_EQ(jq(json, ".rows[0] | keys_unsorted | tojson"),
              "[\"pid\",\"name\",\"sockets\",\"warn\",\"states\",\"close_wait_warn\",\"fds\","
              "\"fd_limit\",\"near_limit\"]\n");
    EXPECT_NE(json.find("\"states\":{\"ESTAB\":2,\"SYN-SENT\":1,\"CLOSE-WAIT\":10,\"LISTEN\":1},"
                        "\"close_wait_warn\":true,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"states\":{\"ESTAB\":3,\"SYN-SENT\":1,\"UNCONN\":2,\"CLOSE-WAIT\":9,"
                        "\"LISTEN\":1},\"close_wait_warn\":false"),
              std::string::npos)
        << json;
}

TEST(StatesPrometheus, OneSamplePerRowAndStateWithSocketsAfterTheKindsFamily) {
    CensusResult result = stated_result();
    // One row keeps the family to four samples in a single run of text, which can then be searched
    // for as a whole.
    result.rows.resize(1);
    ReportRequest request = stated_request();
    request.kinds = true;
    // The kinds family needs protocols to count: list 0 gets 14 TCP sockets, as many as the row's
    // TCP kind, and the row is tied to it by that number.
    result.protocols.resize(1);
    add_protocol(result.protocols[0], "TCP", 14);
    result.rows[0].protocols = 0;
    const std::string text = census_prometheus(result, request);
    expect_promtool_accepts(text);
    // The text runs from the TYPE line to the next family's HELP line, so a sample too many, such
    // as one for the empty close state, would break the match.
    const std::string family =
        "# TYPE fdcensus_process_tcp_sockets gauge\n"
        "fdcensus_process_tcp_sockets{pid=\"10\",name=\"leaky\",state=\"estab\"} 2\n"
        "fdcensus_process_tcp_sockets{pid=\"10\",name=\"leaky\",state=\"syn_sent\"} 1\n"
        "fdcensus_process_tcp_sockets{pid=\"10\",name=\"leaky\",state=\"close_wait\"} 10\n"
        "fdcensus_process_tcp_sockets{pid=\"10\",name=\"leaky\",state=\"listen\"} 1\n"
        "# HELP fdcensus_census_duration_seconds";
    EXPECT_NE(text.find(family), std::string::npos) << text;
    EXPECT_LT(text.find("fdcensus_process_sockets_by_kind"), text.find(family));
}

// A group sums its processes' states like every other count: the columns
// and the flag follow the sums, and JSON's group row carries them.
TEST(StatesTable, GroupsSumTheStatesOfTheirProcesses) {
    CensusResult result = stated_result();
    result.rows[1].tcp_states[tcp_close_wait] = 0; // the group still has 10
    // 1 listener, 12 established and 1 SYN-SENT keep this row at 14 sockets. With the other row
    // the group has 2 + 12 = 14 established, 10 + 0 in CLOSE-WAIT, 2 listeners and 2 others, 28 in
    // all.
    result.rows[1].tcp_states[tcp_established] = 12;
    group_census_rows(result, GroupKey::name);
    ASSERT_EQ(result.groups.size(), 1u);
    const TableColumns columns{.states = true};
    EXPECT_EQ(group_header_line(columns), "GROUP                         PROCS  SOCKETS  LISTEN   "
                                          "ESTAB CLOSE-WAIT OTHER-TCP  FLAG");
    // The warning comes from the group's sum of 10, which here is held by one process alone.
    EXPECT_EQ(group_row_line(result.groups[0], 100, columns),
              "leaky                             2       28       2      14         10         2  "
              "WARN close-wait");
    ReportRequest request = stated_request();
    // The request says nothing of groups; once the result has been grouped, JSON's rows are the
    // groups.
    const std::string json = census_json(result, request);
    EXPECT_EQ(jq(json, ".rows[0].states | [.ESTAB, .\"CLOSE-WAIT\", .LISTEN] | join(\" \")"),
              "14 10 2\n");
    EXPECT_EQ(jq(json, ".rows[0].close_wait_warn"), "true\n");
}
