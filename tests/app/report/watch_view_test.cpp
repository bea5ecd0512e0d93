// The texts a watch adds to a table: FULL-IN in each unit and at its
// edges, and the line of a growing process the rows leave out.
#include <climits>
#include <string>

#include <gtest/gtest.h>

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
