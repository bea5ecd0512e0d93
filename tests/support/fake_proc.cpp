/*
 * Builds process directories that look like /proc entries, and picks rows and fields out of a
 * printed table. The word helpers extend a command line so that a row limit does not hide rows a
 * test looks for.
 */
#include "tests/support/fake_proc.h"

#include <utility>

#include <filesystem>
#include <sstream>

#include "tests/support/run.h"

namespace fs = std::filesystem;

void add_fake_process(const std::string& root, const std::string& pid_dir, const char* comm,
                      const std::vector<std::string>& links) {
    const fs::path dir = fs::path(root) / pid_dir;
    // The fd directory is made even when there are no links, giving a process with no open
    // descriptors.
    fs::create_directories(dir / "fd");
    // The link texts are stored as they are and need not name anything that exists, as with
    // socket:[1000].
    for (std::size_t i = 0; i < links.size(); ++i)
        fs::create_symlink(links[i], dir / "fd" / std::to_string(i));
    if (comm != nullptr) write_file((dir / "comm").string(), comm);
}

std::vector<std::string> fake_sockets(int count) {
    std::vector<std::string> links;
    for (int i = 0; i < count; ++i) links.push_back("socket:[" + std::to_string(1000 + i) + "]");
    return links;
}

std::string census_row_of(const std::vector<std::string>& lines, int pid) {
    // The blank after the number keeps pid 12 from matching the row of pid 123.
    const std::string prefix = std::to_string(pid) + " ";
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return {};
}

std::vector<std::string> line_fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

const std::vector<std::string> every_row = {"--top", "1000000"};

std::vector<std::string> words_with(std::vector<std::string> words,
                                    const std::vector<std::string>& more) {
    // words is the function's own copy, so the caller's list stays as it was.
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

std::vector<std::string> with_every_row(std::vector<std::string> words) {
    return words_with(std::move(words), every_row);
}
