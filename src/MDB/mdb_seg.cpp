// Crossing of two straight segments in semicircles, exact in integers.

#include "MDB/mdb.h"

#include "UTL/utl.h"

#include <cstdint>

namespace {

using i128 = __int128;

// A point in a plane around a chosen origin: longitudes as the short way east of the origin's, so
// that a segment across the date line is as straight as any other.
struct Pt {
    std::int64_t lat, lon;
};

std::int32_t lat_of(const utl_pos_sc &p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p.lat) & ~1u);
}

std::int64_t wrap(std::int32_t to, std::int32_t from) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

// Which side of the line through b0 and b1 the point lies on, exact.
i128 side(const Pt &p, const Pt &b0, const Pt &b1) {
    return static_cast<i128>(p.lon - b0.lon) * (b1.lat - b0.lat) -
           static_cast<i128>(p.lat - b0.lat) * (b1.lon - b0.lon);
}

// The end points lie on both sides of the line (or one of them on it, not both).
bool straddles(i128 c0, i128 c1) {
    return (c0 < 0 && c1 >= 0) || (c0 == 0 && c1 != 0) || (c0 > 0 && c1 <= 0);
}

i128 magnitude(i128 v) {
    return v < 0 ? -v : v;
}

bool seg_same(const utl_pos_sc &a, const utl_pos_sc &b) {
    return lat_of(a) == lat_of(b) && a.lon == b.lon;
}

} // namespace

bool mdb_seg_isect(const utl_pos_sc *a, const utl_pos_sc *b, utl_pos_sc *out) {
    out->lat = static_cast<std::int32_t>(0xBFFFFFFFu);
    // A vertex that two polylines share is found once: as the end of both segments.
    if (seg_same(a[0], b[0]) || seg_same(a[0], b[1]) || seg_same(a[1], b[0]))
        return false;
    // Everything relative to a's first point; each segment keeps its short way round.
    const Pt a0{0, 0};
    const Pt a1{lat_of(a[1]) - static_cast<std::int64_t>(lat_of(a[0])), wrap(a[1].lon, a[0].lon)};
    const Pt b0{lat_of(b[0]) - static_cast<std::int64_t>(lat_of(a[0])), wrap(b[0].lon, a[0].lon)};
    const Pt b1{b0.lat + (lat_of(b[1]) - static_cast<std::int64_t>(lat_of(b[0]))),
                b0.lon + wrap(b[1].lon, b[0].lon)};
    auto lo = [](std::int64_t x, std::int64_t y) { return x < y ? x : y; };
    auto hi = [](std::int64_t x, std::int64_t y) { return x < y ? y : x; };
    if (hi(a0.lat, a1.lat) < lo(b0.lat, b1.lat) || hi(b0.lat, b1.lat) < lo(a0.lat, a1.lat) ||
        hi(a0.lon, a1.lon) < lo(b0.lon, b1.lon) || hi(b0.lon, b1.lon) < lo(a0.lon, a1.lon))
        return false;
    if (!straddles(side(a0, b0, b1), side(a1, b0, b1)))
        return false;
    const i128 d0 = side(b0, a0, a1);
    const i128 d1 = side(b1, a0, a1);
    if (!straddles(d0, d1))
        return false;
    // The fraction of b's way at which it meets a's line, as a Q31 fraction.
    i128 m0 = magnitude(d0), m1 = magnitude(d1);
    while (m0 + m1 >= (static_cast<i128>(1) << 31)) {
        m0 >>= 1;
        m1 >>= 1;
    }
    const std::int64_t t = static_cast<std::int64_t>((m0 << 31) / (m0 + m1));
    auto at = [t](std::int64_t from, std::int64_t delta) {
        const std::int64_t v =
            from + static_cast<std::int64_t>((static_cast<i128>(t) * delta) >> 31);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v + 0x80) & ~0xFFu);
    };
    const std::int32_t b0_lat = lat_of(b[0]);
    out->lat = at(b0_lat, lat_of(b[1]) - static_cast<std::int64_t>(b0_lat));
    out->lon = at(b[0].lon, wrap(b[1].lon, b[0].lon));
    return true;
}
