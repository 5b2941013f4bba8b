// Little-endian reading and writing of stored records, field by field, and of bit strings
// (bit n in byte n / 8 at bit n mod 8, a field from its lowest bit up).
#pragma once

#include <bit>
#include <cstdint>

// An unsigned field of n bytes (n at most 4; bytes beyond the fourth are not read).
inline std::uint32_t utl_le_uint(const std::uint8_t *p, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n && i < 4; ++i)
        v |= std::uint32_t{p[i]} << (8 * i);
    return v;
}
inline std::uint16_t utl_le_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t utl_le_u32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t utl_le_u64(const std::uint8_t *p) {
    return utl_le_u32(p) | static_cast<std::uint64_t>(utl_le_u32(p + 4)) << 32;
}
inline float utl_le_f32(const std::uint8_t *p) {
    return std::bit_cast<float>(utl_le_u32(p));
}
inline double utl_le_f64(const std::uint8_t *p) {
    return std::bit_cast<double>(utl_le_u64(p));
}

inline void utl_le_put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void utl_le_put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void utl_le_put64(std::uint8_t *p, std::uint64_t v) {
    utl_le_put32(p, static_cast<std::uint32_t>(v));
    utl_le_put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void utl_le_putf32(std::uint8_t *p, float v) {
    utl_le_put32(p, std::bit_cast<std::uint32_t>(v));
}
inline void utl_le_putf64(std::uint8_t *p, double v) {
    utl_le_put64(p, std::bit_cast<std::uint64_t>(v));
}

// `bits` bits (at most 64) of the bit string at `p` from bit `at`, lowest first.
inline std::uint64_t utl_le_bits(const std::uint8_t *p, std::uint64_t at, unsigned bits) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < bits; ++k, ++at)
        v |= static_cast<std::uint64_t>(p[at / 8] >> (at % 8) & 1) << k;
    return v;
}
inline void utl_le_put_bits(std::uint8_t *p, std::uint64_t at, unsigned bits, std::uint64_t v) {
    for (unsigned k = 0; k < bits; ++k, ++at) {
        const auto mask = static_cast<std::uint8_t>(1u << (at % 8));
        if (v >> k & 1)
            p[at / 8] = static_cast<std::uint8_t>(p[at / 8] | mask);
        else
            p[at / 8] = static_cast<std::uint8_t>(p[at / 8] & ~mask);
    }
}
