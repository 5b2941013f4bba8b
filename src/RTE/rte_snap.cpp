// Road pieces: the stretch of one road between two positions on it, or the whole road, and the
// walk over its polylines clipped to the piece.

#include "RTE/rte_near.h"

#include "RTE/rte_geo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a stretch of road into start and end indexes (polyline, point) with a packed length and
// level, and turns such a piece back into polylines. mdb_road_snap fills the piece, from the
// road's full extent or from two positions on it. mdb_road_snap_pt then begins a walk and
// mdb_road_snap_do continues it through the same iterator, one polyline a call, until 3 ends it.
// Direction is not stored as such: it follows from comparing the two ends. Code that switches
// ctx->level puts it back before returning, and 0xFFFFFFFF stands for no road.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The signed result makes segment 0xFFFF, the mark of a one-point piece, negative, so backwards()
// is false for such a piece when its end segment is below 0x8000.
std::int32_t key_of(std::uint16_t seg, std::uint16_t pt) {
    return static_cast<std::int32_t>(std::uint32_t{seg} << 16 | pt);
}

// The segment outranks the point: start (2, 5) is 0x20005 and end (1, 9) is 0x10009, so that piece
// runs backwards.
bool backwards(const mdb_road_piece *p) {
    return key_of(p->end_seg, p->end_pt) < key_of(p->start_seg, p->start_pt);
}

// Needs n of at least 1, since the first point seeds all four sides.
mdb_rect box_of(const utl_pos_sc *p, unsigned n) {
    mdb_rect r{p[0].lat, p[0].lon, p[0].lat, p[0].lon};
    for (unsigned i = 1; i < n; ++i) {
        r.north = std::max(r.north, p[i].lat);
        r.south = std::min(r.south, p[i].lat);
        r.east = std::max(r.east, p[i].lon);
        r.west = std::min(r.west, p[i].lon);
    }
    return r;
}

// The bounds are made anew because those of a polyline decoded into obj before would not fit this
// line.
void two_points(mdb_rgn_ref_obj *obj, const utl_pos_sc &a, const utl_pos_sc &b) {
    obj->obj.points[0] = a;
    obj->obj.points[1] = b;
    obj->obj.count = 2;
    obj->obj.bounds = box_of(obj->obj.points, 2);
}

} // namespace

// Only the last polyline is decoded, as its point count is the only one needed: 3 polylines, the
// last of 10 points, run from (0, 0) to (2, 9), or the reverse when backward. The positions serve
// the bounds alone. On failure the piece stays all 0xFF.
int mdb_road_snap_whole(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                        std::uint32_t road, const utl_pos_sc *positions, std::uint8_t backward,
                        mdb_road_piece *piece) {
    std::memset(piece, 0xFF, sizeof *piece);
    if (road == kNone)
        return 3;
    const std::uint8_t saved = ctx->level;
    mdb_net_road_rec rec{};
    rec.road = road;
    int rc = mdb_net_road_read(ctx, &rec, 1, nullptr, 0);
    std::uint8_t level = saved;
    // A road without polylines at the current level is read again at its top level, which the
    // piece records so that the walk decodes the same polylines.
    if (rc == 0 && rec.level_count == 0) {
        level = rec.top_level;
        ctx->level = level;
        rc = mdb_net_road_read(ctx, &rec, 1, nullptr, 0);
        ctx->level = saved;
    }
    if (rc != 0)
        return rc;
    if (rec.level_count == 0)
        return 3;
    mdb_obj_id last;
    if ((rc = mdb_net_refs_read(ctx, &rec, &last, 1)) != 0)
        return rc;
    obj->obj.id = last;
    if ((rc = mdb_rgn_obj_read(ctx, obj, cap, nullptr)) != 0)
        return rc;
    const auto segs = static_cast<std::uint16_t>(rec.level_count - 1);
    // An empty polyline gives point 0; count - 1 would wrap to 0xFFFF.
    const auto pts = static_cast<std::uint16_t>(obj->obj.count ? obj->obj.count - 1 : 0);
    piece->start_seg = backward ? segs : 0;
    piece->start_pt = backward ? pts : 0;
    piece->end_seg = backward ? 0 : segs;
    piece->end_pt = backward ? 0 : pts;
    // The level takes the low 4 bits: length 100 at level 3 is stored as 1603. Lengths must stay
    // below 2^28.
    piece->len_level = rec.length << 4 | (level & 15u);
    mdb_seg_bbox(&positions[0], &positions[1], rec.length, &piece->bounds);
    return 0;
}

