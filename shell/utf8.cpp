#include "shell/utf8.h"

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

} // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const LeadByte lead = lead_byte(static_cast<unsigned char>(text[at]));
    if (lead.length == 0 || at + lead.length > text.size()) return 0;
    if (!in(static_cast<unsigned char>(text[at + 1]), lead.second_low, lead.second_high)) return 0;
    for (std::size_t i = 2; i < lead.length; ++i)
        if (!in(static_cast<unsigned char>(text[at + i]), 0x80, 0xbf)) return 0;
    return lead.length;
}
