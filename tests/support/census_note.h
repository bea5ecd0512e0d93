// The note a census adds to standard error when some process's descriptors
// were refused. Whether it comes depends on the host (even root may be
// refused the links of pid 1 or of a process in another user namespace), so
// tests that check a real census's standard error byte for byte take it out
// first.
#pragma once

#include <string>

// "fdcensus: N process(es) could not be read (permission denied); ..."
bool is_unreadable_note(const std::string& line);
// err without its note lines; every other byte stays.
std::string without_unreadable_note(const std::string& err);
