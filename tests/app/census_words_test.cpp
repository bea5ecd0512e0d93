// The census words: unknown words and values a word refuses stop the run
// before it scans, with the one line every refusal prints.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "tests/support/census_word_refusals.h"
#include "tests/support/line_checks.h"

TEST(Census, UnknownOptionStopsBeforeScanning) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {{"--top"}, "fdcensus: unknown option --top"},
        {{"--top", "3", "--warn"}, "fdcensus: unknown option --warn"},
        {{"--top=5"}, "fdcensus: unknown option --top=5"},
        {{"--selftest=1"}, "fdcensus: unknown option --selftest=1"},
        {{"--top", "3", "--logic", "mock"}, "fdcensus: unknown option --logic"},
        {{"extra"}, "fdcensus: unknown option extra"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CensusReport report = run_census(c.args, "/proc");
        EXPECT_TRUE(report.out_lines.empty());
        expect_lines(report.err_lines, {c.error});
        EXPECT_EQ(report.exit_code, 2);
    }
}

// Every refused census word, the watch's among them, in the process.
TEST(WatchWords, BadValuesAreRefusedBeforeAnyRound) {
    for (const CensusWordRefusal& c : census_word_refusals()) {
        const CensusReport report = run_census(c.words);
        EXPECT_EQ(report.exit_code, 2) << c.error;
        EXPECT_TRUE(report.out_lines.empty()) << c.error;
        EXPECT_EQ(report.err_lines, std::vector<std::string>{c.error});
    }
}
