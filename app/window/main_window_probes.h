// For tests: how the main window cleans the texts it shows and the fields
// it reads, declared apart from app/window/main_window.h (the pattern of
// draw/compose_timers.h).
#pragma once

#include <string>
#include <string_view>

// Keeps TAB, line feed and printable ASCII; every other byte becomes "?".
std::string sanitize_text(std::string_view text);
// Drops leading and trailing space, TAB, carriage return and line feed.
std::string trim_blanks(std::string_view text);
