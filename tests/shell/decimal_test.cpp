// Decimal integers in user input: atoi's reading, saturated at the int range.
#include <climits>

#include <gtest/gtest.h>

#include "shell/decimal.h"

TEST(CensusNumbers, SaturateBeyondIntRange) {
    struct Case {
        const char* text;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        {"abc", 0},          {"", 0},
        {"-", 0},            {"12x", 12},
        {"-1", -1},          {" \t+7", 7},
        {"2147483647", INT_MAX},   {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},  {"-2147483649", INT_MIN},
        {"000000000000000000042", 42}, {"99999999999999999999999", INT_MAX},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_int_saturating(c.text), c.value);
    }
}
