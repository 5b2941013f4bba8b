// Plane geometry on semicircles. Integer throughout: the same positions give the same answers on
// every machine, which the route search's costs and the snapping of route ends rely on.

#include "RTE/rte_geo.h"

#include "MDB/mdb_rgn.h"
#include "RTE/rte_state.h"

#include <algorithm>
#include <cstdlib>

namespace {

// 32-bit differences, wrapping as the formats' coordinates do.
std::int32_t diff(std::int32_t to, std::int32_t from) {
    // Going from 0x7FFFFFFF to -0x80000000 gives 1, the short way across the 180 degree meridian;
    // a signed subtraction would overflow there.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

// Width modulo 2^32, so a rectangle across the 180 degree meridian, with east below west, still
// gets its true width.
std::uint32_t span(const mdb_rect &r) {
    return static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
}

std::int32_t cos_of(std::int32_t lat) {
    const std::int32_t c = mth_sc_cos(lat);
    return c == 0 ? 1 : c;
}

// Handed to mth_q31_hypot in the cosine's place when the east-west difference has been scaled
// already.
constexpr std::int32_t kNoScale = static_cast<std::int32_t>(0x80000000u);

std::int64_t abs64(std::int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace

std::uint32_t mdb_seg_near_pt(const utl_pos_sc *p0, const utl_pos_sc *p1, const utl_pos_sc *p,
                              utl_pos_sc *out, std::int32_t c) {
    // c is also the divisor that turns a scaled longitude back into semicircles below.
    if (c == 0)
        c = 1;
    const std::int64_t d1x = mth_q31_mul(diff(p1->lon, p0->lon), c), d1y = diff(p1->lat, p0->lat);
    const std::int64_t d2x = mth_q31_mul(diff(p->lon, p0->lon), c), d2y = diff(p->lat, p0->lat);
    const std::int64_t l1 =
        mth_q31_hypot(static_cast<std::int32_t>(d1x), static_cast<std::int32_t>(d1y), kNoScale);
    // The position on the first point (as scaled): the root of the sum of squares is 0 only when
    // both are, so no root is taken for it.
    const bool off_first = d2x != 0 || d2y != 0;
    utl_pos_sc n = *p0;
    // A segment without length would divide by 0; its nearest point is simply the first one.
    if (l1 != 0 && off_first) {
        // The dot product over the length is the distance along the segment, so t compares
        // directly with l1. With d1 = (300, 400), l1 = 500 and d2 = (300, 0), t is 90000 / 500 =
        // 180 and the nearest point lies (108, 144) from p0.
        const std::int64_t t = (d1x * d2x + d1y * d2y) / l1;
        if (t >= l1) {
            n = *p1;
        } else if (t > 0) {
            n.lat = static_cast<std::int32_t>(static_cast<std::uint32_t>(p0->lat) +
                                              static_cast<std::uint32_t>(d1y * t / l1));
            const auto lon = static_cast<std::int32_t>(d1x * t / l1);
            n.lon = static_cast<std::int32_t>(static_cast<std::uint32_t>(p0->lon) +
                                              static_cast<std::uint32_t>(mth_q31_div(lon, c)));
        }
    }
    *out = n;
    return mth_q31_hypot(diff(n.lon, p->lon), diff(n.lat, p->lat), c);
}

std::uint32_t mdb_seg_dist(const utl_pos_sc *p, const mdb_rect *r) {
    // Plain 64-bit differences instead of diff: their signs must tell on which side of p each edge
    // lies, even for edges more than 2^31 away.
    const std::int64_t de = std::int64_t{r->east} - p->lon, dw = std::int64_t{r->west} - p->lon;
    if (r->south <= p->lat && p->lat <= r->north) {
        const std::int64_t m = std::min(abs64(de), abs64(dw));
        return static_cast<std::uint32_t>((m * cos_of(p->lat)) >> 31);
    }
    const std::int32_t edge = p->lat > r->north ? r->north : r->south;
    // Opposite signs put p's longitude between the sides, so the way to the edge runs straight
    // north or south and needs no cosine.
    if ((de < 0) != (dw < 0))
        return static_cast<std::uint32_t>(abs64(std::int64_t{edge} - p->lat));
    const utl_pos_sc corner{edge, abs64(de) <= abs64(dw) ? r->east : r->west};
    return mdb_dist_pts(p, &corner);
}

std::uint32_t mdb_rect_bound_dist(const utl_pos_sc *p, const mdb_rect *r) {
    const std::int64_t dn = abs64(std::int64_t{r->north} - p->lat);
    const std::int64_t ds = abs64(std::int64_t{r->south} - p->lat);
    const std::int64_t de = abs64(std::int64_t{r->east} - p->lon);
    const std::int64_t dw = abs64(std::int64_t{r->west} - p->lon);
    utl_pos_sc corner;
    corner.lon = de > dw ? r->east : r->west;
    // Inside the latitude band the nearer edge is enough: a polyline with these bounds touches it
    // somewhere, no farther off than that edge's farther corner. Outside the band the farthest
    // corner of the whole rectangle is taken.
    if (r->south <= p->lat && p->lat <= r->north)
        corner.lat = dn <= ds ? r->north : r->south;
    else
        corner.lat = p->lat > r->north ? r->south : r->north;
    return mdb_dist_pts(p, &corner);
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
    // With the wide west edge at 0x70000000, base is 0xF0000000 and that edge maps to 0x80000000;
    // a narrow west edge at 0x60000000 maps to 0x70000000 and wins.
    r.west = rel(narrow.west) < rel(wide.west) ? narrow.west : wide.west;
    r.east = rel(narrow.east) > rel(wide.east) ? narrow.east : wide.east;
    *out = r;
}

void mdb_rect_isect(mdb_rect *out, const mdb_rect *a, const mdb_rect *b) {
    const mdb_rect ra = *a, rb = *b;
    const mdb_rect &wa = span(ra) >= span(rb) ? ra : rb;
    const mdb_rect &wb = &wa == &ra ? rb : ra;
    // Longitudes relative to A's west edge, compared signed.
    auto rel = [&](std::int32_t lon) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(lon) -
                                         static_cast<std::uint32_t>(wa.west) + 0x80000000u);
    };
    mdb_rect r;
    // Latitude bands that do not meet leave north below south.
    r.north = std::min(wa.north, wb.north);
    r.south = std::max(wa.south, wb.south);
    r.east = rel(wb.east) < rel(wa.east) ? wb.east : wa.east;
    // A narrow west edge lying west of the wide one wraps to a large offset beyond the east edge.
    // For 0 to 100 and -10 to 20 the result is therefore 0 to 20. This presumes that the two share
    // some longitudes.
    r.west = rel(wb.west) > rel(wa.east) ? wa.west : wb.west;
    *out = r;
}

std::uint8_t mdb_pt_turn_left(const utl_pos_sc *p0, const utl_pos_sc *p1, const utl_pos_sc *p2) {
    const std::int64_t a = diff(p2->lon, p0->lon), b = diff(p1->lat, p0->lat);
    const std::int64_t c = diff(p1->lon, p0->lon), d = diff(p2->lat, p0->lat);
    // Each product holds one longitude difference, so a cosine would scale both sides alike and is
    // left out. With p1 due north and p2 due east of p0, a * b is positive and c * d is 0, which
    // gives 1.
    return a * b >= c * d ? 1 : 0;
}

std::uint8_t mdb_pt_compass_dir(const utl_pos_sc *p0, const utl_pos_sc *p1) {
    // Starts at west because dx is negated below: angle 0 is west and the angles grow clockwise
    // through north.
    static constexpr std::uint8_t kCode[8] = {8, 9, 2, 3, 4, 5, 6, 7};
    // Halved before adding, so that the sum of two latitudes cannot overflow.
    const std::int32_t c = cos_of(p0->lat / 2 + p1->lat / 2);
    const std::int32_t dx = mth_q31_mul(c, diff(p1->lon, p0->lon));
    const std::int32_t dy = diff(p1->lat, p0->lat);
    if (dx == 0 && dy == 0)
        return 1;
    const mth_binary_angle a = mth_sc_atan2(dx == INT32_MIN ? INT32_MAX : -dx, dy);
    // Half a sector is added to centre the sectors on their directions: due north, 0x40000000,
    // becomes 0x50000000 and gives index 2.
    const std::uint32_t i = (static_cast<std::uint32_t>(a) + 0x10000000u) / 0x20000000u;
    return kCode[i & 7];
}

std::uint32_t mdb_pts_reverse(mdb_rgn_obj *obj) {
    const std::uint32_t n = obj->count;
    std::reverse(obj->points, obj->points + n);
    return n / 2;
}

std::uint32_t mdb_rte_dist(const mdb_rte_state *state, const utl_pos_sc *a, const utl_pos_sc *b) {
    // Without a state the cosine is just under 1, so east-west differences count practically in
    // full.
    return mdb_rte_dist_cos(state ? state->cos_mid : 0x7FFFFFFF, a, b);
}
