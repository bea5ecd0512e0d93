// Text from other users' processes on its way to a terminal. A process name
// is whatever its owner chose, so it may carry bytes a terminal acts on: the
// 7-bit controls, DEL, the 8-bit CSI 0x9b, or that same C1 control written in
// UTF-8 ("\xc2\x9b"). The table shows such bytes as "?" and keeps the rest.
#pragma once

#include <string>
#include <string_view>

// text with every control byte (0-31, 127), every byte that is not part of
// a well-formed UTF-8 sequence, and each byte of a UTF-8 sequence encoding a
// C1 control (U+0080-U+009F) replaced by "?": one "?" per byte, so a column
// keeps its width. Well-formed UTF-8 letters stay as they are.
std::string terminal_safe_text(std::string_view text);
