// Rectangle and point tests in semicircles, the equal-range search behind every search by name,
// and the integer helpers of the map searches. Longitudes are compared relative to a west edge so
// that any rectangle or polygon may cross longitude 180.

#include "MDB/mdb_rgn.h"
#include "RTE/rte_geo.h"

#include <algorithm>
#include <cstring>

namespace {

// Differences are taken on unsigned values because they wrap modulo 2^32, where a signed
// subtraction across longitude 180 would overflow.
std::uint32_t mdb_geo_u(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}

// A longitude as a signed offset from base + 2^31: the base's west edge maps to -2^31 and
// everything eastward of it grows from there.
std::int32_t rel_lon(std::int32_t lon, std::int32_t west) {
    // With west 0x70000000, a longitude of 0x90000000 beyond the 180 line becomes 0xA0000000,
    // which is -0x60000000 and so greater than the -2^31 of the west edge itself.
    return static_cast<std::int32_t>(mdb_geo_u(lon) - mdb_geo_u(west) + 0x80000000u);
}

std::int64_t muldiv_round64(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0)
        return 0; // degenerate edges never reach here; damaged data must not trap
    // The product is doubled before the division so that adding 1 and halving rounds a positive
    // quotient: 7 * 1 / 2 gives q = 7 and then 4. The 128-bit type holds products of wide
    // coordinate differences that would overflow 64 bits.
    const __int128 q = (static_cast<__int128>(2) * a * b) / c;
    return static_cast<std::int64_t>((q + 1) >> 1);
}

} // namespace

// All four edges count as inside. Both longitudes are measured eastward from the west edge as
// unsigned distances, so a rectangle from 170 east to 170 west needs no special case.
void mdb_rect_has_pt(const mdb_rect *rect, const utl_pos_sc *pt, std::uint8_t *out) {
    *out = rect->north >= pt->lat && pt->lat >= rect->south &&
                   mdb_geo_u(pt->lon) - mdb_geo_u(rect->west) <=
                       mdb_geo_u(rect->east) - mdb_geo_u(rect->west)
               ? 1
               : 0;
}

bool mdb_rect_inside(const mdb_rect *outer, const mdb_rect *r) {
    if (r->north > outer->north || r->south < outer->south)
        return false;
    // All longitudes are measured from the outer west edge. The last condition, rw <= re, rejects
    // a rectangle that straddles that edge: its west side then has a large offset and its east
    // side a small one.
    const std::int32_t east = rel_lon(outer->east, outer->west);
    const std::int32_t re = rel_lon(r->east, outer->west);
    const std::int32_t rw = rel_lon(r->west, outer->west);
    return re <= east && rw <= east && rw <= re;
}

// Finds the run of equal entries in the sorted range lo to hi, both included, and returns its
// length with its start in *first. The comparator answers 0 for a match, 1 to search lower and 2
// to search higher; another value stops the search. Without a match the result is 0 and *first is
// where the entry would be inserted, which is lo for an empty range.
std::int32_t mdb_bsearch_range(mdb_bsearch_cmp cmp, void *arg, std::int32_t lo, std::int32_t hi,
                               std::int32_t *first) {
    std::int32_t l = 0, r = hi - lo, mid = 0, m = -1;
    int answer = 1;
    while (l <= r) {
        mid = l + (r - l) / 2;
        answer = cmp(arg, lo + mid);
        if (answer == 0) {
            m = mid;
            break;
        }
        if (answer == 1)
            r = mid - 1;
        else if (answer == 2)
            l = mid + 1;
        else
            break;
    }
    if (m < 0) {
        *first = lo + mid + (answer == 2 ? 1 : 0);
        return 0;
    }
    // The last match: between m and r.
    std::int32_t last = m, top = r;
    // The midpoint is rounded up because last = p must make progress: with last 4 and top 5,
    // rounding down would probe 4 for ever. The search for the first match below rounds down for
    // the mirrored reason.
    while (last < top) {
        const std::int32_t p = last + (top - last + 1) / 2;
        if (cmp(arg, lo + p) == 0)
            last = p;
        else
            top = p - 1;
    }
    // The first match: between l and m.
    std::int32_t low = l, fst = m;
    while (low < fst) {
        const std::int32_t p = low + (fst - low) / 2;
        if (cmp(arg, lo + p) == 0)
            fst = p;
        else
            low = p + 1;
    }
    *first = lo + fst;
    return last - fst + 1;
}

