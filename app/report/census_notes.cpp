/*
 * Each builder returns its note as a string and prints nothing; append_census_notes picks, from a
 * census's counts and flags, which of the first three reach the error lines. The last four put a
 * fixed prefix before the caller's text.
 */
#include "app/report/census_notes.h"

#include <cstring>

#include "app/report/string_printf.h"
#include "app/scan/descriptor_limit.h"

std::string unreadable_note(int processes) {
    // An empty string would still be appended as a blank line, so append_census_notes tests the
    // count first.
    if (processes <= 0) return {};
    if (processes == 1)
        return "fdcensus: 1 process could not be read (permission denied); its sockets are not "
               "counted";
    return string_printf("fdcensus: %d processes could not be read (permission denied); their "
                         "sockets are not counted",
                         processes);
}

std::string descriptor_shortage_note(int limit) {
    return string_printf("fdcensus: out of file descriptors (limit %d); the census is incomplete",
                         limit);
}

std::string tcp_states_unread_note(int processes, int error) {
    // A later strerror call may overwrite this text, so it is formatted into the returned string
    // at once.
    const char* reason = std::strerror(error);
    if (processes == 1)
        return string_printf(
            "fdcensus: TCP states of 1 process could not be read (%s); counted as OTHER-TCP",
            reason);
    return string_printf(
        "fdcensus: TCP states of %d processes could not be read (%s); counted as OTHER-TCP",
        processes, reason);
}

void append_census_notes(const CensusResult& result, std::vector<std::string>& err_lines,
                         int already_said) {
    // The default -1 equals no positive count and so silences nothing; with 3 already said, 3
    // stays quiet and 4 is reported.
    if (result.unreadable > 0 && result.unreadable != already_said)
        err_lines.push_back(unreadable_note(result.unreadable));
    // Unlike the count above, this is repeated on every call that finds the flag set.
    if (result.out_of_descriptors)
        err_lines.push_back(descriptor_shortage_note(descriptor_limit()));
    if (result.states && result.states_unread > 0)
        err_lines.push_back(tcp_states_unread_note(result.states_unread, result.states_error));
}

std::string scan_note(const std::string& said) {
    return "fdcensus: scan: " + said;
}

std::string kernel_scan_unavailable_note(const std::string& reason) {
    return "fdcensus: kernel scan unavailable: " + reason;
}

// hooks must not be null, since it is appended to a std::string.
std::string catch_hooks_note(const char* hooks) {
    return std::string("fdcensus: catch: ") + hooks;
}

std::string catch_unavailable_note(const std::string& reason) {
    return "fdcensus: cannot catch failures: " + reason;
}
