// Only well-formed UTF-8 is a character a terminal should be asked to
// interpret; every other byte above 0x7f is shown as "?".
#include "app/report/terminal_text.h"

#include <cstddef>

#include "shell/text_bytes.h"
#include "shell/utf8.h"

namespace {

// The code point of a well-formed sequence of 2 to 4 bytes.
char32_t code_point(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    char32_t point = lead & (0x7fU >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3fU);
    return point;
}

// Characters a terminal acts on, or that make a line show something other
// than its bytes: the C1 controls, the bidirectional marks, embeddings,
// overrides and isolates, and the line and paragraph separators.
bool is_hidden_control(char32_t point) {
    return (point >= 0x80 && point <= 0x9f) || point == 0x61c || point == 0x200e ||
           point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::string terminal_safe_text(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            safe += is_control_byte(byte) ? '?' : static_cast<char>(byte);
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            safe += '?';
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        if (is_hidden_control(code_point(sequence)))
            safe.append(length, '?');
        else
            safe += sequence;
        at += length;
    }
    return safe;
}
