// The scroll thumb's rows as plain arithmetic: no server, no widget.
#include <gtest/gtest.h>

#include "widgets/widgets.h"

#include <vector>

namespace {

// The report view's track without a theme: 214 + 6 to 512 - 6, 286 px.
constexpr int track_top = 220;
constexpr int track_bottom = 506;

} // namespace

TEST(ScrollThumbSpan, FollowsTheShownPartOfTheLines) {
    struct Row {
        const char* name;
        int track_bottom;
        int lines;
        int rows;
        int first_line;
        int top;
        int length; // 0: no thumb (and top 0)
    };
    const std::vector<Row> rows = {
        {"fewer lines than rows", track_bottom, 6, 16, 0, 0, 0},
        {"exactly the rows", track_bottom, 16, 16, 0, 0, 0},
        {"first page", track_bottom, 23, 16, 0, 220, 199}, // 286 * 16 / 23 = 198.96
        {"middle", track_bottom, 23, 16, 3, 257, 199},     // 220 + (286 - 199) * 3 / 7
        {"last page", track_bottom, 23, 16, 7, 307, 199},  // ends at the track's bottom
        {"first_line past the end", track_bottom, 23, 16, 12, 307, 199},
        {"one line more than rows", track_bottom, 17, 16, 0, 220, 269},
        {"one line more, scrolled", track_bottom, 17, 16, 1, 237, 269},
        {"huge text: the minimum length", track_bottom, 100000, 16, 0, 220, 8},
        {"huge text at its end", track_bottom, 100000, 16, 99984, 498, 8},
        {"track shorter than the minimum", track_top + 5, 100, 1, 0, 220, 5},
        {"no track", track_top, 100, 1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThumbSpan span =
            scroll_thumb_span(track_top, row.track_bottom, row.lines, row.rows, row.first_line);
        EXPECT_EQ(span.top, row.top);
        EXPECT_EQ(span.length, row.length);
    }
}

// Rounding never lets the thumb leave the track or step back while scrolling
// down, and the last page puts it exactly on the track's bottom.
TEST(ScrollThumbSpan, StaysOnTheTrackWhileScrolling) {
    for (int lines : {17, 23, 31, 100, 1001}) {
        SCOPED_TRACE(lines);
        const int rows = 16;
        int previous = track_top;
        for (int first = 0; first <= lines - rows; ++first) {
            ThumbSpan span = scroll_thumb_span(track_top, track_bottom, lines, rows, first);
            ASSERT_GE(span.top, previous);
            ASSERT_LE(span.top + span.length, track_bottom);
            previous = span.top;
        }
        ThumbSpan last = scroll_thumb_span(track_top, track_bottom, lines, rows, lines - rows);
        EXPECT_EQ(last.top + last.length, track_bottom);
    }
}
