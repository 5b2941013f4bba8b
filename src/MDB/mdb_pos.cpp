// The polygons that contain a point, and the best map at a position: of the maps whose summaries
// cover the position, the one that should answer at a resolution, opened only to test whether its
// coverage area really contains the position.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include "TSK/tsk.h"

#include <cstring>
#include <vector>

namespace {

// Answers which polygons of the open map hold a position, and which map should serve it. The map
// search ranks untried candidates by their summaries, opens the best, tests it with the polygon
// search on its coverage areas, and goes round again until one passes or no suitable candidate is
// left. Both searches change the context's search rectangle, and the map search its area filter
// too, so each puts back what it changed. When a map is returned, the context has it open.
constexpr std::uint16_t kCoverageType = 75; // the area that marks where a detailed map has data
constexpr std::uint32_t kCoverageBox = 256; // semicircles around the position

struct cand {
    mdb_map_id id;
    std::uint8_t hi, lo, prio;
    std::uint16_t kind;
    bool base;
};

bool kind_in(std::uint16_t k, std::initializer_list<std::uint16_t> set) {
    for (auto v : set)
        if (k == v)
            return true;
    return false;
}

// The mode m names the branch of better that ended level: 1 when both maps cover r, 2 when both
// are too coarse, 0 otherwise. A base map wins ties in mode 0 and loses them in mode 2. A full tie
// gives false, so the earlier candidate stays.
bool tie(const cand &c, const cand &b, int m) {
    if (kind_in(c.kind, {17, 22}) && kind_in(b.kind, {12, 19}))
        return true;
    if (m == 0 && c.base && !b.base)
        return true;
    return m == 2 && b.base && !c.base;
}

bool covers(const cand &m, unsigned r) {
    return m.lo <= r && r <= m.hi;
}

// True when c should replace b as the best map at resolution r.
bool better(const cand &c, const cand &b, unsigned r) {
    const bool cc = covers(c, r), cb = covers(b, r);
    if (cc && cb) {
        if (c.prio != b.prio)
            return c.prio > b.prio;
        if (c.hi != b.hi)
            return c.hi > b.hi;
        return tie(c, b, 1);
    }
    if (cc != cb)
        return cc;
    if (c.hi < r && b.hi < r) {
        if (c.hi != b.hi)
            return c.hi > b.hi;
        if (c.prio != b.prio)
            return c.prio > b.prio;
        return tie(c, b, 2);
    }
    // At least one map is too detailed for r here, and the lower lo wins: at r = 18, a map of 12
    // to 16 beats one of 20 to 23.
    if (c.lo != b.lo)
        return c.lo < b.lo;
    if (c.prio != b.prio)
        return c.prio > b.prio;
    return tie(c, b, 0);
}

// Mode 0 goes by its flag alone, even for a map that is not shown; the other modes require a shown
// map.
bool admitted(mdb_map_id id, std::uint32_t flags, int mode) {
    if (mode == 0)
        return (flags & 0x4000) != 0;
    if (mode == 1)
        return (flags & 0x2) != 0 && mdb_map_shown(id);
    return mdb_map_shown(id);
}

cand cand_of(mdb_map_id id, const mdb_map_info &info) {
    cand c{};
    c.id = id;
    c.hi = info.res[0];
    // The lowest resolution is that of the last level, read from the first nine entries at most: 5
    // levels use res[4], 12 use res[8].
    c.lo = info.levels == 0 ? 0 : info.res[info.levels > 9 ? 8 : info.levels - 1];
    c.prio = info.prio;
    c.kind = info.prod_kind;
    c.base = mdb_map_cur_loc_on(id);
    return c;
}

bool tried(const std::uint8_t *set, std::size_t i) {
    return (set[i / 8] >> (i % 8)) & 1;
}
void mark(std::uint8_t *set, std::size_t i) {
    set[i / 8] = static_cast<std::uint8_t>(set[i / 8] | 1u << (i % 8));
}

} // namespace

int mdb_area_at_pt(mdb_map_ctx *ctx, const utl_pos_sc *pt, mdb_rgn_obj *obj, unsigned max,
                   std::uint32_t *ids_out, std::uint8_t *ext_out, unsigned count) {
    const mdb_rect saved = ctx->search;
    unsigned found = 0;
    std::uint8_t in = 0;
    mdb_rect_has_pt(&saved, pt, &in);
    if (in && count > 0) {
        // A rectangle shrunk to the point makes the walk offer only polygons whose bounds can
        // touch it.
        ctx->search = {pt->lat, pt->lon, pt->lat, pt->lon};
        auto ext = [&](unsigned i) { return ext_out ? ext_out + i * MDB_EXT_ATTR_SIZE : nullptr; };
        int rc = mdb_rgn_first(ctx, obj, max, ext(0));
        // Status 2 means the polygon's points could not be delivered, so it cannot be tested, but
        // the walk goes on past it.
        while (rc == 0 || rc == 2) {
            if (rc == 0 && obj->count > 0 &&
                mdb_poly_has_pt(obj->points, obj->count, obj->bounds.north, obj->bounds.east,
                                obj->bounds.south, obj->bounds.west, pt)) {
                if (ids_out)
                    ids_out[found] = obj->id;
                // Stopping before the next read keeps the last hit in obj and avoids writing
                // attributes past the final slot.
                if (++found == count)
                    break;
            }
            // A miss leaves found unchanged, so the next read overwrites the attributes of the
            // rejected polygon.
            rc = mdb_rgn_next(ctx, obj, max, ext(found));
        }
    }
    for (unsigned i = found; i < count; ++i) {
        if (ids_out)
            ids_out[i] = 0xFFFFFFFF;
        if (ext_out)
            ext_out[i * MDB_EXT_ATTR_SIZE] = 0xFF;
    }
    ctx->search = saved;
    return found ? 0 : 3;
}

