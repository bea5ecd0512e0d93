/*
 * Recognises the note about unreadable processes by its full wording, singular or plural, and cuts
 * such lines out of captured text.
 */
#include "tests/support/census_note.h"

#include <regex>

bool is_unreadable_note(const std::string& line) {
    static const std::regex note("fdcensus: (1 process could not be read \\(permission denied\\); "
                                 "its|[0-9]+ processes could not be read \\(permission denied\\); "
                                 "their) sockets are not counted");
    return std::regex_match(line, note);
}

std::string without_unreadable_note(const std::string& err) {
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        // The end lies past the newline, so a kept line takes its newline along and an unfinished
        // last line stays unfinished.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(start, end - start);
        const std::string text = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (!is_unreadable_note(text)) kept += line;
        start = end;
    }
    return kept;
}
