// CRC-32 (PNG chunks) and Adler-32 (the zlib stream) at memory speed. A
// screenshot runs both over every pixel byte. Where the processor has
// carry-less multiply, the CRC folds 64 bytes per step into four 128-bit
// lanes (128 bytes into four 256-bit lanes where that multiply is 256 bits
// wide) and leaves only the last 16 bytes to the byte table; with AVX2 the
// Adler sums take 32 bytes per step. Elsewhere the CRC reads sixteen bytes
// per step through sixteen tables (slicing-by-16), and the Adler sums take
// 16 bytes at a time. Every form defers the Adler modulo to once per 5552
// bytes at most, the longest run that cannot overflow 32 bits, and all give
// exactly the values of the bit-by-bit definitions.
#include <array>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FDC_X86_CHECKSUMS 1
#endif

#include "shell/png.h"
#include "shell/png_probes.h"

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

std::uint32_t crc32_update_portable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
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
std::uint32_t adler32_update_portable(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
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

#ifdef FDC_X86_CHECKSUMS
namespace {

// Fold constants: bit-reflected x^n mod P shifted left by one, for n = the
// fold distance + 32 (low half) and - 32 (high half): 1024 bits across
// four 256-bit lanes, 512 bits across four 128-bit lanes, 128 bits within one.
constexpr long long crc_fold8_low = 0x1e88ef372;  // x^1056
constexpr long long crc_fold8_high = 0x14a7fe880; // x^992
constexpr long long crc_fold4_low = 0x154442bd4;  // x^544
constexpr long long crc_fold4_high = 0x1c6e41596; // x^480
constexpr long long crc_fold1_low = 0x1751997d0;  // x^160
constexpr long long crc_fold1_high = 0xccaa009e;  // x^96
constexpr std::size_t crc_fold_min = 64;

// Four consecutive 16-byte lanes, each folded 64 bytes forward per step.
struct CrcLanes {
    __m128i lane[4];
};

__m128i load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse2"))) __m128i crc_fold(__m128i lane, __m128i constants,
                                                        __m128i next) {
    __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("vpclmulqdq,avx2,pclmul"))) __m256i
crc_fold_wide(__m256i lane, __m256i constants, const std::uint8_t* next) {
    __m256i low = _mm256_clmulepi64_epi128(lane, constants, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(lane, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next)));
}

// Where 256-bit carry-less multiply exists, the lanes and the next 64 bytes
// become four 32-byte lanes folded 128 bytes per step, then are folded back
// to four 16-byte lanes. Needs n >= 64.
__attribute__((target("vpclmulqdq,avx2,pclmul"))) void
crc_fold_wide_steps(CrcLanes& lanes, const std::uint8_t*& p, std::size_t& n) {
    __m256i wide[4] = {
        _mm256_set_m128i(lanes.lane[1], lanes.lane[0]),
        _mm256_set_m128i(lanes.lane[3], lanes.lane[2]),
        _mm256_set_m128i(load16(p + 16), load16(p)),
        _mm256_set_m128i(load16(p + 48), load16(p + 32)),
    };
    p += 64;
    n -= 64;
    const __m256i fold8 =
        _mm256_set_epi64x(crc_fold8_high, crc_fold8_low, crc_fold8_high, crc_fold8_low);
    for (; n >= 128; p += 128, n -= 128)
        for (std::size_t i = 0; i < 4; ++i) wide[i] = crc_fold_wide(wide[i], fold8, p + 32 * i);
    const __m128i fold4 = _mm_set_epi64x(crc_fold4_high, crc_fold4_low);
    for (std::size_t i = 0; i < 2; ++i) {
        __m128i near_low = _mm256_castsi256_si128(wide[i]);
        __m128i near_high = _mm256_extracti128_si256(wide[i], 1);
        lanes.lane[2 * i] = crc_fold(near_low, fold4, _mm256_castsi256_si128(wide[i + 2]));
        lanes.lane[2 * i + 1] =
            crc_fold(near_high, fold4, _mm256_extracti128_si256(wide[i + 2], 1));
    }
}

