// Running code as process 1 of a new pid namespace, and as the nobody user:
// the two places where what a process may see or do is narrower than the
// test's own.
#pragma once

#include <functional>
#include <string>

// Runs body(out) as process 1 of a new pid namespace, holding no descriptor
// but 0 to 2 and its output pipe; returns the body's code, or 100 and up
// when it did not run, with out in text.
int run_as_first_process(const std::function<int(std::string& out)>& body, std::string& text);

// Gives up root for nobody's uid and gid (65534), supplementary groups
// included; false when the process stays what it was.
bool become_nobody();
