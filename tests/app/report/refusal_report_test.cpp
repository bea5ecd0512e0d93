// What a catching watch prints of refused calls, in every format: the
// FAILS column and its warn words among the others, the "also failing"
// lines between the rows and the summary, JSON's fails and also_failing,
// and the refused calls counter, which promtool takes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/json.h"
#include "app/report/prometheus.h"
#include "app/report/refusal_report.h"
#include "app/report/table.h"
#include "tests/support/decoders.h"

namespace {

// Counts go by cause in the order EMFILE, ENFILE, EADDRNOTAVAIL, EADDRINUSE, and the resize fills
// a short list with zeros. So calls({0, 0, 2}) is two EADDRNOTAVAIL, and calls({}) is a process
// with nothing refused. The order must match by_cause, or the expected words and errno names below
// no longer fit.
RefusedCalls calls(std::vector<std::uint64_t> counts) {
    RefusedCalls made;
    counts.resize(refusal_causes);
    for (int cause = 0; cause < refusal_causes; ++cause) made.by_cause[cause] = counts[cause];
    return made;
}

ProcessRow row(int pid, const char* name, int sockets) {
    ProcessRow made;
    made.pid = pid;
    // strncpy pads a short name with zeros, which ends it. A name that fills all the bytes allowed
    // here would get no terminator from this call.
    std::strncpy(made.name, name, sizeof made.name - 1);
    made.sockets = sockets;
    // Three descriptors that are not sockets, so a row of 1030 sockets has 1033 descriptors and is
    // past the limit of 1024, while one of 30 has 33 and stays far below it.
    made.fds = sockets + 3;
    made.fd_limit = 1024;
    return made;
}

// Change and growth are fixed texts, so the rows below show +1 and +2 whatever their sockets are.
// The growing flag is set on its own and does not follow from them.
RowTrend trend(const RefusedCalls& refused, bool growing = false) {
    RowTrend made;
    made.change = "+1";
    made.growth = "+2";
    made.growing = growing;
    made.refused = refused;
    return made;
}

// The two counts are kept apart because the formats differ: the table and JSON print the round's
// calls, Prometheus the calls since the start. Tests that give both different numbers notice when
// one is taken for the other.
FailingProcess failing(int pid, const char* name, bool exited, const RefusedCalls& round,
                       const RefusedCalls& since_start) {
    FailingProcess made;
    made.pid = pid;
    std::strncpy(made.name, name, sizeof made.name - 1);
    made.exited = exited;
    made.round = round;
    made.since_start = since_start;
    return made;
}

} // namespace

TEST(RefusalTable, FailsComesAfterTheWatchColumnsAndItsWordsAfterTheOthers) {
    // In order, the four switches turn on the kinds, the limits, CHANGE with GROWTH, and FAILS.
    const TableColumns plain_watch{false, false, true, false};
    const TableColumns catching{false, false, true, true};
    EXPECT_EQ(census_header_line(plain_watch),
              "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FLAG");
    EXPECT_EQ(census_header_line(catching),
              "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FAILS  FLAG");
    EXPECT_EQ(
        census_header_line({true, true, true, true}),
        "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FAILS     TCP     UDP    "
        "UNIX   OTHER      FDS    LIMIT  FLAG");
    // 30 sockets are below the warn threshold of 100, so the WARN here comes from the five EMFILE
    // calls alone.
    const RowTrend five = trend(calls({5}));
    EXPECT_EQ(
        census_row_line(row(4242, "crawler", 30), 100, catching, &five),
        "4242     crawler                      30       +1       +2      5  WARN hit fd limit");

    // The words keep one order however many apply: socket hog, fd limit, hit fd limit, hit
    // file-max, out of ports, growing. EADDRNOTAVAIL and EADDRINUSE share "out of ports", which is
    // printed once even when both occur, as in the last case. Growing alone is no warning and gets
    // no WARN before it.
    struct Case {
        int sockets;
        bool limits;
        RefusedCalls refused;
        bool growing;
        const char* flag;
    };
    // clang-format off
    const Case cases[] = {
        {30, false, calls({}), false, ""},
        {30, false, calls({}), true, "growing"},
        {30, false, calls({0, 0, 0, 3}), false, "WARN out of ports"},
        {30, false, calls({0, 0, 2}), false, "WARN out of ports"},
        {30, false, calls({0, 1}), true, "WARN hit file-max, growing"},
        {150, false, calls({1, 0, 1}), false, "WARN socket hog, hit fd limit, out of ports"},
        {1030, true, calls({1, 1, 1, 1}), true,
         "WARN socket hog, fd limit, hit fd limit, hit file-max, out of ports, growing"},
    };
    // clang-format on
    // PID to GROWTH take 58 columns, FAILS 7, FDS and LIMIT 18; two blanks before the flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const TableColumns columns{false, c.limits, true, true};
        const RowTrend row_trend = trend(c.refused, c.growing);
        const std::string line = census_row_line(row(7, "p", c.sockets), 100, columns, &row_trend);
        const std::string fails = std::to_string(refused_total(c.refused));
        // FAILS is the sum over the causes, set to the right: one call of each of the four causes
        // gives six blanks and a 4.
        EXPECT_EQ(line.substr(58, 7), std::string(7 - fails.size(), ' ') + fails) << line;
        // The flag field starts at 65, which is 58 + 7, or at 83 once FDS and LIMIT stand between.
        // Comparing the whole rest of the line also proves that nothing follows the flag, and that
        // a row without one still ends in its two blanks.
        EXPECT_EQ(line.substr(65 + (c.limits ? 18 : 0)), std::string("  ") + c.flag) << line;
    }
}