std::int32_t mdb_muldiv_round(std::int32_t a, std::int32_t b, std::int32_t c) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(muldiv_round64(a, b, c)));
}

// Counts the edges crossed by a ray running east from the point; an odd count means inside. Of the
// bounds only east and west are used, to learn whether the polygon crosses longitude 180.
bool mdb_poly_has_pt(const utl_pos_sc *points, unsigned count, std::int32_t north,
                     std::int32_t east, std::int32_t south, std::int32_t west,
                     const utl_pos_sc *pt) {
    (void)north;
    (void)south;
    if (count == 0)
        return false;
    const bool wraps = east < west;
    auto lon = [&](std::int32_t v) -> std::int64_t { return wraps ? rel_lon(v, west) : v; };
    const std::int64_t px = lon(pt->lon);
    const std::int64_t py = pt->lat;
    unsigned crossings = 0;
    // Starting with the last point as predecessor makes the closing edge part of the loop, so the
    // caller need not repeat the first point.
    const utl_pos_sc *prev = &points[count - 1];
    for (unsigned i = 0; i < count; prev = &points[i], ++i) {
        const utl_pos_sc *cur = &points[i];
        // An edge counts only when one end is below the point's latitude and the other is level
        // with it or above. A vertex on the ray is thus not counted twice where an outline passes
        // through it, level edges drop out, and the divisor further down cannot be 0.
        if ((py <= prev->lat) == (py <= cur->lat))
            continue;
        const std::int64_t x0 = lon(prev->lon), x1 = lon(cur->lon);
        if (x0 >= px && x1 >= px) {
            ++crossings;
        } else if (x0 < px && x1 < px) {
            continue;
        } else {
            // The edge's longitude at the point's latitude. From (lat 0, lon 0) to (lat 10, lon
            // 10) with py = 4 it is 10 - (6 * -10 / -10) = 4, so a point at longitude 4 or less
            // crosses the edge.
            const std::int64_t x =
                x1 - muldiv_round64(cur->lat - py, x0 - x1, std::int64_t(prev->lat) - cur->lat);
            if (px <= x)
                ++crossings;
        }
    }
    return crossings % 2 == 1;
}

// Rounds a vector to one of eight directions, 0 along positive a and a quarter turn along positive
// b. A component at least twice the other wins outright: (10, 5) gives sector 0, (10, 6) the
// diagonal sector 1. A zero vector gives 0.
std::int32_t mdb_vec_octant(std::int32_t a, std::int32_t b) {
    auto mag = [](std::int32_t v) -> std::int64_t {
        return v == INT32_MIN ? INT32_MAX : (v < 0 ? -std::int64_t(v) : v);
    };
    const std::int64_t ma = mag(a), mb = mag(b);
    unsigned sector;
    if (ma >= 2 * mb)
        sector = a >= 0 ? 0 : 4;
    else if (mb >= 2 * ma)
        sector = b >= 0 ? 2 : 6;
    else if (a >= 1)
        sector = b >= 1 ? 1 : 7;
    else
        sector = b >= 1 ? 3 : 5;
    // One sector is 2^29, an eighth of the full 2^32 turn, so sector 2 is 0x40000000 and sectors 4
    // to 7 come out negative.
    return static_cast<std::int32_t>(sector << 29);
}

// Bits 8 to 23 move to the upper half, the low byte stays and the top byte is dropped: 0x12345678
// becomes 0x34560078.
mdb_obj_id mdb_obj_ref_to_id(std::uint32_t ref) {
    return ((ref >> 8) & 0xFFFF) << 16 | (ref & 0xFF);
}

