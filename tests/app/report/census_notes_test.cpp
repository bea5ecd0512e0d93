// What a census says of itself on standard error.
#include <gtest/gtest.h>

#include "app/report/census_notes.h"

TEST(CensusUnreadable, TheNoteNamesEachCountInItsOwnWords) {
    EXPECT_EQ(unreadable_note(0), "");
    EXPECT_EQ(unreadable_note(1), "fdcensus: 1 process could not be read (permission denied); its "
                                  "sockets are not counted");
    EXPECT_EQ(unreadable_note(3), "fdcensus: 3 processes could not be read (permission denied); "
                                  "their sockets are not counted");
}
