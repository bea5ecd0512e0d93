// A process name, whatever bytes its owner chose, on its way into each kind
// of output: a JSON string, a Prometheus label value and a terminal's table
// row. Whatever comes in, what goes out is always valid for its reader, and
// a name that was already well-formed UTF-8 reads back exactly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/report/machine_text.h"
#include "app/report/terminal_text.h"
#include "fuzz/fuzz_support.h"

namespace {

// Well-formed UTF-8, checked here from the standard's table of byte ranges
// rather than by the product's own reader: the code point of the sequence
// at text[at] and its length, or length 0 for a byte that starts none.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return {};
    }
    if (byte(1) < low || byte(1) > high) return {};
    char32_t value = lead & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xbf)) return {};
        value = (value << 6) | (byte(i) & 0x3fu);
    }
    return {value, length};
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = decode_at(text, at);
        if (point.length == 0) return false;
        at += point.length;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string a JSON decoder reads from a string literal, quotes included;
// false for anything a decoder refuses.
bool decode_json_string(std::string_view literal, std::string& decoded) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
    decoded.clear();
    for (std::size_t at = 1; at + 1 < literal.size(); ++at) {
        const auto c = static_cast<unsigned char>(literal[at]);
        if (c == '"' || c < 0x20) return false;
        if (c != '\\') {
            decoded += static_cast<char>(c);
            continue;
        }
        if (++at + 1 >= literal.size()) return false;
        const char escape = literal[at];
        if (escape == '"' || escape == '\\' || escape == '/') {
            decoded += escape;
        } else if (escape == 'u') {
            if (at + 4 >= literal.size() - 1) return false;
            int value = 0;
            for (int i = 1; i <= 4; ++i) {
                const int digit = hex_digit(literal[at + i]);
                if (digit < 0) return false;
                value = value * 16 + digit;
            }
            if (value >= 0x80) return false; // the escapes only ever write ASCII controls
            decoded += static_cast<char>(value);
            at += 4;
        } else {
            return false;
        }
    }
    return valid_utf8(decoded);
}

void check_json(std::string_view name) {
    std::string literal;
    append_json_string(literal, name);
    std::string decoded;
    FUZZ_REQUIRE(decode_json_string(literal, decoded));
    FUZZ_REQUIRE(!valid_utf8(name) || decoded == name);
}

// Inside a label value's quotes: only \\, \" and \n escapes, no raw quote or
// newline, valid UTF-8 once read.
void check_prometheus(std::string_view name) {
    std::string value;
    append_prometheus_label_value(value, name);
    std::string read;
    for (std::size_t at = 0; at < value.size(); ++at) {
        FUZZ_REQUIRE(value[at] != '"' && value[at] != '\n');
        if (value[at] != '\\') {
            read += value[at];
            continue;
        }
        FUZZ_REQUIRE(at + 1 < value.size());
        const char escape = value[++at];
        FUZZ_REQUIRE(escape == '\\' || escape == '"' || escape == 'n');
        read += escape == 'n' ? '\n' : escape;
    }
    FUZZ_REQUIRE(valid_utf8(read));
    FUZZ_REQUIRE(!valid_utf8(name) || read == name);
}

// Characters a terminal acts on, or that make a row show something other
// than its bytes.
bool hidden_from_a_terminal(char32_t point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x61c || point == 0x200e ||
           point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

// One byte out for each byte in, "?" wherever it differs, and nothing left
// that a terminal would act on.
void check_terminal(std::string_view name) {
    const std::string safe = terminal_safe_text(name);
    FUZZ_REQUIRE(safe.size() == name.size());
    for (std::size_t i = 0; i < safe.size(); ++i)
        FUZZ_REQUIRE(safe[i] == name[i] || safe[i] == '?');
    FUZZ_REQUIRE(valid_utf8(safe));
    for (std::size_t at = 0; at < safe.size();) {
        const CodePoint point = decode_at(safe, at);
        FUZZ_REQUIRE(!hidden_from_a_terminal(point.value));
        at += point.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    check_json(name);
    check_prometheus(name);
    check_terminal(name);
    return 0;
}
