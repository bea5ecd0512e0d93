/*
 * Feeds text to jq or promtool on standard input and turns a refusal into a test failure.
 */
#include "tests/support/decoders.h"

#include <gtest/gtest.h>

#include "tests/support/run.h"

std::string jq(const std::string& document, const std::string& filter, const char* mode) {
    RunOptions options;
    options.stdin_text = document;
    const RunResult run = run_program({"jq", mode, filter}, options);
    // A failed expectation does not stop the test, so the caller still gets whatever jq printed.
    EXPECT_EQ(run.exit_code, 0) << run.err << "\nfilter: " << filter << "\n" << document;
    return run.out;
}

void expect_promtool_accepts(const std::string& text) {
    RunOptions options;
    options.stdin_text = text;
    const RunResult run = run_program({"promtool", "check", "metrics"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err << "\n" << text;
    // Exit code 0 is not enough: output on either stream fails too.
    EXPECT_EQ(run.out + run.err, "");
}
