// The console front end in process: which words it takes out, which it keeps
// for the census, and that an error leaves the argument list as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/console_probes.h"
#include "app/report/census_report.h"

// Each case passes an argument list that the call edits in place, then checks the list, the report
// and the exit code together. Without an answer the console words are gone and the census words
// remain in order. An error restores nothing halfway: even the valid --verbose before a refused
// word is still there. Help and version also answer the run, and whichever comes first wins. Names
// must match in full, so --themes passes through, while --interval takes the next word as its
// value even when that is --help.
TEST(ConsoleOptions, TakesOutConsoleWordsOrAnswersTheRun) {
    using Words = std::vector<std::string>;
    struct Case {
        Words args;
        bool answered;
        Words kept; // the argument list after the call
        Words out;  // first standard-output line only, when any
        Words err;
    };
    // clang-format off
    const Case cases[] = {
        {{"--verbose", "--top", "3", "--quiet"}, false, {"--top", "3"}, {}, {}},
        {{"--interval=0.25", "--verbose", "--warn", "1"}, false, {"--warn", "1"}, {},
         {"fdcensus: console options: logging=off interval=0.25s verbosity=1"}},
        {{"--themes", "--fullscreenx"}, false, {"--themes", "--fullscreenx"}, {}, {}},
        {{"--top", "3", "--theme=x"}, true, {"--top", "3", "--theme=x"}, {},
         {"fdcensus: error: console-only app: GUI option --theme is not supported"}},
        {{"--verbose", "--geometry=800x600"}, true, {"--verbose", "--geometry=800x600"}, {},
         {"fdcensus: error: console-only app: GUI option --geometry is not supported"}},
        {{"--fullscreen"}, true, {"--fullscreen"}, {},
         {"fdcensus: error: console-only app: GUI option --fullscreen is not supported"}},
        {{"--interval", "1e309"}, true, {"--interval", "1e309"}, {},
         {"fdcensus: error: invalid --interval '1e309' (want seconds > 0)"}},
        {{"--interval", "-1"}, true, {"--interval", "-1"}, {},
         {"fdcensus: error: invalid --interval '-1' (want seconds > 0)"}},
        {{"--interval", "--help"}, true, {"--interval", "--help"}, {},
         {"fdcensus: error: invalid --interval '--help' (want seconds > 0)"}},
        {{"-h", "--version"}, true, {"-h", "--version"},
         {"fdcensus - which processes have the most sockets open"}, {}},
        {{"--quiet", "--version", "-h"}, true, {"--version", "-h"}, {"fdcensus 0.1.0"}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Words args = c.args;
        CensusReport report;
        EXPECT_EQ(handle_console_options(args, report), c.answered);
        EXPECT_EQ(args, c.kept);
        // Help runs over several lines, so only its first is compared, and a report without output
        // gives an empty list.
        Words first_out;
        if (!report.out_lines.empty()) first_out.push_back(report.out_lines.front());
        EXPECT_EQ(first_out, c.out);
        EXPECT_EQ(report.err_lines, c.err);
        // Error text alone does not mean failure: the --interval=0.25 case writes its settings
        // there, leaves the run unanswered and keeps status 0.
        EXPECT_EQ(report.exit_code, c.answered && !c.err.empty() ? 2 : 0);
    }
}
