// Text from other users' processes on its way to a terminal. A process name
// is whatever its owner chose, so it may carry bytes a terminal acts on: the
// 7-bit controls, DEL, the 8-bit CSI 0x9b, that same C1 control written in
// UTF-8 ("\xc2\x9b"), or a character that reorders or breaks the line it is
// in (a bidirectional override, a line separator) so that a row can pass
// for another. The table shows such bytes as "?" and keeps the rest.
#pragma once

#include <string>
#include <string_view>

// text with every control byte (0-31, 127), every byte that is not part of
// a well-formed UTF-8 sequence, and each byte of a UTF-8 sequence encoding a
// C1 control (U+0080-U+009F), a bidirectional control (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) or a line or paragraph separator
// (U+2028, U+2029) replaced by "?": one "?" per byte, so a column keeps its
// width. Well-formed UTF-8 letters stay as they are.
std::string terminal_safe_text(std::string_view text);
