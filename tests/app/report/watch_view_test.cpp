// The texts a watch adds to a table: FULL-IN in each unit and at its
// edges, and the lines of the growing processes the rows leave out.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/report/table.h"
#include "app/report/watch_view.h"

TEST(WatchView, FullInTakesTheLargestWholeUnitRoundedDown) {
    ProcessRow row;
    row.fds = 50;
    row.fd_limit = 64;
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {
        {no_full_in, "-"}, {0, "0s"},     {45, "45s"},    {59, "59s"},
        {60, "1m"},        {719, "11m"},  {3599, "59m"},  {3600, "1h"},
        {86399, "23h"},    {86400, "1d"}, {172805, "2d"}, {LLONG_MAX, "106751991167300d"},
    };
    for (const Case& c : cases) EXPECT_EQ(full_in_text(row, c.seconds), c.text) << c.seconds;
    row.fds = 64;
    EXPECT_EQ(full_in_text(row, 0), "now");
    row.fds = 70;
    EXPECT_EQ(full_in_text(row, 0), "now");
}

TEST(WatchView, AlsoGrowingLineCountsItsSockets) {
    GrowingProcess process{4242, "crawler", 234, 180, 1};
    EXPECT_EQ(also_growing_line(process),
              "also growing: 4242 crawler, 234 sockets (+180 since round 1)");
    process = GrowingProcess{7, "one\x1b[2J", 1, 1, 3};
    EXPECT_EQ(also_growing_line(process), "also growing: 7 one?[2J, 1 socket (+1 since round 3)");
}

// Seven growing processes left out: five lines in the order given, then
// how many more, all between the rows and the summary.
TEST(WatchView, AlsoGrowingShowsFiveLinesThenHowManyMore) {
    CensusResult result;
    result.rows.resize(1);
    result.rows[0].pid = 1;
    result.rows[0].sockets = 9;
    std::strcpy(result.rows[0].name, "top");
    WatchView watch;
    watch.trends.resize(1);
    for (int i = 0; i < 7; ++i) {
        GrowingProcess process{100 + i, "leak", 10 - i, 7 - i, 1};
        watch.also_growing.push_back(process);
    }
    ReportRequest request;
    request.top = 1;
    std::vector<std::string> lines;
    append_table(result, request, lines, &watch);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "also growing: 100 leak, 10 sockets (+7 since round 1)");
    EXPECT_EQ(lines[6], "also growing: 104 leak, 6 sockets (+3 since round 1)");
    EXPECT_EQ(lines[7], "also growing: 2 more");
    EXPECT_EQ(lines[8], "1 processes hold sockets; top 1 hold 9 of them.");
}
