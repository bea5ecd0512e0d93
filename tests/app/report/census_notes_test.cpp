// What a census says of itself on standard error.
#include <cerrno>

#include <gtest/gtest.h>

#include "app/report/census_notes.h"

// Zero processes give an empty string instead of a note. 1 and 3 pin both wordings, since the noun
// and the "its" or "their" after it change together.
TEST(CensusUnreadable, TheNoteNamesEachCountInItsOwnWords) {
    EXPECT_EQ(unreadable_note(0), "");
    EXPECT_EQ(unreadable_note(1), "fdcensus: 1 process could not be read (permission denied); its "
                                  "sockets are not counted");
    EXPECT_EQ(unreadable_note(3), "fdcensus: 3 processes could not be read (permission denied); "
                                  "their sockets are not counted");
}

TEST(CensusStatesUnread, TheNoteNamesTheProcessesAndTheSystemsReason) {
    // The reason in brackets is the system's English text for the errno passed in, so another
    // errno gives another reason.
    EXPECT_EQ(tcp_states_unread_note(1, EPERM),
              "fdcensus: TCP states of 1 process could not be read (Operation not permitted); "
              "counted as OTHER-TCP");
    EXPECT_EQ(tcp_states_unread_note(4, ENOENT),
              "fdcensus: TCP states of 4 processes could not be read (No such file or directory); "
              "counted as OTHER-TCP");
    // The two counts differ (2 and 3), so swapped lines would show: unreadable processes come
    // first, unread states second.
    CensusResult result;
    result.unreadable = 2;
    result.states = true;
    result.states_unread = 3;
    result.states_error = EPERM;
    std::vector<std::string> lines;
    append_census_notes(result, lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], unreadable_note(2));
    EXPECT_EQ(lines[1], tcp_states_unread_note(3, EPERM));
}