// Categories exist for kind 2 only, and 0 means none. Types 42 to 48 give 2 to 8, and types 100 to
// 102 give 11 to 13.
std::uint8_t mdb_obj_type_cat(std::uint16_t type, unsigned kind) {
    if (kind != 2)
        return 0;
    if (type >= 1 && type <= 13)
        return 1;
    if (type >= 42 && type <= 48)
        return static_cast<std::uint8_t>(type - 40);
    switch (type) {
    case 40:
        return 9;
    case 89:
        return 10;
    case 100:
    case 101:
    case 102:
        return static_cast<std::uint8_t>(type - 89);
    case 18:
        return 14;
    default:
        return 0;
    }
}

// Returns 1 when the type passes. In mode 0 the filter lists what to reject, in other modes what
// to admit; a missing or empty filter passes everything. A subtype of 32 or more has no mask bit,
// so in the admitting modes it needs a mask of all ones or no masks.
int mdb_type_filt_test(const mdb_type_filt *filter, std::uint16_t type, std::uint8_t subtype) {
    if (!filter || filter->count == 0)
        return 1;
    unsigned i = 0;
    while (i < filter->count && filter->types[i] != type)
        ++i;
    const bool found = i < filter->count;
    const bool bit = found && filter->masks && subtype < 32 && (filter->masks[i] >> subtype) & 1;
    if (filter->mode == 0)
        return found && (!filter->masks || bit) ? 0 : 1;
    if (!found)
        return 0;
    if (filter->masks && filter->masks[i] != 0xFFFFFFFFu && !bit)
        return 0;
    return 1;
}

std::uint32_t mdb_dist_pts(const utl_pos_sc *p, const utl_pos_sc *q) {
    // The sum is formed in 64 bits, since two latitudes can exceed the 32-bit range before the
    // halving.
    const auto mid = static_cast<std::int32_t>((std::int64_t(p->lat) + q->lat) / 2);
    mth_q31 c = mth_sc_cos(mid);
    if (c == 0)
        c = 1;
    const auto dlat = static_cast<std::int32_t>(mdb_geo_u(q->lat) - mdb_geo_u(p->lat));
    const auto dlon = static_cast<std::int32_t>(mdb_geo_u(q->lon) - mdb_geo_u(p->lon));
    return mth_q31_hypot(dlon, dlat, c);
}

// The other leg of a right triangle with hypotenuse a and leg b: 5 and 3 give the root of 16,
// which is 4.
std::uint32_t mdb_isqrt_diff(std::int32_t a, std::int32_t b) {
    const std::int64_t v = std::int64_t(a) * a - std::int64_t(b) * b;
    if (v <= 0)
        return 0; // no real root: the nearest integer is 0
    const auto w = static_cast<std::uint64_t>(v);
    return mth_isqrt64(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(w >> 32));
}

// Reads width bits of the map's flags from bit shift up: shift 4 and width 3 on 0x50 give 5. An
// unknown map also gives 0, so the result alone does not tell the two apart.
std::uint32_t mdb_prod_fld_get(mdb_map_id id, unsigned shift, unsigned width) {
    const mdb_map_rec *rec = mdb_map_get(id);
    if (!rec || shift > 31 || width == 0)
        return 0;
    const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    return (mdb_rec_flags(rec) >> shift) & mask;
}

int mdb_prod_info_get(mdb_map_id id, std::uint8_t out[MDB_INFO_SIZE]) {
    const mdb_map_rec *rec = mdb_map_get(id);
    if (!rec)
        return 1;
    std::memcpy(out, rec + 28, MDB_INFO_SIZE);
    return 0;
}

// The first info byte is the number of levels, held to 9 here, and the level bytes follow it. The
// finest is the first of them and the coarsest the last. Either output may be null.
int mdb_prod_lvl_get(mdb_map_id id, std::uint8_t *coarse_out, std::uint8_t *fine_out) {
    const mdb_map_rec *rec = mdb_map_get(id);
    if (!rec)
        return 1;
    const std::uint8_t *info = rec + 28;
    const unsigned n = info[0] > 9 ? 9 : info[0];
    if (coarse_out)
        *coarse_out = info[n];
    if (fine_out)
        *fine_out = info[1];
    return 0;
}

