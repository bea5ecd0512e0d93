// printf-style formatting into a string: every formatted report line and
// message of the census is built with it.
#pragma once

#include <string>

// Formats into an 8192-byte buffer; longer output is cut at 8191 bytes.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "1 socket", "3 sockets": count and the noun that goes with it.
std::string counted(long long count, const char* one, const char* many);
