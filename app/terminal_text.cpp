// Well-formed UTF-8 as the Unicode standard's table of byte ranges defines
// it: no overlong forms, no surrogates, nothing past U+10FFFF. Anything else
// is not a character a terminal should be asked to interpret.
#include "app/terminal_text.h"
#include "shell/text_bytes.h"

#include <cstddef>

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The allowed range of the byte after a lead byte; the bytes after that are
// plain continuation bytes (0x80-0xbf).
struct LeadByte {
    std::size_t length = 0; // bytes in the sequence, 0 when not a lead byte
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xbf;
};

LeadByte lead_byte(unsigned char byte) {
    if (in(byte, 0xc2, 0xdf)) return {2};
    if (byte == 0xe0) return {3, 0xa0, 0xbf};
    if (byte == 0xed) return {3, 0x80, 0x9f};
    if (in(byte, 0xe1, 0xef)) return {3};
    if (byte == 0xf0) return {4, 0x90, 0xbf};
    if (in(byte, 0xf1, 0xf3)) return {4};
    if (byte == 0xf4) return {4, 0x80, 0x8f};
    return {};
}

// Length of the well-formed sequence at text[at], 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const LeadByte lead = lead_byte(static_cast<unsigned char>(text[at]));
    if (lead.length == 0 || at + lead.length > text.size()) return 0;
    if (!in(static_cast<unsigned char>(text[at + 1]), lead.second_low, lead.second_high)) return 0;
    for (std::size_t i = 2; i < lead.length; ++i)
        if (!in(static_cast<unsigned char>(text[at + i]), 0x80, 0xbf)) return 0;
    return lead.length;
}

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
        const std::size_t length = sequence_length(text, at);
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
