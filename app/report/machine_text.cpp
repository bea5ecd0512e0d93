/*
 * Turns raw text into the inside of a JSON string or a Prometheus label value. One shared walk
 * splits the input into ASCII bytes, well-formed multi-byte sequences and broken bytes, and
 * settles the last two itself. ASCII goes to the lambda passed by the public function, so the
 * formats differ just in that lambda.
 */
#include "app/report/machine_text.h"

#include <cstddef>
#include <cstdio>

#include "shell/utf8.h"

namespace {

constexpr std::string_view replacement_character = "\xef\xbf\xbd"; // U+FFFD

// Calls escape_ascii(out, byte) for every ASCII byte, copies well-formed
// multi-byte sequences and puts U+FFFD for every other byte.
template <typename EscapeAscii>
void append_valid_utf8(std::string& out, std::string_view text, EscapeAscii&& escape_ascii) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            escape_ascii(out, byte);
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            // Stepping on by one byte lets the walk resume right after the broken one, so a quote
            // behind a stray lead byte still reaches the escaper.
            out += replacement_character;
            ++at;
            continue;
        }
        out += text.substr(at, length);
        at += length;
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_valid_utf8(out, text, [](std::string& to, unsigned char byte) {
        if (byte == '"' || byte == '\\') {
            to += '\\';
            to += static_cast<char>(byte);
        } else if (byte < 32 || byte == 127) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte); // 6 bytes, always fits
            to += escape;
        } else {
            to += static_cast<char>(byte);
        }
    });
    out += '"';
}

void append_prometheus_label_value(std::string& out, std::string_view text) {
    append_valid_utf8(out, text, [](std::string& to, unsigned char byte) {
        if (byte == '\\' || byte == '"') {
            to += '\\';
            to += static_cast<char>(byte);
        } else if (byte == '\n') {
            // A raw newline would end the sample's line in the middle of its label.
            to += "\\n";
        } else {
            to += static_cast<char>(byte);
        }
    });
}
