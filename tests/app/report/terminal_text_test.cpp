// Process names on their way to a terminal: the bytes a terminal would act
// on become "?", one per byte, and well-formed UTF-8 letters stay.
#include <string>

#include <gtest/gtest.h>

#include "app/report/terminal_text.h"

// Bytes a terminal would act on become "?", one per byte; well-formed
// UTF-8 letters stay.
TEST(TerminalSafeText, ReplacesControlsAndMalformedUtf8ByteForByte) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "nginx: worker-1.2", "nginx: worker-1.2"},
        {"7-bit escape and DEL", "\x1b[31m\x7f\x01", "?[31m??"},
        {"8-bit CSI",
         "a\x9b"
         "2Jb",
         "a?2Jb"},
        {"C1 controls in UTF-8", "\xc2\x9b\xc2\x80\xc2\x9f", "??????"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"letters", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "?????"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"cut at the end", "ab\xe2\x80", "ab??"},
        {"bad continuation", "\xe2\x28\xa1", "?(?"},
        {"lone continuation and invalid bytes", "\x80\xff\xfe", "???"},
        {"right-to-left override",
         "a\xe2\x80\xae"
         "gp.exe",
         "a???gp.exe"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "????????"},
        {"embeddings, overrides and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "????????????"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????????????"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a???b???"},
        // Their neighbours are letters and spaces a terminal only shows.
        {"joiners and spaces beside them",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(terminal_safe_text(row.in), row.out);
    }
}