TEST(RefusalTable, AlsoFailingLinesComeBetweenTheRowsAndTheSummary) {
    CensusResult result;
    result.rows = {row(10, "web", 12), row(11, "db", 3)};
    ReportRequest request;
    // With top at 1 only web gets a row, so the trends hold one entry, for that row. db is left
    // out of the rows and its refused calls show up only in an "also failing" line.
    request.top = 1;
    request.fails = true;
    const std::vector<RowTrend> trends = {trend(calls({}))};
    // db must read 3 calls, the round's 2 + 1, and not the 10 since the start. The escape byte in
    // the second name must reach the terminal as a question mark.
    const std::vector<FailingProcess> also = {
        failing(11, "db", false, calls({2, 0, 1}), calls({9, 0, 1})),
        failing(77, "cron\x1b]job", true, calls({0, 0, 0, 1}), calls({0, 0, 0, 1})),
    };
    std::vector<std::string> lines;
    append_table(result, request, lines, &trends, &also);
    // The summary still counts both processes, though only one has a row. 77 is in no census row
    // and does not add to it.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PID      PROCESS                 SOCKETS   CHANGE   GROWTH  FAILS  FLAG",
                         "10       web                          12       +1       +2      0  ",
                         "also failing: 11 db, 3 calls refused (EMFILE, EADDRNOTAVAIL)",
                         "also failing: 77 cron?]job (exited), 1 calls refused (EADDRINUSE)",
                         "2 processes hold sockets; top 1 hold 12 of them.",
                     }));
}

// Both functions append a bare member without braces or commas around it, so the caller has to
// place those. With nothing refused the member stays, as an empty object or array, so a reader
// finds the key either way.
TEST(RefusalJson, OnlyTheCausesWithCallsAndTheAlsoFailing) {
    std::string fails;
    append_json_fails(fails, calls({}));
    EXPECT_EQ(fails, "\"fails\":{}");
    fails.clear();
    append_json_fails(fails, calls({3, 0, 0, 1}));
    EXPECT_EQ(fails, "\"fails\":{\"EMFILE\":3,\"EADDRINUSE\":1}");

    std::string also;
    // The second count of each entry is the one since the start; the 7 must not appear, only the
    // round's 2.
    append_json_also_failing(also, {failing(5, "a\"b", true, calls({0, 2}), calls({0, 7})),
                                    failing(6, "c", false, calls({1}), calls({1}))});
    EXPECT_EQ(also, "\"also_failing\":[{\"pid\":5,\"name\":\"a\\\"b\",\"exited\":true,"
                    "\"fails\":{\"ENFILE\":2}},{\"pid\":6,\"name\":\"c\",\"exited\":false,"
                    "\"fails\":{\"EMFILE\":1}}]");
    also.clear();
    append_json_also_failing(also, {});
    EXPECT_EQ(also, "\"also_failing\":[]");
}

// Counters since the watch began, for the shown rows and the also failing,
// one sample per errno with calls; a row with none has no sample.
TEST(RefusalPrometheus, CountsSinceTheWatchBeganByErrno) {
    CensusResult result;
    result.rows = {row(10, "web", 12), row(11, "idle", 3)};
    RoundRefusals refusals;
    // One pair per row, in the order of the rows: the round's calls first, then those since the
    // start. web must therefore show 4 and 2, not 1, and idle has no calls and no sample.
    refusals.shown = {{calls({1}), calls({4, 0, 2})}, {calls({}), calls({})}};
    refusals.also_failing = {failing(77, "gone\"x", true, calls({0, 1}), calls({0, 5}))};
    const std::string family = refused_calls_family(result, refusals);
    EXPECT_EQ(family,
              "# HELP fdcensus_refused_calls_total System calls refused a descriptor, a file or a "
              "local port since the watch began, for the shown and the also failing processes.\n"
              "# TYPE fdcensus_refused_calls_total counter\n"
              "fdcensus_refused_calls_total{pid=\"10\",name=\"web\",errno=\"EMFILE\"} 4\n"
              "fdcensus_refused_calls_total{pid=\"10\",name=\"web\",errno=\"EADDRNOTAVAIL\"} 2\n"
              "fdcensus_refused_calls_total{pid=\"77\",name=\"gone\\\"x\",errno=\"ENFILE\"} 5\n");
    ReportRequest request;
    request.fails = true;
    const std::string text = census_prometheus(result, request, family);
    // The first and the last place found are the same, so the duration family's header is not
    // written twice when the ready-made family is passed in. That family comes after the duration
    // sample.
    EXPECT_EQ(text.rfind("# HELP fdcensus_census_duration_seconds"),
              text.find("# HELP fdcensus_census_duration_seconds"));
    EXPECT_LT(text.find("fdcensus_census_duration_seconds "), text.find(family));
    expect_promtool_accepts(text);
}
