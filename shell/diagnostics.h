// Diagnostics on standard error, flushed at once. A diagnostic that cannot
// be written has nowhere else to go, so the results of its writes are
// dropped here, in one place; output that matters (the report, help texts,
// log rows) is written and checked elsewhere. Keeping standard output ahead
// of standard error is the caller's business.
#pragma once

#include <string_view>

// Writes text as it is to standard error and flushes it.
void write_diagnostic(std::string_view text);
// Writes line and "\n".
void print_diagnostic(std::string_view line);
