// Only well-formed UTF-8 is a character a terminal should be asked to
// interpret; every other byte above 0x7f is shown as "?".
#include "app/terminal_text.h"

#include <cstddef>

#include "shell/text_bytes.h"
#include "shell/utf8.h"

namespace {

// U+0080-U+009F are the two-byte sequences c2 80 to c2 9f.
bool is_c1_control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xc2 &&
           static_cast<unsigned char>(sequence[1]) <= 0x9f;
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
        if (is_c1_control(sequence))
            safe.append(length, '?');
        else
            safe += sequence;
        at += length;
    }
    return safe;
}