int mdb_road_snap_pts(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags,
                      std::uint32_t road, utl_pos_sc *positions, mdb_road_piece *piece) {
    std::memset(piece, 0xFF, sizeof *piece);
    if (road == kNone)
        return 3;
    const std::uint8_t saved = ctx->level;
    std::uint8_t level = saved;
    mdb_net_road_rec rec{};
    rec.road = road;
    if (int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    if (rec.level_count == 0)
        level = rec.top_level;
    mdb_road_near_rec r[2];
    // The first pass, at lo_level, fixes the stored length whatever level the piece ends up with.
    ctx->level = ctx->tre.lo_level;
    int rc = mdb_road_near_seg(ctx, obj, flags, road, 2, nullptr, positions, nullptr, r, nullptr);
    const std::uint32_t a0 = r[0].along_len, b0 = r[1].along_len;
    const std::uint32_t len = a0 > b0 ? a0 - b0 : b0 - a0;
    std::uint32_t a = a0, b = b0;
    if (rc == 0 && level != ctx->tre.lo_level) {
        // The second pass starts from the placed positions and their lengths along the road, so it
        // finds the same places among the other level's points. The caller's positions are
        // overwritten.
        positions[0] = r[0].pos;
        positions[1] = r[1].pos;
        ctx->level = level;
        const std::uint32_t targets[2] = {a0, b0};
        rc = mdb_road_near_seg(ctx, obj, flags, road, 2, targets, positions, nullptr, r, nullptr);
        a = r[0].along_len;
        b = r[1].along_len;
    }
    ctx->level = saved;
    if (rc != 0)
        return rc;
    const bool same_point = r[0].seg == r[1].seg && r[0].pt == r[1].pt &&
                            r[0].obj_id == r[1].obj_id && r[0].pos.lat == r[1].pos.lat &&
                            r[0].pos.lon == r[1].pos.lon;
    // The walk expects both point indexes to lie inside the piece, so the end with the smaller
    // length moves up one. Going forward from between points 2 and 3, the start becomes 3.
    if (!same_point && a < b && r[0].off_vertex)
        ++r[0].pt;
    else if (!same_point && b < a && r[1].off_vertex)
        ++r[1].pt;
    // The piece was cleared to 0xFF bytes: only a piece of one segment point keeps 0xFFFF.
    piece->start_seg = same_point ? 0xFFFF : r[0].seg;
    piece->start_pt = r[0].pt;
    piece->end_seg = r[1].seg;
    piece->end_pt = r[1].pt;
    piece->len_level = len << 4 | (level & 15u);
    mdb_seg_bbox(&r[0].pos, &r[1].pos, a > b ? a - b : b - a, &piece->bounds);
    return 0;
}

int mdb_road_snap(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags, std::uint32_t road,
                  utl_pos_sc *positions, const std::uint8_t *mode, mdb_road_piece *piece) {
    // For a whole road the low 15 bits of flags serve as the point capacity; a null mode means two
    // positions.
    if (mode && (*mode & MDB_SNAP_WHOLE))
        return mdb_road_snap_whole(ctx, obj, flags & 0x7FFF, road, positions,
                                   (*mode & MDB_SNAP_FORWARD) ? 0 : 1, piece);
    return mdb_road_snap_pts(ctx, obj, flags, road, positions, piece);
}

namespace {

// Hands out the next polyline of the piece that meets ctx->search, cut at the piece's ends. A
// missing road gives one straight line from start to end, without the search test.
int snap_step(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
              const mdb_road_piece_item *item, mdb_road_piece_it *it) {
    const mdb_road_piece *pc = item->piece;
    if (item->road == kNone) {
        if (!it->first)
            return 3;
        it->first = 0;
        obj->net_ref = kNone;
        obj->dir = 0;
        obj->obj.id = kNone;
        obj->obj.label = kNone;
        two_points(obj, item->start, item->end);
        return 0;
    }
    // The road is decoded once per walk; coming here again with decodes above 0 means the
    // polylines are used up.
    if (it->first || it->handed >= it->count) {
        it->handed = it->ids = it->next_id = 0;
        if (it->decodes > 0)
            return 3;
        const std::uint8_t saved = ctx->level;
        // The indexes count polylines of the piece's own level, so the road must be read at that
        // level.
        ctx->level = static_cast<std::uint8_t>(pc->len_level & 15);
        it->rec.road = item->road;
        const int rc = mdb_net_road_read(ctx, &it->rec, backwards(pc) ? 1 : 0, nullptr, 0);
        ctx->level = saved;
        ++it->decodes;
        if (rc != 0)
            return rc;
        it->count = it->rec.level_count;
    }
    const bool back = it->rec.reverse != 0;
    const bool same_point = pc->start_seg == 0xFFFF;
    int s = pc->start_seg, e = pc->end_seg;
    // Indexes are mirrored to match the reversed reading order: of 5 polylines, start 4 and end 1
    // become 0 and 3.
    if (back) {
        s = it->count - s - 1;
        e = it->count - e - 1;
    }
    while (it->handed < it->count && (same_point || it->handed <= e)) {
        // References come in batches of up to 4, so 6 polylines take reads of 4 and 2.
        if (it->next_id >= it->ids) {
            const auto k = static_cast<std::uint16_t>(std::min(4, it->count - it->handed));
            if (int rc = mdb_net_refs_read(ctx, &it->rec, it->buf, k); rc != 0)
                return rc;
            it->ids = k;
            it->next_id = 0;
        }
        const mdb_obj_id id = it->buf[it->next_id++];
        const int idx = it->handed++;
        obj->obj.id = id;
        // A one-point piece takes the road's first reference for its object and replaces the
        // points; setting handed to count ends the walk.
        if (same_point) {
            if (int rc = mdb_rgn_obj_read(ctx, obj, 0, nullptr); rc != 0)
                return rc;
            two_points(obj, item->start, item->end);
            it->handed = it->count;
            it->first = 0;
            return 0;
        }
        if (it->first && idx < s)
            continue;
        mdb_rect sb;
        std::uint8_t meets = 0;
        // The subdivision's bounds are tested first, which spares decoding polylines that cannot
        // meet the search area.
        if (mdb_rgn_sub_bounds(ctx, &sb, mdb_obj_subdiv(id)) == 0)
            mdb_obj_bbox_ovl(&sb, &ctx->search, &meets);
        if (!meets)
            continue;
        if (int rc = mdb_rgn_obj_read(ctx, obj, cap, nullptr); rc != 0)
            return rc;
        meets = 0;
        mdb_obj_bbox_ovl(&obj->obj.bounds, &ctx->search, &meets);
        if (!meets || obj->obj.count == 0)
            continue;
        utl_pos_sc *p = obj->obj.points;
        int n = obj->obj.count;
        int sp = pc->start_pt, ep = pc->end_pt;
        if (back) {
            mdb_pts_reverse(&obj->obj);
            sp = n - sp - 1;
            ep = n - ep - 1;
        }
        // The end is cut before the start, because cutting the start shifts the indexes. The
        // buffer needs room for two points beyond those decoded, one per end.
        if (idx == e) {
            n = std::clamp(ep + 1, 0, n);
            p[n++] = item->end;
        }
        if (idx == s) {
            // The start goes in front unless the first point already equals it, which avoids a
            // doubled point.
            if (sp <= 0) {
                if (p[0].lat != it->start.lat || p[0].lon != it->start.lon) {
                    std::memmove(p + 1, p, sizeof *p * static_cast<unsigned>(n));
                    p[0] = it->start;
                    ++n;
                }
            } else if (sp == 1) {
                p[0] = it->start;
            } else {
                // The start overwrites the point just before the first kept one: with sp 3 and 7
                // points, 2 are dropped and old point 2 becomes the start. At least one point
                // remains.
                const int drop = std::min(sp - 1, n - 1);
                std::memmove(p, p + drop, sizeof *p * static_cast<unsigned>(n - drop));
                n -= drop;
                p[0] = it->start;
            }
        }
        obj->obj.count = static_cast<std::uint16_t>(n);
        it->first = 0;
        return 0;
    }
    return 3;
}

} // namespace

// Resetting first and decodes is enough to reuse an iterator, as snap_step clears its other
// counters when first is set.
int mdb_road_snap_pt(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                     const mdb_road_piece_item *item, mdb_road_piece_it *it) {
    it->first = 1;
    it->decodes = 0;
    it->start = item->start;
    return snap_step(ctx, obj, cap, item, it);
}

// Call only after mdb_road_snap_pt on the same item and iterator; items of a kind other than 1 end
// at once with 3.
int mdb_road_snap_do(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                     const mdb_road_piece_item *item, mdb_road_piece_it *it) {
    if (item->kind != 1)
        return 3;
    return snap_step(ctx, obj, cap, item, it);
}
