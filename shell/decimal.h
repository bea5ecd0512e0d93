// Numbers in user input. Decimal integers are read the way atoi and scanf's
// "%d" read them (leading white space, an optional sign, the digits that
// follow) but without their undefined behaviour on overflow: a value beyond
// the int range saturates at its bound, and the caller's own range check
// decides. Seconds are one rule for every option that takes them.
#pragma once

#include <string>

// integers

// Reads one number at p. False, with p and value unchanged, when no digit
// follows the white space and sign; else p is left after the last digit.
bool scan_int_saturating(const char*& p, int& value);

// atoi's result for text within the int range, INT_MIN or INT_MAX beyond
// it, 0 without digits.
int to_int_saturating(const char* text);

// seconds

// Seconds written wholly as a floating-point number, as strtod reads it
// (leading white space, hexadecimal and "inf" included), greater than 0 and
// at most `largest`; never NaN. Each option keeps its own largest: the
// common --interval takes "inf", the console's stops at 1e308, a watch at
// the largest finite value. False, with seconds unchanged, otherwise.
bool parse_seconds(const std::string& text, double largest, double& seconds);
