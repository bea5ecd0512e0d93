/*
 * Writes text to stderr by its length and flushes it; a line gains its newline first.
 */
#include "shell/diagnostics.h"

#include <cstdio>
#include <string>

void write_diagnostic(std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
}

void print_diagnostic(std::string_view line) {
    write_diagnostic(std::string(line) + "\n");
}
