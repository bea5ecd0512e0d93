// Report lines checked against the expected ones, line by line, so that a
// failure names the line that differs rather than dumping two whole lists.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

inline void expect_lines(const std::vector<std::string>& got,
                         const std::vector<std::string>& want) {
    ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
}
