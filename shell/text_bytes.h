// Bytes of untrusted text (process names, a foreign file's first line) by
// what shows them: a terminal acts on control bytes, and the window's core
// fonts have glyphs for printable ASCII only. Each caller builds its own
// filter from these; the rules differ by where the text goes.
#pragma once

// 0-31 and 127: bytes a terminal may take as part of a control sequence.
constexpr bool is_control_byte(unsigned char byte) {
    return byte < 32 || byte == 127;
}

// 32-126: the bytes every core font draws.
constexpr bool is_printable_ascii(unsigned char byte) {
    return byte >= 32 && byte <= 126;
}
