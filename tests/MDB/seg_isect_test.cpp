// Crossing of two segments: named cases (shared ends, touching, one line, the date line) and
// random segments against exact rational arithmetic.

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using i128 = __int128;
constexpr std::int32_t kNone = static_cast<std::int32_t>(0xBFFFFFFFu);

utl_pos_sc pt(std::int64_t lat, std::int64_t lon) {
    return {static_cast<std::int32_t>(lat),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(lon)))};
}

struct Case {
    const char *what;
    std::int64_t a[4], b[4]; // lat, lon of the first point, lat, lon of the second
    bool cross;
    std::int64_t lat, lon; // where, when they cross
};

constexpr std::int64_t K = 0x10000;
constexpr std::int64_t E = 0x80000000LL; // 180 degrees

const Case kCases[] = {
    {"an X", {0, 0, 4 * K, 4 * K}, {0, 4 * K, 4 * K, 0}, true, 2 * K, 2 * K},
    {"apart", {0, 0, K, K}, {2 * K, 0, 3 * K, K}, false, 0, 0},
    {"parallel", {0, 0, 0, 4 * K}, {K, 0, K, 4 * K}, false, 0, 0},
    {"one line, overlapping", {0, 0, 0, 4 * K}, {0, K, 0, 5 * K}, false, 0, 0},
    {"b ends on a", {0, 0, 0, 4 * K}, {2 * K, K, 0, K}, true, 0, K},
    {"b starts on a", {0, 0, 0, 4 * K}, {0, K, 2 * K, K}, true, 0, K},
    {"a ends on b", {2 * K, K, 0, K}, {0, 0, 0, 4 * K}, true, 0, K},
    {"shared last points", {0, 0, K, K}, {2 * K, 0, K, K}, true, K, K},
    {"shared first points", {K, K, 0, 0}, {K, K, 2 * K, 0}, false, 0, 0},
    {"a's first is b's last", {K, K, 0, 0}, {2 * K, 0, K, K}, false, 0, 0},
    {"a's last is b's first", {0, 0, K, K}, {K, K, 2 * K, 0}, false, 0, 0},
    {"across the date line", {-K, E - K, K, E + K}, {K, E - K, -K, E + K}, true, 0, E},
    {"date line, both going west", {-K, -E + K, K, -E - K}, {K, E + K, -K, E - K}, true, 0, E},
    {"far apart across the date line",
     {0, E - 4 * K, K, E - 3 * K},
     {0, E + 3 * K, K, E + 4 * K},
     false,
     0,
     0},
    {"rounded to 256", {0, 0, 0, 1000}, {-300, 333, 300, 333}, true, 0, 256},
};

TEST(SegIsect, NamedCases) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const utl_pos_sc a[2] = {pt(c.a[0], c.a[1]), pt(c.a[2], c.a[3])};
        const utl_pos_sc b[2] = {pt(c.b[0], c.b[1]), pt(c.b[2], c.b[3])};
        utl_pos_sc out{};
        EXPECT_EQ(mdb_seg_isect(a, b, &out), c.cross);
        if (c.cross) {
            EXPECT_EQ(out.lat, pt(c.lat, c.lon).lat);
            EXPECT_EQ(out.lon, pt(c.lat, c.lon).lon);
        } else {
            EXPECT_EQ(out.lat, kNone);
        }
    }
}

TEST(SegIsect, LatitudeBitZeroIgnored) {
    const utl_pos_sc a[2] = {pt(1, 0), pt(K + 1, K)};
    const utl_pos_sc b[2] = {pt(2 * K, 0), pt(K + 1, K)};
    utl_pos_sc out{};
    EXPECT_TRUE(mdb_seg_isect(a, b, &out)); // shared last points once bit 0 is gone
}

// The exact answer: a0 + s (a1 - a0) = b0 + u (b1 - b0) with s and u in [0, 1]; lines that are
// parallel never cross; of shared end points only last with last counts.
struct Exact {
    bool cross;
    long double lat, lon;
};

Exact exact(const std::int64_t *a, const std::int64_t *b) {
    const i128 ax = a[3] - a[1], ay = a[2] - a[0], bx = b[3] - b[1], by = b[2] - b[0];
    const i128 wx = b[1] - a[1], wy = b[0] - a[0];
    i128 den = ax * by - ay * bx;
    if (den == 0)
        return {false, 0, 0};
    i128 s = wx * by - wy * bx, u = wx * ay - wy * ax;
    if (den < 0) {
        den = -den;
        s = -s;
        u = -u;
    }
    if (s < 0 || s > den || u < 0 || u > den)
        return {false, 0, 0};
    const bool a0b0 = a[0] == b[0] && a[1] == b[1], a0b1 = a[0] == b[2] && a[1] == b[3],
               a1b0 = a[2] == b[0] && a[3] == b[1];
    if (a0b0 || a0b1 || a1b0)
        return {false, 0, 0};
    const long double f = static_cast<long double>(u) / static_cast<long double>(den);
    return {true, b[0] + f * static_cast<long double>(by), b[1] + f * static_cast<long double>(bx)};
}

TEST(SegIsect, RandomSegmentsAgainstExactArithmetic) {
    std::mt19937_64 rng(20261215);
    // Grids coarse enough to make touching and shared points common, and fine ones; centres
    // anywhere, the date line included.
    const std::int64_t steps[] = {1, 0x40, 0x1000, 0x100000, 0x2000000};
    unsigned crossings = 0;
    for (int i = 0; i < 40000; ++i) {
        const std::int64_t step = steps[i % 5];
        std::uniform_int_distribution<int> cell(-8, 8);
        const std::int64_t clat =
            (std::uniform_int_distribution<std::int64_t>(-0x30000000, 0x30000000)(rng)) & ~1LL;
        const std::int64_t clon =
            i % 7 == 0 ? E : std::uniform_int_distribution<std::int64_t>(-E, E - 1)(rng);
        std::int64_t a[4], b[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = (k % 2 ? clon : clat) + 2 * step * cell(rng);
            b[k] = (k % 2 ? clon : clat) + 2 * step * cell(rng);
        }
        const utl_pos_sc as[2] = {pt(a[0] | (i & 1), a[1]), pt(a[2], a[3])};
        const utl_pos_sc bs[2] = {pt(b[0], b[1]), pt(b[2] | (i & 2 ? 1 : 0), b[3])};
        utl_pos_sc out{};
        const bool got = mdb_seg_isect(as, bs, &out);
        const Exact want = exact(a, b);
        ASSERT_EQ(got, want.cross) << "case " << i;
        if (!got) {
            ASSERT_EQ(out.lat, kNone);
            continue;
        }
        ++crossings;
        // Rounded to 256: at most 128 off, a few more for the Q31 fraction.
        const long double dlat = static_cast<long double>(out.lat) - want.lat;
        long double dlon = static_cast<long double>(out.lon) - want.lon;
        while (dlon > E)
            dlon -= 2.0L * E;
        while (dlon < -E)
            dlon += 2.0L * E;
        ASSERT_LE(dlat < 0 ? -dlat : dlat, 136.0L) << "case " << i;
        ASSERT_LE(dlon < 0 ? -dlon : dlon, 136.0L) << "case " << i;
        ASSERT_EQ(out.lat & 0xFF, 0);
        ASSERT_EQ(out.lon & 0xFF, 0);
    }
    EXPECT_GT(crossings, 4000u); // the sample holds crossings at all
}

} // namespace