void mdb_rect_grow(mdb_rect *rect, const utl_pos_sc *pt, std::int32_t cos_lat,
                   std::int32_t radius) {
    constexpr std::int64_t kPole = std::int64_t{1} << 30;
    // The rectangle stays as it is when the radius, widened by the cosine, would reach about a
    // quarter turn of longitude. At a cosine of one half (0x40000000) the limit is 536870911.
    if (radius >= ((kPole - 1) * cos_lat) >> 31)
        return;
    mdb_rect box;
    mdb_pt_bbox(pt, radius, cos_lat, &box);
    mdb_rect_union(rect, &box, rect);
}

namespace {

// Clears whatever an earlier road left in the record. Direction 10 and the largest distance stand
// until a segment is accepted.
void snap_header(const mdb_rgn_ref_obj *line, mdb_road_near *out) {
    *out = mdb_road_near{};
    out->id = line->obj.id;
    out->net_ref = line->net_ref;
    out->label = line->obj.label;
    out->type = line->obj.type;
    out->subtype = line->obj.subtype;
    out->dir = 10;
    out->dist = 0xFFFFFFFF;
}

// The bounds of a segment, its longitudes ordered the short way round.
mdb_rect seg_rect(const utl_pos_sc &a, const utl_pos_sc &b) {
    const bool east = static_cast<std::int32_t>(mdb_geo_u(b.lon) - mdb_geo_u(a.lon)) >= 0;
    return {std::max(a.lat, b.lat), east ? b.lon : a.lon, std::min(a.lat, b.lat),
            east ? a.lon : b.lon};
}

// 0 when the nearest point is the line's first point, 2 when it is the last, 1 otherwise. The
// segment index is tested too, so a line that passes through its own start again midway still
// reports 1 there.
std::uint8_t end_flag(unsigned seg, unsigned count, const utl_pos_sc &nearest,
                      const utl_pos_sc *pts) {
    if (seg == 0 && nearest.lat == pts[0].lat && nearest.lon == pts[0].lon)
        return 0;
    if (seg + 2 == count && nearest.lat == pts[count - 1].lat && nearest.lon == pts[count - 1].lon)
        return 2;
    return 1;
}

} // namespace

// Snaps the point to the nearest segment whose bounds touch rect, or to the nearest of all when
// rect is null. When it returns false, out holds only the header values.
bool mdb_road_near_rect(const utl_pos_sc *pt, std::int32_t cos_lat, const mdb_rect *rect,
                        const mdb_rgn_ref_obj *line, mdb_road_near *out) {
    snap_header(line, out);
    const unsigned n = line->obj.count;
    const utl_pos_sc *p = line->obj.points;
    bool found = false;
    for (unsigned i = 0; p && i + 1 < n; ++i) {
        if (rect) {
            const mdb_rect r = seg_rect(p[i], p[i + 1]);
            std::uint8_t ovl = 0;
            mdb_obj_bbox_ovl(&r, rect, &ovl);
            if (!ovl)
                continue;
        }
        utl_pos_sc near{};
        const std::uint32_t d = mdb_seg_near_pt(&p[i], &p[i + 1], pt, &near, cos_lat);
        // An equal distance does not replace the held segment, so at a shared vertex the earlier
        // segment wins.
        if (found && d >= out->dist)
            continue;
        found = true;
        out->dist = d;
        out->seg = static_cast<std::uint16_t>(i);
        out->start = p[i];
        out->end = p[i + 1];
        out->nearest = near;
        out->end_flag = end_flag(i, n, near, p);
        if (line->dir)
            out->dir = static_cast<std::uint8_t>(mdb_pt_compass_dir(&p[i], &p[i + 1]));
    }
    if (found)
        out->side = static_cast<std::uint8_t>(mdb_pt_turn_left(&out->start, &out->end, pt));
    return found;
}

