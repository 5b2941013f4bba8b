// The directory checksum against a bit-at-a-time one.

#include "MDB/mdb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string crc_hex32(std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Every length, start within a buffer and register against a bit-at-a-time checksum: short runs
// go through tables, long ones sixteen bytes at a time in several lanes; a run split anywhere
// gives the checksum of the whole.
TEST(Crc, LongAndShortRunsAgainstBitwise) {
    auto bitwise = [](std::uint32_t crc, const std::uint8_t *p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= std::uint32_t{p[i]} << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        return crc;
    };
    Bytes data(1100);
    std::uint32_t seed = 12345;
    for (std::uint8_t &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    for (std::size_t n = 0; n <= 1090; n += n < 200 ? 1 : 37)
        for (const std::size_t at : {std::size_t{0}, std::size_t{5}})
            for (const std::uint32_t init : {0u, 0xFFFFFBFEu, 0x80000001u}) {
                const std::uint32_t want = bitwise(init, data.data() + at, n);
                ASSERT_EQ(mdb_crc32(init, data.data() + at, n), want)
                    << "length " << n << " at " << at << " from " << crc_hex32(init);
                const std::size_t half = n / 3;
                ASSERT_EQ(mdb_crc32(mdb_crc32(init, data.data() + at, half),
                                    data.data() + at + half, n - half),
                          want)
                    << "length " << n << " split at " << half;
            }
}

} // namespace
