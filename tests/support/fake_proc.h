// Fake /proc trees for census tests (real directories, files and symlinks
// in a temp dir), and reading a census table's rows back.
#pragma once

#include <string>
#include <vector>

// One process directory under root: descriptor links under fd/ (named 0,
// 1, ...), and comm unless it is null.
void add_fake_process(const std::string& root, const std::string& pid_dir, const char* comm,
                      const std::vector<std::string>& links);
// count link texts "socket:[1000]", "socket:[1001]", ...
std::vector<std::string> fake_sockets(int count);

// census words

// "--top 1000000": every row of the census is shown.
extern const std::vector<std::string> every_row;
// words with more after them.
std::vector<std::string> words_with(std::vector<std::string> words,
                                    const std::vector<std::string>& more);
// words with every_row after them.
std::vector<std::string> with_every_row(std::vector<std::string> words);

// reading a table back

// The table line of pid among lines, or empty.
std::string census_row_of(const std::vector<std::string>& lines, int pid);
// A table line split at blanks.
std::vector<std::string> line_fields(const std::string& line);
