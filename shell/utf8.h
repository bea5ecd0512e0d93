// Well-formed UTF-8 as the Unicode standard's table of byte ranges defines
// it: no overlong forms, no surrogates, nothing past U+10FFFF. Every filter
// for untrusted text asks this one question before it keeps a byte above
// 0x7f.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the well-formed sequence starting at text[at] (2 to 4), 0 when
// the byte there starts none: not a lead byte, a bad continuation, or cut
// off by the end of text. ASCII bytes are not sequences here and give 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
