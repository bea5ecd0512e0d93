// CRC-32 (PNG chunks) and Adler-32 (the zlib stream) at memory speed. A
// screenshot runs both over every pixel byte, so the CRC reads sixteen bytes
// per step through sixteen tables (slicing-by-16), and the Adler sums take
// their modulo only once per 5552 bytes, the longest run that cannot overflow
// 32 bits. Both give exactly the values of the bit-by-bit definitions.
#include <array>

#include "shell/shell.h"

namespace {

constexpr std::size_t crc_slice = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, crc_slice>;

// tables[0] is the classic byte table; tables[k][n] is the CRC of byte n
// followed by k zero bytes, which lets one lookup per input byte replace the
// byte-serial chain.
constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < crc_slice; ++k)
        for (std::uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The four lookups for one 32-bit word that ends `last` bytes before the end
// of the 16-byte slice.
std::uint32_t crc_word(std::uint32_t word, std::size_t last) {
    const CrcTables& t = crc_tables;
    return t[last + 3][word & 0xFF] ^ t[last + 2][(word >> 8) & 0xFF] ^
           t[last + 1][(word >> 16) & 0xFF] ^ t[last][word >> 24];
}

constexpr std::uint32_t adler_base = 65521;
constexpr std::size_t adler_run = 5552;
constexpr std::uint32_t adler_step = 16;
static_assert(adler_run % adler_step == 0);

} // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t c = ~crc;
    for (; n >= crc_slice; p += crc_slice, n -= crc_slice)
        c = crc_word(load_le32(p) ^ c, 12) ^ crc_word(load_le32(p + 4), 8) ^
            crc_word(load_le32(p + 8), 4) ^ crc_word(load_le32(p + 12), 0);
    for (; n > 0; ++p, --n) c = (c >> 8) ^ crc_tables[0][(c ^ *p) & 0xFF];
    return ~c;
}

// Over a step of 16 bytes, s1 gains their sum and s2 gains 16 times the old
// s1 plus each byte weighted by how many sums it enters; the intermediate
// values never exceed the byte-serial ones, so the overflow bound holds.
std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    std::uint32_t s1 = adler & 0xFFFF;
    std::uint32_t s2 = adler >> 16;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        std::size_t run = n < adler_run ? n : adler_run;
        n -= run;
        for (; run >= adler_step; run -= adler_step, p += adler_step) {
            std::uint32_t sum = 0;
            std::uint32_t weighted = 0;
            for (std::uint32_t i = 0; i < adler_step; ++i) {
                sum += p[i];
                weighted += (adler_step - i) * p[i];
            }
            s2 += adler_step * s1 + weighted;
            s1 += sum;
        }
        for (; run > 0; --run, ++p) {
            s1 += *p;
            s2 += s1;
        }
        s1 %= adler_base;
        s2 %= adler_base;
    }
    return s2 << 16 | s1;
}
