// Bearings along a road between route points: the course at which the road leaves one route point
// and reaches the next, each measured a look-ahead distance along the road piece between them;
// off the roads the straight line between the points stands in.

#include "RTE/rte.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_near.h"
#include "UDB/udb.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint16_t kCap = 257; // points of one polyline; the walk may add two

// The road and map of a route point that is a position on a road of a known map.
bool road_of(std::uint16_t wpt, mdb_obj_key *key, mdb_map_id *map) {
    if (dbm_wpt_class(wpt) != 2)
        return false;
    std::uint16_t slot = 0xFFFF;
    dbm_wpt_call(&slot, &wpt, 2, 0);
    std::uint8_t packed[16];
    if (slot == 0xFFFF || mdb_wpt_get(5, slot, packed) != 0)
        return false;
    mdb_obj_key_unpack(packed, key);
    if (key->type != MDB_OBJ_ROAD_NODE && key->type != MDB_OBJ_ROAD_POS)
        return false;
    const unsigned kind = key->data[0] & 0x1F;
    if (kind == 23 || kind == 20)
        return false;
    *map = mdb_map_id_of_key(key->map_key);
    return *map != MDB_NO_MAP;
}

// The point `part` of `whole` of the way from p to q: 64-bit products, truncating division.
utl_pos_sc between(const utl_pos_sc &p, const utl_pos_sc &q, std::uint32_t part,
                   std::uint32_t whole) {
    const auto step = [&](std::int32_t a, std::int32_t b) {
        const std::int64_t d = std::int64_t{b} - a;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::int64_t>(a) + d * part / static_cast<std::int64_t>(whole)));
    };
    return {step(p.lat, q.lat), step(p.lon, q.lon)};
}

// One pass along the piece from s to e: the course over the look-ahead distance (from s in pass 0,
// towards s in pass 1). False when no piece could be made or walked.
bool pass(mdb_map_ctx *ctx, std::uint32_t road, const utl_pos_sc &s, const utl_pos_sc &e, int which,
          std::uint32_t *look, std::uint32_t *len, std::uint32_t *course) {
    // The points of the piece, in a block this thread keeps: a fresh one for each pass costs more
    // than the walk. It is cleared for each pass, so nothing of the last one is read.
    thread_local std::vector<utl_pos_sc> pts(kCap + 2);
    std::fill(pts.begin(), pts.end(), utl_pos_sc{});
    mdb_rgn_ref_obj obj{};
    obj.obj.points = pts.data();
    utl_pos_sc ends[2] = {s, e};
    mdb_road_piece piece{};
    const bool made = mdb_road_snap(ctx, &obj, kCap, road, ends, nullptr, &piece) == 0;
    if (made) {
        *len = piece.len_level >> 4;
        const std::uint32_t radius = std::min<std::uint32_t>(piece.len_level, 0x7FFFFFFF);
        mdb_srch_rect_set(ctx, &s, static_cast<std::int32_t>(radius), 0);
    }
    if (static_cast<std::int32_t>(*len) < static_cast<std::int64_t>(*look) * 2)
        *look /= 2;
    if (!made)
        return false;
    const auto course_of = [&](const utl_pos_sc &from, const utl_pos_sc &to) {
        return static_cast<std::uint32_t>(which == 0 ? utl_sc_course(&from, &to)
                                                     : utl_sc_course(&to, &from));
    };
    const mdb_road_piece_item item{1, s, e, road, &piece};
    mdb_road_piece_it it{};
    utl_pos_sc start = s, last = e;
    std::uint32_t walked = 0;
    for (int rc = mdb_road_snap_pt(ctx, &obj, kCap, &item, &it); rc == 0;
         rc = mdb_road_snap_do(ctx, &obj, kCap, &item, &it)) {
        const utl_pos_sc *p = obj.obj.points;
        const unsigned n = obj.obj.count;
        for (unsigned k = 1; k < n; ++k) {
            std::uint32_t d = mdb_dist_pts(&p[k - 1], &p[k]);
            // A short first segment before a long second one: measure from its end.
            if (k == 1 && d < *look && n > 2 && mdb_dist_pts(&p[1], &p[2]) > 2 * *look) {
                start = p[1];
                walked = 0;
                k = 2;
                d = mdb_dist_pts(&p[1], &p[2]);
            }
            if (walked + static_cast<std::uint64_t>(d) >= *look) {
                *course = course_of(start, between(p[k - 1], p[k], *look - walked, d));
                return true;
            }
            walked += d;
            last = p[k];
        }
        if (n > 0)
            last = p[n - 1];
    }
    *course = course_of(start, last);
    return true;
}

} // namespace

int mdb_rte_pt_ahead(mdb_map_ctx *ctx, mdb_rte_bear_req *req, std::uint32_t *depart,
                     std::uint32_t *arrive, std::uint32_t *len) {
    if (len == nullptr)
        return 1;
    *len = kNone;
    if (req == nullptr || req->route == nullptr || (depart == nullptr && arrive == nullptr))
        return 1;
    const unsigned count = std::min<unsigned>(req->route->count, UDB_RTE_VIAS);
    if (count < 2 || req->index == 0 || req->index >= count)
        return 1;
    const std::uint16_t wa = req->route->vias[req->index - 1], wb = req->route->vias[req->index];
    utl_pos_sc a{}, b{};
    if (dbm_wpt_get(11, wa, &a) != 1 || dbm_wpt_get(11, wb, &b) != 1)
        return 1;
    if (a.lat == b.lat && a.lon == b.lon) {
        if (depart)
            *depart = 0;
        if (arrive)
            *arrive = 0;
        *len = 0;
        return 0;
    }
    bool got[2] = {depart == nullptr, arrive == nullptr};
    mdb_obj_key ka{}, kb{};
    mdb_map_id map = MDB_NO_MAP, map_b = MDB_NO_MAP; // the road is route point i - 1's
    if (ctx != nullptr && road_of(wa, &ka, &map) && road_of(wb, &kb, &map_b) &&
        mdb_map_open(ctx, map) == 0) {
        const std::uint32_t road = ka.ref & 0x3FFFFF;
        std::uint32_t course = 0;
        if (pass(ctx, road, a, b, 0, &req->look, len, &course) && depart) {
            *depart = course;
            got[0] = true;
        }
        if (pass(ctx, road, b, a, 1, &req->look, len, &course) && arrive) {
            *arrive = course;
            got[1] = true;
        }
    }
    if (!got[0] || !got[1]) {
        *len = mdb_dist_pts(&a, &b);
        const auto straight = static_cast<std::uint32_t>(utl_sc_course(&a, &b));
        if (!got[0])
            *depart = straight;
        if (!got[1])
            *arrive = straight;
    }
    return 0;
}