// Keeps two candidates within max_dist: the nearest segment, and the nearest one that roughly
// follows the heading. The second is preferred even when it is farther away; a line without dir
// has only the first.
bool mdb_road_near_dir(const utl_pos_sc *pt, std::int32_t heading, std::int32_t cos_lat,
                       std::uint32_t max_dist, mdb_road_near *out, const mdb_rgn_ref_obj *line) {
    snap_header(line, out);
    if (line->dir)
        out->dir = 1;
    const auto radius = static_cast<std::int32_t>(max_dist > 0x7FFFFFFF ? 0x7FFFFFFF : max_dist);
    mdb_rect box;
    mdb_pt_bbox(pt, radius, cos_lat, &box);
    const unsigned n = line->obj.count;
    const utl_pos_sc *p = line->obj.points;
    struct best {
        bool found = false;
        std::uint32_t dist = 0xFFFFFFFF;
        unsigned seg = 0;
        utl_pos_sc nearest{};
    } plain, ahead;
    for (unsigned i = 0; p && i + 1 < n; ++i) {
        const mdb_rect r = seg_rect(p[i], p[i + 1]);
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&r, &box, &ovl);
        if (!ovl)
            continue;
        utl_pos_sc near{};
        const std::uint32_t d = mdb_seg_near_pt(&p[i], &p[i + 1], pt, &near, cos_lat);
        // The box test above is coarse: a segment can touch a corner of the box and still lie
        // beyond max_dist.
        if (d > max_dist)
            continue;
        if (!plain.found || d < plain.dist)
            plain = {true, d, i, near};
        if (line->dir) {
            const std::int32_t dlat =
                static_cast<std::int32_t>(mdb_geo_u(p[i + 1].lat) - mdb_geo_u(p[i].lat));
            const std::int32_t dlon =
                static_cast<std::int32_t>(mdb_geo_u(p[i + 1].lon) - mdb_geo_u(p[i].lon));
            // Longitude is scaled by the cosine so that both components have the same length unit.
            // Latitude comes first, which makes north 0 and east a quarter turn.
            const std::int32_t oct = mdb_vec_octant(dlat, mth_q31_mul(dlon, cos_lat));
            // Less than 135 degrees either way counts as following. Octant 0xE0000000 against
            // heading 0x10000000 wraps to -0x30000000, a turn of 67.5 degrees, and is accepted.
            // The 64-bit type lets an exact half turn be negated.
            const std::int64_t turn =
                static_cast<std::int32_t>(mdb_geo_u(oct) - mdb_geo_u(heading));
            if ((turn < 0 ? -turn : turn) < 0x60000000 && (!ahead.found || d < ahead.dist))
                ahead = {true, d, i, near};
        }
    }
    const best &b = ahead.found ? ahead : plain;
    if (!b.found)
        return false;
    out->dist = b.dist;
    out->seg = static_cast<std::uint16_t>(b.seg);
    out->start = p[b.seg];
    out->end = p[b.seg + 1];
    out->nearest = b.nearest;
    out->end_flag = end_flag(b.seg, n, b.nearest, p);
    out->side = static_cast<std::uint8_t>(mdb_pt_turn_left(&out->start, &out->end, pt));
    return true;
}

void mdb_srch_rect_set(mdb_map_ctx *ctx, const utl_pos_sc *centre, std::int32_t radius,
                       std::int32_t inner_radius) {
    mth_q31 c = mth_sc_cos(centre->lat);
    if (c == 0)
        c = 1;
    mdb_pt_bbox(centre, radius, c, &ctx->search);
    // Without an inner radius the inner box gets a latitude just below the south pole for both
    // north and south, so no real position falls in it. The first ring of the exit search relies
    // on this by passing 0.
    if (inner_radius > 0)
        mdb_pt_bbox(centre, inner_radius, c, &ctx->inner);
    else
        ctx->inner = {static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF,
                      static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF};
}
