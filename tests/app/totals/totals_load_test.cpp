// Protocol socket totals under load: both counting paths see every one of
// 20,000 bound UDP sockets in a network namespace of the test's own.
#include <string>

#include <gtest/gtest.h>

#include "tests/app/totals/totals_paths.h"

TEST_F(SocketTotalsLoad, BothPathsCountEverySocket) {
    BothPaths counts;
    std::string error;
    ASSERT_TRUE(run_in_netns<BothPaths>(netns, count_both_paths, counts, &error)) << error;
    expect_every_path_counts(counts, udp_load);
}
