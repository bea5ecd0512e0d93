// The main window's text utilities: what the report view and the labels may
// show, and what the entries hand to the census.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/main_window_probes.h"

namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(SanitizeText, KeepsTabNewlineAndPrintableAsciiOnly) {
    const std::vector<Case> cases = {
        {"plain text ~", "plain text ~"},
        {"a\tb\nc", "a\tb\nc"},
        {"cr\r\n", "cr?\n"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\x1b[1m\x7f", "?[1m?"},
        {"dash \xe2\x80\x94 OK", "dash ??? OK"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sanitize_text(c.input), c.expected);
    }
}

TEST(TrimBlanks, DropsOuterBlanksAndKeepsInnerOnes) {
    const std::vector<Case> cases = {
        {" 5 ", "5"},
        {"\t\r\n 12 34\n", "12 34"},
        {" \t\r\n", ""},
        {"", ""},
        {"--help", "--help"},
        // only space, TAB, CR and LF are blanks
        {"\v5\f", "\v5\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_blanks(c.input), c.expected);
    }
}

} // namespace