int mdb_area_at_pt1(mdb_map_ctx *ctx, const utl_pos_sc *pt, mdb_rgn_obj *obj, unsigned max,
                    std::uint32_t *id_out, std::uint8_t *ext_out) {
    return mdb_area_at_pt(ctx, pt, obj, max, id_out, ext_out, 1);
}

mdb_map_id mdb_find_at_pos(mdb_map_ctx *ctx, const utl_pos_sc *pos, const mdb_pos_req *req,
                           std::uint8_t r, std::uint8_t *finest) {
    if (finest)
        *finest = 0;
    std::vector<mdb_map_id> ids;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        // Ends the listing if the enumeration comes round to its first map again.
        if (!ids.empty() && id == ids.front())
            break;
        ids.push_back(id);
    }
    if (ids.empty())
        return MDB_NO_MAP;
    tsk_mhndl h = 0;
    tsk_mem_alloc(static_cast<std::uint32_t>((ids.size() + 7) / 8), TSK_MEM_UNOWNED, &h);
    if (!h)
        return MDB_NO_MAP;
    auto *set = static_cast<std::uint8_t *>(tsk_mem_lock(h));
    std::memset(set, 0, (ids.size() + 7) / 8);

    mdb_map_id result = MDB_NO_MAP;
    // The best map that opened and whose bounds hold the position, though no coverage area of it
    // does: the answer when no map answers for the position (a point just off a coast).
    mdb_map_id fallback = MDB_NO_MAP;
    for (;;) {
        // The best untried candidate.
        bool have = false;
        cand best{};
        std::size_t best_i = 0;
        // Maps with flag 0x40 are considered only when the first pass finds no other candidate.
        for (int pass = 1; pass <= 2 && !have; ++pass) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const mdb_map_rec *rec = mdb_map_get(ids[i]);
                if (!rec || tried(set, i))
                    continue;
                mdb_map_info info{};
                mdb_map_info_unpack(rec + 28, &info);
                if ((pass == 1 && (info.flags & 0x40)) || !admitted(ids[i], info.flags, req->mode))
                    continue;
                std::uint8_t in = 0;
                mdb_rect_has_pt(&info.bounds, pos, &in);
                if (!in)
                    continue;
                const cand c = cand_of(ids[i], info);
                if (finest && c.hi > *finest)
                    *finest = c.hi;
                if (!have || better(c, best, r)) {
                    best = c;
                    best_i = i;
                    have = true;
                }
            }
        }
        if (!have)
            break;
        // Ends the search instead of skipping the map: with r = 16 a lo of 20 is still tried, 21
        // is not. An earlier fallback can still answer.
        if (best.lo > r + 4 && !best.base && !kind_in(best.kind, {6, 7, 16}))
            break;
        // Marked before the test, so a map that fails to open or misses the position is not picked
        // again and the loop must end.
        mark(set, best_i);

        // Test it: inside its bounds, opens, and (for maps with coverage areas) in one of them.
        const mdb_map_rec *rec = mdb_map_get(best.id);
        mdb_map_info info{};
        mdb_map_info_unpack(rec + 28, &info);
        if (mdb_map_open(ctx, best.id) != 0)
            continue;
        // Without flag 0x20, or with 0x40, the bounds alone decide and no coverage area is looked
        // for.
        if (!(info.flags & 0x20) || (info.flags & 0x40)) {
            result = best.id;
            break;
        }
        const void *saved_filter = ctx->iter[MDB_AREAS].type_filter;
        const std::uint16_t type = kCoverageType;
        const mdb_type_filt only{&type, 1, 1, nullptr};
        // The filter points at a local of this round, so it must be restored before the round
        // ends.
        ctx->iter[MDB_AREAS].type_filter = &only;
        const mdb_rect saved = ctx->search;
        ctx->search = {mdb_wrap_add(pos->lat, kCoverageBox), mdb_wrap_add(pos->lon, kCoverageBox),
                       mdb_wrap_add(pos->lat, 0u - kCoverageBox),
                       mdb_wrap_add(pos->lon, 0u - kCoverageBox)};
        mdb_map_level_sel(ctx, best.hi, 0);
        const int rc = mdb_area_at_pt1(ctx, pos, req->obj, req->max, nullptr, nullptr);
        ctx->search = saved;
        ctx->iter[MDB_AREAS].type_filter = saved_filter;
        if (rc == 0) {
            result = best.id;
            break;
        }
        // Candidates come best first, so the first one kept is the one to fall back on.
        if (fallback == MDB_NO_MAP)
            fallback = best.id;
    }
    tsk_mem_free(&h);
    // Later candidates may have been opened since, so the fallback has to be opened again.
    if (result == MDB_NO_MAP && fallback != MDB_NO_MAP && mdb_map_open(ctx, fallback) == 0)
        result = fallback;
    return result;
}
