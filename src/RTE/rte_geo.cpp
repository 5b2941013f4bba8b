// Segment and rectangle helpers in semicircles that routing and the map searches share.
// Longitude differences are taken the short way round, so that segments may cross 180.

#include "RTE/rte_geo.h"

#include <cmath>

namespace {

std::int32_t diff(std::int32_t to, std::int32_t from) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

std::uint32_t span(const mdb_rect &r) {
    return static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
}

} // namespace

std::uint32_t mdb_seg_near_pt(const utl_pos_sc *a, const utl_pos_sc *b, const utl_pos_sc *pos,
                              utl_pos_sc *nearest, std::int32_t cos_lat) {
    const double c = static_cast<double>(cos_lat) / 2147483648.0;
    const double bx = diff(b->lon, a->lon) * c, by = diff(b->lat, a->lat);
    const double px = diff(pos->lon, a->lon) * c, py = diff(pos->lat, a->lat);
    const double len2 = bx * bx + by * by;
    const double t = len2 > 0 ? (px * bx + py * by) / len2 : 0.0;
    if (len2 <= 0 || t <= 0) {
        *nearest = *a;
    } else if (t >= 1) {
        *nearest = *b;
    } else {
        nearest->lat = static_cast<std::int32_t>(
            a->lat + std::llround(t * static_cast<double>(diff(b->lat, a->lat))));
        nearest->lon =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(a->lon) +
                                      static_cast<std::uint32_t>(std::llround(
                                          t * static_cast<double>(diff(b->lon, a->lon)))));
    }
    return mth_q31_hypot(diff(pos->lon, nearest->lon), diff(pos->lat, nearest->lat), cos_lat);
}

int mdb_pt_turn_left(const utl_pos_sc *a, const utl_pos_sc *b, const utl_pos_sc *pos) {
    const std::int64_t l = std::int64_t(diff(b->lon, a->lon)) * diff(pos->lat, a->lat);
    const std::int64_t r = std::int64_t(diff(pos->lon, a->lon)) * diff(b->lat, a->lat);
    return l <= r ? 1 : 0;
}

int mdb_pt_compass_dir(const utl_pos_sc *from, const utl_pos_sc *to) {
    if (from->lat == to->lat && from->lon == to->lon)
        return 1;
    static constexpr int kSector[8] = {8, 9, 2, 3, 4, 5, 6, 7};
    const auto mid = static_cast<std::int32_t>((std::int64_t(from->lat) + to->lat) / 2);
    const std::int32_t e = mth_q31_mul(mth_sc_cos(mid), diff(to->lon, from->lon));
    const std::int32_t neg_e = e == INT32_MIN ? INT32_MAX : -e;
    const mth_binary_angle a = mth_sc_atan2(neg_e, diff(to->lat, from->lat));
    const std::uint32_t i = (static_cast<std::uint32_t>(a) + 0x10000000u) / 0x20000000u;
    return kSector[i & 7];
}

void mdb_rect_union(const mdb_rect *a, const mdb_rect *b, mdb_rect *out) {
    const mdb_rect ra = *a, rb = *b;
    const mdb_rect &wide = span(ra) >= span(rb) ? ra : rb;
    const mdb_rect &narrow = &wide == &ra ? rb : ra;
    // Longitudes as unsigned offsets from the wide rectangle's west edge - 2^31: that edge lies in
    // the middle, so the narrow one's edges may lie up to half the world west or east of it.
    const std::uint32_t base = static_cast<std::uint32_t>(wide.west) - 0x80000000u;
    auto rel = [&](std::int32_t lon) { return static_cast<std::uint32_t>(lon) - base; };
    mdb_rect r;
    r.north = ra.north > rb.north ? ra.north : rb.north;
    r.south = ra.south < rb.south ? ra.south : rb.south;
    r.west = rel(narrow.west) < rel(wide.west) ? narrow.west : wide.west;
    r.east = rel(narrow.east) > rel(wide.east) ? narrow.east : wide.east;
    *out = r;
}