bool has_wide_clmul();

// The 16 bytes left after folding are congruent to everything folded so
// far, so the byte table finishes them from a zero state, then the tail.
__attribute__((target("pclmul,sse2"))) std::uint32_t
crc32_folded(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    CrcLanes lanes = {{_mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(~crc))), load16(p + 16),
                       load16(p + 32), load16(p + 48)}};
    p += 64;
    n -= 64;
    if (n >= 64 && has_wide_clmul()) crc_fold_wide_steps(lanes, p, n);
    const __m128i fold4 = _mm_set_epi64x(crc_fold4_high, crc_fold4_low);
    for (; n >= 64; p += 64, n -= 64)
        for (std::size_t i = 0; i < 4; ++i)
            lanes.lane[i] = crc_fold(lanes.lane[i], fold4, load16(p + 16 * i));
    const __m128i fold1 = _mm_set_epi64x(crc_fold1_high, crc_fold1_low);
    __m128i folded = lanes.lane[0];
    for (int i = 1; i < 4; ++i) folded = crc_fold(folded, fold1, lanes.lane[i]);
    for (; n >= 16; p += 16, n -= 16) folded = crc_fold(folded, fold1, load16(p));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), folded);
    std::uint32_t c = crc32_update_portable(0xFFFFFFFF, rest); // a zero register
    return crc32_update_portable(c, {p, n});
}

constexpr std::size_t adler_wide_step = 32;
constexpr std::size_t adler_wide_run = adler_run / adler_wide_step * adler_wide_step;

__attribute__((target("avx2"))) std::uint32_t sum_lanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return std::uint32_t(_mm_cvtsi128_si32(x));
}

// Per 32-byte step: s1 gains the byte sum, s2 gains 32 times the old s1
// (gathered in `before`, multiplied once per run) plus each byte weighted
// 32 down to 1. Lane values stay far below 2^31 within a run.
__attribute__((target("avx2"))) std::uint32_t adler32_wide(std::uint32_t adler,
                                                           std::span<const std::uint8_t> bytes) {
    std::uint64_t s1 = adler & 0xFFFF;
    std::uint64_t s2 = adler >> 16;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= adler_wide_step) {
        std::size_t run =
            n < adler_wide_run ? n / adler_wide_step * adler_wide_step : adler_wide_run;
        n -= run;
        __m256i sums = zero, before = zero, weighted = zero;
        for (const std::uint8_t* end = p + run; p < end; p += adler_wide_step) {
            __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            before = _mm256_add_epi32(before, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(chunk, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(chunk, weights), ones));
        }
        s2 += run * s1 + adler_wide_step * std::uint64_t(sum_lanes(before)) + sum_lanes(weighted);
        s1 += sum_lanes(sums);
        s1 %= adler_base;
        s2 %= adler_base;
    }
    return adler32_update_portable(std::uint32_t(s2 << 16 | s1), {p, n});
}

struct ChecksumForms {
    bool folded_crc = false;
    bool wide_crc = false;
    bool wide_adler = false;
};

ChecksumForms detect_checksum_forms() {
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2") != 0;
    bool clmul = __builtin_cpu_supports("pclmul") != 0;
    return {clmul, clmul && avx2 && __builtin_cpu_supports("vpclmulqdq") != 0, avx2};
}

const ChecksumForms& checksum_forms() {
    static const ChecksumForms forms = detect_checksum_forms();
    return forms;
}

bool has_wide_clmul() {
    return checksum_forms().wide_crc;
}

} // namespace
#endif

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#ifdef FDC_X86_CHECKSUMS
    if (bytes.size() >= crc_fold_min && checksum_forms().folded_crc)
        return crc32_folded(crc, bytes);
#endif
    return crc32_update_portable(crc, bytes);
}

std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
#ifdef FDC_X86_CHECKSUMS
    if (bytes.size() >= adler_wide_step && checksum_forms().wide_adler)
        return adler32_wide(adler, bytes);
#endif
    return adler32_update_portable(adler, bytes);
}
