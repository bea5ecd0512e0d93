// Decimal integers in user input, read the way atoi and scanf's "%d" read
// them (leading white space, an optional sign, the digits that follow) but
// without their undefined behaviour on overflow: a value beyond the int
// range saturates at its bound, and the caller's own range check decides.
#pragma once

// Reads one number at p. False, with p and value unchanged, when no digit
// follows the white space and sign; else p is left after the last digit.
bool scan_int_saturating(const char*& p, int& value);

// atoi's result for text within the int range, INT_MIN or INT_MAX beyond
// it, 0 without digits.
int to_int_saturating(const char* text);
