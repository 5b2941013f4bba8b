// The checksum of map containers' directories (CRC-32 of polynomial 0x04C11DB7, most significant
// bit first): sixteen bytes a step through tables, long runs by carry-less multiplication where
// the processor has it.

#include "MDB/mdb.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t kCrcPoly = 0x04C11DB7;

// Sixteen bytes a step: table k holds the effect of a byte followed by k zero bytes.
std::uint32_t crc_by_tables(std::uint32_t crc, const std::uint8_t *bytes, std::size_t length) {
    static const auto table = [] {
        std::array<std::array<std::uint32_t, 256>, 16> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ kCrcPoly : c << 1;
            t[0][i] = c;
        }
        for (std::size_t k = 1; k < t.size(); ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        return t;
    }();
    auto be32 = [](const std::uint8_t *p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    };
    // The four bytes of a word, the first of them followed by `after` + 3 more bytes.
    auto word = [](std::uint32_t w, std::size_t after) {
        return table[after + 3][w >> 24] ^ table[after + 2][(w >> 16) & 0xFF] ^
               table[after + 1][(w >> 8) & 0xFF] ^ table[after][w & 0xFF];
    };
    for (; length >= 16; length -= 16, bytes += 16)
        crc = word(crc ^ be32(bytes), 12) ^ word(be32(bytes + 4), 8) ^ word(be32(bytes + 8), 4) ^
              word(be32(bytes + 12), 0);
    for (; length; --length, ++bytes)
        crc = (crc << 8) ^ table[0][((crc >> 24) ^ *bytes) & 0xFF];
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MDB_CRC_FOLD 1
#define MDB_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// x^n modulo the polynomial.
constexpr std::uint64_t x_pow_mod(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i)
        r = (r & 0x80000000u) ? (r << 1) ^ kCrcPoly : r << 1;
    return r;
}

// The byte order reversed: the first byte becomes the highest.
MDB_FOLD_TARGET __m128i fold_load_order() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

MDB_FOLD_TARGET __m128i fold_load(const std::uint8_t *p) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                            fold_load_order());
}

MDB_FOLD_TARGET __m128i fold_carry(__m128i r, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x11), _mm_clmulepi64_si128(r, k, 0x00));
}

// Long runs with carry-less multiplication. The bytes are taken sixteen at a time as 128-bit
// numbers, first byte highest, so that each is a polynomial of the message. A 128-bit remainder
// carried `d` bits further on is its high half times x^(d+64) plus its low half times x^d, both
// taken modulo the polynomial: products of under 96 bits, added to the bytes met there. Four
// remainders run side by side 512 bits apart and are joined at the end; the last remainder and
// the bytes after it go through the tables. At least 64 bytes.
MDB_FOLD_TARGET std::uint32_t crc_by_folding(std::uint32_t crc, const std::uint8_t *bytes,
                                             std::size_t length) {
    constexpr auto k128_hi = static_cast<long long>(x_pow_mod(128 + 64));
    constexpr auto k128_lo = static_cast<long long>(x_pow_mod(128));
    constexpr auto k512_hi = static_cast<long long>(x_pow_mod(512 + 64));
    constexpr auto k512_lo = static_cast<long long>(x_pow_mod(512));
    const __m128i k128 = _mm_set_epi64x(k128_hi, k128_lo);
    const __m128i k512 = _mm_set_epi64x(k512_hi, k512_lo);
    // The register goes into the first four bytes.
    __m128i r[4] = {_mm_xor_si128(fold_load(bytes), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0)),
                    fold_load(bytes + 16), fold_load(bytes + 32), fold_load(bytes + 48)};
    bytes += 64;
    length -= 64;
    for (; length >= 64; length -= 64, bytes += 64)
        for (int i = 0; i < 4; ++i)
            r[i] = _mm_xor_si128(fold_carry(r[i], k512), fold_load(bytes + 16 * i));
    __m128i all = r[0];
    for (int i = 1; i < 4; ++i)
        all = _mm_xor_si128(fold_carry(all, k128), r[i]);
    for (; length >= 16; length -= 16, bytes += 16)
        all = _mm_xor_si128(fold_carry(all, k128), fold_load(bytes));
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(all, fold_load_order()));
    return crc_by_tables(crc_by_tables(0, last, sizeof last), bytes, length);
}

bool can_fold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return can;
}
#endif

} // namespace

std::uint32_t mdb_crc32(std::uint32_t crc, const std::uint8_t *bytes, std::size_t length) {
#ifdef MDB_CRC_FOLD
    if (length >= 64 && can_fold())
        return crc_by_folding(crc, bytes, length);
#endif
    return crc_by_tables(crc, bytes, length);
}
