// The directories above a file that is about to be created (a log, a
// screenshot), made on the way.
#pragma once

#include <string>

// Creates every directory named before the last '/' of path, ignoring failures.
void create_parent_directories(const std::string& path);
