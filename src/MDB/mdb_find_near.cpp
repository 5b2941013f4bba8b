// The nearest finders. Each searches the chosen maps in growing distance rings and merges the
// candidates of all maps, so that results come out in ascending distance across maps a ring at a
// time; the route finder cuts the route's corridor into groups of bounded area and runs the type
// finder over each group's rectangle. Also the meetings of two streets in the open map.

#include "MDB/mdb_find_near.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "RTE/rte_geo.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Finds the nearest points of given types around a position or along a route, and the meetings of
// two streets. The ring finds describe their work in a Ring and hand it to ring_merge, which opens
// the chosen maps in turn, lets batch collect candidates and passes finished ones to a callback
// that writes the results. mdb_find_t1b turns route keys into a simplified corridor and calls
// mdb_find_t18 once for each group of segments, lending it fields of the same request. The finders
// share one map context, so the open map, level and search rectangle change under way, while the
// point type filter is put back after use.
constexpr double kSemiPerMetre = 107.17318796639678;

// Ring radii in map units: 20, 50, 100, 200, 500 and 1000 km. Ring k lies between entries k-1 and
// k, which is why the table starts with 0.
constexpr std::uint32_t kRings15[] = {0, 2143463, 5358659, 10717318, 21434637, 53586593, 107173187};
// About 5, 10, 20, 40 and 60 statute miles.
constexpr std::uint32_t kRings17[] = {0, 862394, 1724788, 3449577, 6899154, 10348731};
// The same steps as kRings15, with 4 and 10 km added in front for denser kinds of points.
constexpr std::uint32_t kRings18[] = {0,        428692,   1071731,  2143463,  5358659,
                                      10717318, 21434637, 53586593, 107173187};
constexpr std::uint16_t kCityTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// A candidate: the worker's result with the map it came from.
struct Cand {
    // The map has to be kept with the candidate, because the context has moved on to other maps by
    // the time it is handed out.
    mdb_obj_id ref;
    std::uint32_t dist;
    mdb_map_key map;
    mdb_map_id id;
};

// The cosine is scaled to 2^31. Zero is replaced by 1 so that east-west distances keep a nonzero
// scale at a pole.
std::int32_t cos_at(std::int32_t lat) {
    const std::int32_t c = mth_sc_cos(lat);
    return c == 0 ? 1 : c;
}

// The work of one ring search: the type filter, the nearest filter, and where it runs.
struct Ring {
    // types is held by value, but the arrays it points to are the caller's and must outlive the
    // search. list and filter may be null.
    mdb_find_env *env;
    const mdb_find_map_sel *list;
    std::uint32_t maps;
    const utl_pos_sc *pos;
    mdb_type_filt types;
    const mdb_near_filter *filter;
    // The most results given in all; the caller's result array needs room for this many.
    std::uint32_t cap;
};

// One map's batch of at most n candidates in the context's current rectangle.
int batch(const Ring &r, std::uint32_t n, std::vector<Cand> *out) {
    mdb_map_ctx *ctx = r.env->ctx;
    utl_pos_sc pts[4] = {};
    mdb_rgn_obj obj{};
    obj.points = pts;
    // The entries start zeroed, so an id of 0 marks the end of what the search filled in.
    std::vector<mdb_near_res> res(n);
    // The filter points into the Ring, so it must not stay in the context. It is put back before
    // the status is looked at, which covers failures too.
    const void *saved = ctx->iter[MDB_POINTS].type_filter;
    ctx->iter[MDB_POINTS].type_filter = &r.types;
    const int rc =
        mdb_lfind_nearest(ctx, r.pos, &obj, res.data(), static_cast<std::uint16_t>(n), r.filter);
    ctx->iter[MDB_POINTS].type_filter = saved;
    // Status 3 is accepted like success, and the candidates found are used.
    if (rc != 0 && rc != 3)
        return rc;
    for (const mdb_near_res &e : res) {
        if (e.id == 0)
            break;
        out->push_back({e.id, e.dist, ctx->key, ctx->id});
    }
    return 0;
}

bool by_dist(const Cand &a, const Cand &b) {
    return a.dist < b.dist;
}

// The ring merge: emit(candidate) for each result in ascending distance, at most cap.
template <class Emit>
void ring_merge(const Ring &r, const std::uint32_t *rings, unsigned ring_count, bool first_only,
                Emit &&emit) {
    // The first emitted entries have already been handed out and must keep their places; sorting
    // touches just the part behind them.
    std::vector<Cand> kept;
    std::uint32_t emitted = 0;
    mdb_map_ctx *ctx = r.env->ctx;
    for (unsigned ring = 1; ring < ring_count && emitted < r.cap; ++ring) {
        // With first_only the search stays in the first map of the list.
        const std::uint32_t maps = first_only ? std::min<std::uint32_t>(r.maps, 1) : r.maps;
        for (std::uint32_t m = 0; m < maps && r.list; ++m) {
            // A map that is absent or does not open is skipped, and the search goes on with the
            // others.
            if (r.list[m].id == MDB_NO_MAP || mdb_map_open(ctx, r.list[m].id) != 0)
                continue;
            mdb_map_level_sel(ctx, 24, 0);
            mdb_srch_rect_set(ctx, r.pos, static_cast<std::int32_t>(rings[ring]),
                              static_cast<std::int32_t>(rings[ring - 1]));
            const std::size_t before = kept.size();
            // Asks for no more than can still be given out. A map whose search fails adds nothing.
            if (batch(r, r.cap - emitted, &kept) != 0) {
                kept.resize(before);
                continue;
            }
            // Each batch comes in ascending distance; the merged part from the emitted ones on
            // is sorted again, equal distances in the order they came.
            std::stable_sort(kept.begin() + emitted, kept.end(), by_dist);
            // Trimmed after sorting, so what falls away is the farthest.
            if (kept.size() > r.cap)
                kept.resize(r.cap);
        }
        // A ring is handed out once every map has been searched for it. Candidates farther than
        // the ring (the corners of its rectangle) wait for the next ring, which may hold nearer
        // ones; a full list therefore does not stop the rings before it is handed out.
        while (emitted < kept.size() && kept[emitted].dist <= rings[ring])
            emit(kept[emitted++]);
    }
    // After the last ring the waiting candidates go out as well. With a last radius of 1000 km, a
    // hit at 1100 km in a corner of the rectangle is still given.
    while (emitted < kept.size() && emitted < r.cap)
        emit(kept[emitted++]);
}

// The data bytes are cleared because mdb_find_t1b recognises repeats by comparing whole results
// byte by byte.
void result(mdb_find_res *res, const Cand &c, std::uint8_t type) {
    mdb_obj_key_empty(res);
    res->map_key = c.map;
    res->ref = c.ref;
    res->type = type;
    std::memset(res->data, 0, sizeof res->data);
}

// Turns the first requested point type into the object type of the results. Types 1 to 0xD give 5,
// the type that mdb_find_t15 gives its cities.
std::uint8_t type_of_0x18(std::uint16_t t) {
    if (t == 0x12 || (t >= 0x29 && t <= 0x30))
        return 0x14;
    if (t >= 1 && t <= 0xD)
        return 5;
    if (t == 0x1D)
        return 0x20;
    return 0x12;
}

std::uint32_t capped(std::uint32_t want) {
    return std::min(want, MDB_NEAR_CAP);
}

// The points of exactly the source's name in the open map's rectangle, by distance (0x17's
// same-name mode).
int same_name(mdb_find_env *env, const mdb_find_req17 *req, const char *name, std::uint32_t cap,
              std::vector<Cand> *out) {
    mdb_map_ctx *ctx = env->ctx;
    // The search window writes the label of the current entry here, and the loop below compares it
    // with the wanted name.
    char text[151] = {};
    mdb_lfind_e_win w{};
    w.head.text = text;
    // The length includes the terminating zero.
    w.head.len = static_cast<std::uint16_t>(std::strlen(name) + 1);
    const std::uint32_t mask = req->masks ? req->masks[0] : 0xFFFFFFFF;
    // Only the first requested type and its mask are used. A failure here is returned, and
    // mdb_find_t17 then falls back to the ring search.
    int rc = mdb_lfind_e_first(ctx, name, req->types[0], mask, &w);
    if (rc != 0)
        return rc;
    const std::int32_t cosv = cos_at(req->pos->lat);
    // Entries of the same name stand together, so the first different label ends the walk. The
    // guard bounds it at 65536 steps.
    for (unsigned guard = 0; rc == 0 && std::strcmp(text, name) == 0 && guard < 65536; ++guard) {
        utl_pos_sc pts[4] = {};
        mdb_rgn_obj obj{};
        obj.points = pts;
        obj.id = w.obj;
        if (mdb_rgn_obj_by_id(ctx, &obj, nullptr) == 0) {
            const utl_pos_sc p{obj.lat, obj.lon};
            std::uint8_t in = 0;
            mdb_rect_has_pt(&ctx->search, &p, &in);
            // A point can come up under several entries. The reference is enough to recognise it,
            // as the whole search stays in one map.
            const bool seen = std::any_of(out->begin(), out->end(),
                                          [&](const Cand &c) { return c.ref == obj.id; });
            if (in && !seen)
                out->push_back({obj.id,
                                mth_q31_hypot(utl_sc_diff(p.lon, req->pos->lon),
                                              utl_sc_diff(p.lat, req->pos->lat), cosv),
                                ctx->key, ctx->id});
        }
        rc = mdb_lfind_e_next(ctx, &w);
    }
    // Sorted before trimming, so the nearest namesakes are the ones kept.
    std::stable_sort(out->begin(), out->end(), by_dist);
    if (out->size() > cap)
        out->resize(cap);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int mdb_city_same_name(mdb_map_ctx *ctx, const mdb_rgn_obj *point, mdb_lbl_city_obj *out,
                       mdb_map_id *map_id) {
    // Finds the city record that bears the point's name, nearest to it. On entry *map_id names the
    // map to search, with MDB_NO_MAP for the open one; it is set to the open map when that is the
    // one used. Answers 1 when nothing fits.
    if (!ctx || !point || !out || !map_id)
        return 1;
    char name[151] = {};
    mdb_rgn_obj copy = *point;
    // The name must be read while the point's own map is open; the step below may open another.
    const bool named =
        mdb_obj_lbl_get(ctx, &copy, MDB_LBL_POINT, name, sizeof name, 0) == 0 && name[0] != '\0';
    const mdb_map_id open = ctx->id;
    bool reopen = false;
    if (*map_id == MDB_NO_MAP || *map_id == open || !named) {
        *map_id = open;
    } else {
        if (mdb_map_open(ctx, *map_id) != 0)
            return 1;
        reopen = true;
    }
    // The city records of exactly that name, through the city index by name: the nearest to the
    // point within about 30 km. A record not named by a point has no position to measure.
    std::int32_t cosv = mth_sc_cos(point->lat);
    // Keeps the scale positive, like cos_at, and covers a negative cosine as well.
    if (cosv < 1)
        cosv = 1;
    std::uint32_t best = 0xFFFFFFFF, best_d = 3210000;
    if (named) {
        char text[151] = {};
        mdb_lfind_g_win w{};
        w.head.text = text;
        w.head.len = static_cast<std::uint16_t>(std::strlen(name) + 1);
        int found = mdb_lfind_g_first(ctx, name, 0, 0xFFFFFFFF, 0xFFFFFFFF, &w);
        for (unsigned guard = 0; found == 0 && std::strcmp(text, name) == 0 && guard < 65536;
             ++guard) {
            utl_pos_sc pts[4];
            mdb_rgn_obj at{};
            at.points = pts;
            at.id = w.obj;
            if (w.obj != MDB_NONE && mdb_rgn_obj_by_id(ctx, &at, nullptr) == 0) {
                const std::uint32_t d = mth_q31_hypot(utl_sc_diff(at.lon, point->lon),
                                                      utl_sc_diff(at.lat, point->lat), cosv);
                // Strictly nearer, so the first of two equally near records stays.
                if (d < best_d) {
                    best_d = d;
                    // The cursor is the number of the city record, which the lookup below takes as
                    // its key.
                    best = w.cursor;
                }
            }
            found = mdb_lfind_g_next(ctx, &w);
        }
    }
    int rc = 1;
    if (best != 0xFFFFFFFF) {
        // The lookup reads the city number from out and fills in the rest, while the map that
        // holds the record is still open.
        out->city = best;
        rc = mdb_lbl_obj_lookup(ctx, out);
    }
    // The caller goes on working in the map it had open, so that one is opened again.
    if (reopen && open != MDB_NO_MAP)
        mdb_map_open(ctx, open);
    return rc;
}

bool mdb_city_store_ok(const mdb_glbl_list *store) {
    // An entry takes 18 bytes: 12 of packed key, 4 of city number and 2 of map id.
    // mdb_city_store_put does not test this itself, so it must be asked first.
    return store && store->list && store->count && store->cap != 0 && store->entry_size >= 18;
}

void mdb_city_store_put(mdb_glbl_list *store, const mdb_obj_key &point, std::uint32_t city,
                        mdb_map_id map) {
    std::uint8_t *e = store->list + std::size_t{*store->count} * store->entry_size;
    mdb_obj_key_pack(point, e);
    utl_le_put32(e + 12, city);
    utl_le_put16(e + 16, map);
    // The count is also the next slot to write. After the last slot it returns to 0, and further
    // entries overwrite the oldest ones.
    if (++*store->count >= store->cap)
        *store->count = 0;
}

namespace {

// The point store entry of a found city.
void store_city(mdb_find_env *env, const mdb_find_res &res, mdb_map_id *cache) {
    mdb_glbl_list *store = env->glbl;
    if (!mdb_city_store_ok(store))
        return;
    mdb_map_ctx *ctx = env->ctx;
    const mdb_map_id id = mdb_map_id_of_key(res.map_key);
    // Switching maps here does not disturb ring_merge, which hands out candidates after its maps
    // are searched and opens each map again for the next ring.
    if (id == MDB_NO_MAP || (ctx->id != id && mdb_map_open(ctx, id) != 0))
        return;
    utl_pos_sc pts[4];
    mdb_rgn_obj obj{};
    obj.points = pts;
    obj.id = res.ref;
    mdb_lbl_city_obj city{};
    if (mdb_rgn_obj_by_id(ctx, &obj, nullptr) != 0 ||
        mdb_city_same_name(ctx, &obj, &city, cache) != 0)
        return;
    // A city without a record of its name is left out of the store; its result stands all the
    // same.
    mdb_city_store_put(store, res, city.city, *cache);
}

} // namespace

int mdb_find_t15(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req15 *>(request);
    if (!req || !results || !env || !env->ctx || !req->pos)
        return 1;
    // Takes the count when the caller passes no counter, so the code below need not test for one.
    std::uint32_t own = 0;
    std::uint32_t *given = req->given ? req->given : &own;
    *given = 0;
    const Ring r{env,     req->list,        req->count, req->pos, {kCityTypes, 13, 1, nullptr},
                 nullptr, capped(req->want)};
    // With a capacity the point store can hold, each city's record of the same name goes there.
    const bool store = r.cap <= 51 && env->glbl && env->glbl->list;
    // Carried from one city to the next: a lookup leaves the map it used here, and the next named
    // city is looked up in that map.
    mdb_map_id cache = MDB_NO_MAP;
    ring_merge(r, kRings15, 7, false, [&](const Cand &c) {
        mdb_find_res &res = results[(*given)++];
        result(&res, c, 5);
        if (store)
            store_city(env, res, &cache);
    });
    return 0;
}

int mdb_find_t17(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req17 *>(request);
    if (!req || !results || !env || !env->ctx || !req->pos || !req->types || req->type_count == 0)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *given = req->given ? req->given : &own;
    *given = 0;
    const std::uint32_t cap = capped(req->want);
    // Besides the usual result, the map id goes into the data bytes, low byte first: 0x2005
    // becomes 0x05 in data[1] and 0x20 in data[2].
    const auto put = [&](const Cand &c) {
        mdb_find_res &res = results[(*given)++];
        result(&res, c, 0x14);
        res.data[1] = static_cast<std::uint8_t>(c.id);
        res.data[2] = static_cast<std::uint8_t>(c.id >> 8);
    };
    const mdb_type_filt types{req->types, static_cast<std::uint16_t>(req->type_count), 1,
                              req->masks};
    mdb_map_ctx *ctx = env->ctx;
    // Same-name mode: the namesakes of the source point in its own map.
    if (req->key && req->key->type == 0x14 && req->key->map_key != 0) {
        const mdb_map_id id = mdb_map_id_of_key(req->key->map_key);
        char name[151] = {};
        utl_pos_sc pts[4] = {};
        mdb_rgn_obj obj{};
        obj.points = pts;
        obj.id = req->key->ref;
        // If the map does not open, or the point or its name cannot be read, the same-name mode is
        // given up and the ring search below answers instead.
        if (id != MDB_NO_MAP && mdb_map_open(ctx, id) == 0 &&
            mdb_rgn_obj_by_id(ctx, &obj, nullptr) == 0 &&
            mdb_obj_lbl_get(ctx, &obj, MDB_LBL_POINT, name, sizeof name, 0) == 0 && name[0]) {
            mdb_map_level_sel(ctx, 24, 0);
            // Saved and put back around same_name, since the filter points to a local.
            const void *saved = ctx->iter[MDB_POINTS].type_filter;
            ctx->iter[MDB_POINTS].type_filter = &types;
            std::uint8_t info[MDB_INFO_SIZE] = {};
            mdb_map_info mi{};
            if (mdb_prod_info_get(id, info) == 0) {
                mdb_map_info_unpack(info, &mi);
                // The whole map is searched, with no distance limit. same_name tests its points
                // against this rectangle.
                ctx->search = mi.bounds;
            }
            // Both latitudes are one step below the south pole, so no valid position lies inside
            // the inner rectangle.
            ctx->inner = {static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF,
                          static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF};
            std::vector<Cand> found;
            const int rc = same_name(env, req, name, cap, &found);
            ctx->iter[MDB_POINTS].type_filter = saved;
            // A search that worked is the final answer, even if no namesake lay in the rectangle.
            if (rc == 0) {
                for (const Cand &c : found)
                    put(c);
                return 0;
            }
        }
    }
    const Ring r{env, req->list, req->count, req->pos, types, nullptr, cap};
    ring_merge(r, kRings17, 6, false, put);
    return 0;
}

// Works in two ways. Without a corridor it is a ring search with an optional name or property
// filter. With one, as mdb_find_t1b sets it up, it makes a single pass over the group's rectangle
// and needs req->rect.
int mdb_find_t18(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req18 *>(request);
    if (!req || !results || !env || !env->ctx || !req->pos || !req->types || req->type_count == 0)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *given = req->given ? req->given : &own;
    *given = 0;
    const std::uint32_t cap = capped(req->want);
    const std::uint8_t type = type_of_0x18(req->types[0]);
    const auto put = [&](const Cand &c) { result(&results[(*given)++], c, type); };
    const mdb_type_filt types{req->types, static_cast<std::uint16_t>(req->type_count), 1,
                              req->masks};
    const bool named = req->name && req->name[0];
    mdb_near_filter f{};
    const mdb_near_filter *filter = nullptr;
    std::vector<mdb_near_route_pt> route;
    const bool corridor = req->cor && req->cor_count > 0;
    if (corridor) {
        f.kind = 3;
        // The vector must be complete before its address goes into the filter, as adding to it
        // could move the data. It has to live until the search is done.
        route.reserve(req->cor_count);
        for (std::uint32_t k = 0; k < req->cor_count; ++k)
            route.push_back({req->cor[k].lat, req->cor[k].lon, req->cor[k].along});
        f.route = route.data();
        f.route_count = req->cor_count;
        // The width is given in metres: 1000 becomes 107173 units.
        f.corridor = static_cast<std::uint32_t>(req->width * kSemiPerMetre);
        f.name = req->name;
        filter = &f;
    } else if (req->types[0] == 0x12) {
        // Points of interest of the general type are held to the property fields asked for.
        f.kind = 1;
        f.props = req->w9;
        f.name = named ? req->name : nullptr;
        filter = &f;
    } else if (named) {
        // A name alone asks for filter kind 2; with neither name nor corridor the filter stays
        // null, unless the first type is 0x12.
        f.kind = 2;
        f.name = req->name;
        filter = &f;
    }
    const Ring r{env, req->list, req->count, req->pos, types, filter, cap};
    if (!corridor) {
        ring_merge(r, kRings18, 9, req->one_map != 0, put);
        return 0;
    }
    // One pass over the maps whose bounds meet the group's rectangle; everything found is given.
    if (!req->rect)
        return 1;
    std::vector<Cand> kept;
    mdb_map_ctx *ctx = env->ctx;
    const std::uint32_t maps = req->one_map ? std::min<std::uint32_t>(req->count, 1) : req->count;
    for (std::uint32_t m = 0; m < maps && req->list; ++m) {
        std::uint8_t info[MDB_INFO_SIZE] = {};
        mdb_map_info mi{};
        if (req->list[m].id == MDB_NO_MAP || mdb_prod_info_get(req->list[m].id, info) != 0)
            continue;
        mdb_map_info_unpack(info, &mi);
        std::uint8_t meets = 0;
        // Maps that do not touch the rectangle are ruled out by their summary bounds, without
        // being opened.
        mdb_obj_bbox_ovl(&mi.bounds, req->rect, &meets);
        if (!meets || mdb_map_open(ctx, req->list[m].id) != 0)
            continue;
        mdb_map_level_sel(ctx, 24, 0);
        ctx->search = *req->rect;
        // The inner rectangle is that of the previous group. The first group has none and gets one
        // that holds no valid position.
        ctx->inner = req->prev ? *req->prev
                               : mdb_rect{static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF,
                                          static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF};
        const std::size_t before = kept.size();
        if (batch(r, cap, &kept) != 0) {
            kept.resize(before);
            continue;
        }
        // Nothing has been handed out yet, so the whole list is sorted again, and trimming drops
        // the farthest over the maps searched so far.
        std::stable_sort(kept.begin(), kept.end(), by_dist);
        if (kept.size() > cap)
            kept.resize(cap);
    }
    for (const Cand &c : kept)
        put(c);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The route corridor

float mdb_box_area_sqmi(const mdb_rect &r, std::int32_t cos_lat) {
    // Metres per map unit. A box of 862394 units each way at the equator is about 8047 m or 5
    // miles wide, so its area is about 25 square miles, the limit mdb_find_t1b sets for a group.
    constexpr double kMetre = 0.009330691929342825;
    const float h = static_cast<float>(
        static_cast<double>(static_cast<std::int64_t>(r.north) - r.south) * kMetre);
    // The unsigned difference stays right for a box across the 180 degree meridian: from
    // 0x7FFFFFF0 east to 0x80000010 is 32 units.
    const std::uint32_t span =
        static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
    const float w =
        static_cast<float>(static_cast<double>(span) * (cos_lat / 2147483648.0) * kMetre);
    // The factor from metres to miles is applied twice, once for each side.
    return h * w * 0.00062137f * 0.00062137f;
}

namespace {

// The distance of v from the chord a-b.
std::uint32_t chord_dist(const mdb_cor_vtx &a, const mdb_cor_vtx &b, const mdb_cor_vtx &v,
                         std::int32_t cosv) {
    const utl_pos_sc p0{a.lat, a.lon}, p1{b.lat, b.lon}, p{v.lat, v.lon};
    utl_pos_sc foot{};
    return mdb_seg_near_pt(&p0, &p1, &p, &foot, cosv);
}

// The vertex between a and b farthest from their chord (the later one on ties), with its distance.
unsigned cor_far(const mdb_cor_vtx *list, unsigned a, unsigned b, std::int32_t cosv,
                 std::uint32_t *dist) {
    // Expects at least one vertex between a and b; mdb_cor_simplify checks that before it calls.
    unsigned far = a + 1;
    *dist = 0;
    for (unsigned k = a + 1; k < b; ++k) {
        const std::uint32_t d = chord_dist(list[a], list[b], list[k], cosv);
        if (d >= *dist) {
            *dist = d;
            far = k;
        }
    }
    return far;
}

} // namespace

// Thins the line without recursion. The stack holds end vertices still to be reached, and anchor
// is the last vertex kept. With five vertices and vertex 2 too far from chord 0-4, 2 is pushed; if
// chords 0-2 and 2-4 then fit, vertices 0, 2 and 4 remain. The first and last vertex are kept in
// every case.
void mdb_cor_simplify(mdb_cor_vtx *list, unsigned *count, std::uint32_t tolerance,
                      std::int32_t cos_lat) {
    const unsigned n = *count;
    if (n < 3)
        return;
    std::vector<unsigned> stack{n - 1};
    std::vector<mdb_cor_vtx> kept{list[0]};
    unsigned anchor = 0;
    while (!stack.empty()) {
        const unsigned top = stack.back();
        std::uint32_t d = 0;
        // Neighbours have nothing between them, so d stays 0 and the end vertex is kept.
        if (top > anchor + 1) {
            const unsigned far = cor_far(list, anchor, top, cos_lat, &d);
            if (d > tolerance) {
                stack.push_back(far);
                continue;
            }
        }
        kept.push_back(list[top]);
        anchor = top;
        stack.pop_back();
    }
    // The result is no longer than the input, so it fits in place. The vertices keep their along
    // values, which therefore still count the distance of the unthinned route.
    std::copy(kept.begin(), kept.end(), list);
    *count = static_cast<unsigned>(kept.size());
}

// Appends a place with its distance along the route. When the list is full it is first thinned to
// make room. False means that no room could be made and nothing was added.
bool mdb_cor_add(mdb_cor_vtx *list, unsigned *count, unsigned max, const utl_pos_sc &p) {
    if (max == 0)
        return false;
    if (*count >= max) {
        // Each latitude is halved before adding, so that the sum cannot overflow 32 bits.
        const std::int32_t cosv = cos_at((list[0].lat >> 1) + (list[*count - 1].lat >> 1));
        // Tolerances of about 50, 100, 250, 500 and 1000 m, tried in turn until the list is under
        // three quarters full; with a maximum of 100 that means at most 74 vertices. Small ones
        // come first to lose as little shape as possible.
        for (const std::uint32_t tol : {5358u, 10717u, 26793u, 53586u, 107173u}) {
            if (*count < max * 3 / 4)
                break;
            mdb_cor_simplify(list, count, tol, cosv);
        }
        if (*count >= max)
            return false;
    }
    std::uint32_t along = 0;
    if (*count > 0) {
        const mdb_cor_vtx &q = list[*count - 1];
        const std::uint32_t step =
            mth_q31_hypot(utl_sc_diff(p.lon, q.lon), utl_sc_diff(p.lat, q.lat),
                          cos_at((p.lat >> 1) + (q.lat >> 1)));
        // A step of zero length adds no vertex, which keeps along strictly rising from one
        // addition to the next.
        along = q.along + step;
        if (along == q.along)
            return true; // the same place again
    }
    list[(*count)++] = {p.lat, p.lon, along};
    return true;
}

// Starts the corridor at the position when that lies within about 1 km of it (107174 units). A
// corridor farther away is left unchanged.
void mdb_cor_trim(mdb_cor_vtx *list, unsigned *count, unsigned max, const utl_pos_sc &pos) {
    const unsigned n = *count;
    if (n == 0)
        return;
    const std::int32_t cosv = cos_at(pos.lat);
    if (n == 1) {
        const utl_pos_sc v{list[0].lat, list[0].lon};
        const std::uint32_t d =
            mth_q31_hypot(utl_sc_diff(v.lon, pos.lon), utl_sc_diff(v.lat, pos.lat), cosv);
        if (d >= 107174 || max < 2)
            return;
        // The single place moves to the second slot before the first is overwritten with the
        // position, and its along value becomes the distance from there.
        list[1] = {list[0].lat, list[0].lon, d};
        list[0] = {pos.lat, pos.lon, 0};
        *count = 2;
        return;
    }
    std::uint32_t best = 0xFFFFFFFF;
    unsigned seg = 0;
    utl_pos_sc foot{};
    for (unsigned k = 0; k + 1 < n; ++k) {
        const utl_pos_sc a{list[k].lat, list[k].lon}, b{list[k + 1].lat, list[k + 1].lon};
        utl_pos_sc f{};
        const std::uint32_t d = mdb_seg_near_pt(&a, &b, &pos, &f, cosv);
        // Strictly nearer, so where two segments meet at the nearest point the earlier one is
        // taken.
        if (d < best) {
            best = d;
            seg = k;
            foot = f;
        }
    }
    if (best >= 107174)
        return;
    // The distance along the route at the foot point. If the segment starts at 5000 and the foot
    // lies 1200 further on, off is 6200, and a next vertex at 9000 ends up at 2800.
    const std::uint32_t off =
        list[seg].along + mth_q31_hypot(utl_sc_diff(foot.lon, list[seg].lon),
                                        utl_sc_diff(foot.lat, list[seg].lat), cosv);
    // The segments before the nearest one fall away, and the start of that segment is then
    // replaced by the foot point.
    std::copy(list + seg, list + n, list);
    *count = n - seg;
    list[0] = {foot.lat, foot.lon, off};
    // The first vertex becomes 0. A value below off is set to 0, because the unsigned subtraction
    // would wrap.
    for (unsigned k = 0; k < *count; ++k)
        list[k].along = list[k].along >= off ? list[k].along - off : 0;
}

// Reads the position of an object key. False, with *out untouched, means an empty key or an object
// without a position.
bool mdb_obj_key_pos(const mdb_obj_key &key, utl_pos_sc *out) {
    if (key.map_key == 0)
        return false;
    if (key.type == MDB_OBJ_AT_POS) {
        // This type carries its position in the data bytes. The lowest 8 bits are not stored, so
        // 0x1A2B3C4D comes back as 0x1A2B3C00, at most about 2.4 m off.
        out->lat = static_cast<std::int32_t>(std::uint32_t{key.data[0]} << 24 |
                                             std::uint32_t{key.data[4]} << 16 |
                                             std::uint32_t{key.data[3]} << 8);
        out->lon = static_cast<std::int32_t>(std::uint32_t{key.data[1]} << 24 |
                                             std::uint32_t{key.data[6]} << 16 |
                                             std::uint32_t{key.data[5]} << 8);
        return true;
    }
    mdb_attr_size size{8, 0, 0, 0};
    // The latitude starts with a value below the south pole; finding it unchanged after the query
    // means that no position was written.
    utl_pos_sc p{static_cast<std::int32_t>(0xBFFFFFFF), 0};
    mdb_attr_req q{24, &size, &p};
    if (mdb_obj_attr_query(&key, 1, &q) != 0 || p.lat == static_cast<std::int32_t>(0xBFFFFFFF))
        return false;
    *out = p;
    return true;
}

void mdb_cor_build(mdb_find_env *, const mdb_obj_key *keys, std::uint32_t n, mdb_cor_vtx *list,
                   unsigned *count, unsigned max) {
    *count = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        utl_pos_sc p{};
        // An object without a position is passed over, and the corridor runs straight from the one
        // before it to the next.
        if (!mdb_obj_key_pos(keys[k], &p))
            continue;
        if (!mdb_cor_add(list, count, max, p))
            return; // full: used as it is
    }
    // A last thinning at about 50 m, with the scale taken midway between the latitudes of the two
    // ends.
    if (*count > 1)
        mdb_cor_simplify(list, count, 5358,
                         cos_at((list[0].lat >> 1) + (list[*count - 1].lat >> 1)));
}

// Builds the corridor, walks its segments while their common box stays within 25 square miles, and
// runs mdb_find_t18 on each such group. Results follow the route group by group. The request is
// changed on the way and put back at the end.
int mdb_find_t1b(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req18 *>(request);
    if (!req || !results || !env || !req->pos)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *given = req->given ? req->given : &own;
    *given = 0;
    // A width that comes to less than one map unit is refused.
    const auto width = static_cast<std::uint32_t>(req->width * kSemiPerMetre);
    if (width < 1 || !req->keys || req->key_count == 0)
        return 1;
    std::vector<mdb_cor_vtx> cor(MDB_COR_MAX);
    unsigned n = 0;
    mdb_cor_build(env, req->keys, req->key_count, cor.data(), &n, MDB_COR_MAX);
    mdb_cor_trim(cor.data(), &n, MDB_COR_MAX, *req->pos);
    if (n == 0)
        return 1;
    if (n == 1)
        cor[n++] = cor[0]; // one place: a corridor of no length around it
    const std::uint32_t cap0 = capped(req->want);
    // These three fields are replaced for each group and must be put back before returning, as
    // they belong to the caller.
    const utl_pos_sc *const saved_pos = req->pos;
    const std::uint32_t saved_want = req->want;
    std::uint32_t *const saved_given = req->given;
    utl_pos_sc centre = *req->pos;
    mdb_rect prev{}, rect{};
    bool first_group = true;
    int status = 0;
    // The box of the segment from vertex i-1 to vertex i, so i runs from 1 to n-1.
    const auto seg_box = [&](unsigned i) {
        const mdb_cor_vtx &a = cor[i - 1], &b = cor[i];
        mdb_rect r{std::max(a.lat, b.lat), std::max(a.lon, b.lon), std::min(a.lat, b.lat),
                   std::min(a.lon, b.lon)};
        return r;
    };
    const auto unite = [](mdb_rect a, const mdb_rect &b) {
        a.north = std::max(a.north, b.north);
        a.south = std::min(a.south, b.south);
        a.east = std::max(a.east, b.east);
        a.west = std::min(a.west, b.west);
        return a;
    };
    std::uint32_t total = 0;
    unsigned start = 1; // the group's first segment
    mdb_rect group = seg_box(1);
    for (unsigned i = 1; i < n && total < cap0; ++i) {
        const mdb_rect with = i == start ? seg_box(i) : unite(group, seg_box(i));
        const bool last = i + 1 == n;
        // The last segment closes its group whatever the area, since no later pass would search
        // it.
        if (!last &&
            !(mdb_box_area_sqmi(with, cos_at((with.north >> 1) + (with.south >> 1))) > 25.0f)) {
            group = with;
            continue;
        }
        // The group without the segment that made it too large, which starts the next one.
        const bool whole = last || i == start;
        // If segment 4 makes the group of 1 to 3 too large, the box covers 1 to 3 and segment 4
        // opens the next group. A segment that is too large by itself, or the last one, is
        // searched within this box.
        const mdb_rect box = whole ? with : group;
        const std::int32_t cosb = cos_at((box.north >> 1) + (box.south >> 1));
        mdb_rect sw{}, ne{};
        const utl_pos_sc p_sw{box.south, box.west}, p_ne{box.north, box.east};
        // Two opposite corners are widened by the corridor width; the outer edges of the two
        // squares then bound the group with its margin.
        mdb_pt_bbox(&p_sw, static_cast<std::int32_t>(width), cosb, &sw);
        mdb_pt_bbox(&p_ne, static_cast<std::int32_t>(width), cosb, &ne);
        rect = {ne.north, ne.east, sw.south, sw.west};
        centre = {(rect.north >> 1) + (rect.south >> 1), (rect.west >> 1) + (rect.east >> 1)};
        req->cor = cor.data();
        req->cor_count = n;
        req->rect = &rect;
        req->prev = first_group ? nullptr : &prev;
        req->pos = &centre;
        // The call may fill just the rest of the result array, which starts at results + total.
        req->want = cap0 - total;
        std::uint32_t got = 0;
        req->given = &got;
        // A failing group marks the whole find as failed, but the walk goes on and results of
        // other groups are kept.
        if (mdb_find_t18(req, results + total, env) != 0)
            status = 1;
        // A point already given by an earlier group is not given again.
        for (std::uint32_t k = 0; k < got;) {
            mdb_find_res &res = results[total + k];
            const bool dup = std::any_of(results, results + total, [&](const mdb_find_res &e) {
                return std::memcmp(&e, &res, sizeof e) == 0;
            });
            if (dup) {
                // The results behind the repeat move down by one, so k stays where it is to test
                // the one that took its place.
                std::copy(results + total + k + 1, results + total + got, results + total + k);
                --got;
                mdb_obj_key_empty(&results[total + got]);
            } else {
                ++k;
            }
        }
        total += got;
        // Must follow the call, which still needed the rectangle of the group before.
        prev = rect;
        first_group = false;
        start = whole ? i + 1 : i;
        // After the last segment there is no next box to compute; the min keeps the index within
        // the corridor while the loop ends.
        group = seg_box(whole ? std::min(i + 1, n - 1) : i);
    }
    req->pos = saved_pos;
    req->want = saved_want;
    req->given = saved_given;
    *given = total;
    // These pointed into local variables, which end with this call, so they must not stay in the
    // caller's request.
    req->cor = nullptr;
    req->rect = req->prev = nullptr;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Meetings of two streets

namespace {

// Turns the type of the limiting object into the kind number of the street search. 0 stands for no
// limit, and mdb_find_t07 then does not read the reference.
std::uint8_t scope_kind(const mdb_find_res *scope) {
    if (!scope || scope->map_key == 0)
        return 0;
    switch (scope->type) {
    case 4:
        return 1;
    case 0x16:
        return 2;
    case 6:
        return 3;
    default:
        return 0;
    }
}

} // namespace

void mdb_isect_key(mdb_find_res *r, mdb_map_key map_key, const mdb_isect_match &m,
                   std::uint8_t type, std::uint8_t road) {
    mdb_obj_key_empty(r);
    r->map_key = map_key;
    r->ref =
        (m.line1 & ~0x7000u) | std::uint32_t{m.side & 1u} << 12 | std::uint32_t{m.block & 3u} << 13;
    r->type = type;
    const auto lat = static_cast<std::uint32_t>(m.lat), lon = static_cast<std::uint32_t>(m.lon);
    r->data[0] = static_cast<std::uint8_t>(lat >> 24);
    r->data[1] = static_cast<std::uint8_t>(lon >> 24);
    // The two label choices above the index of road 2 among the roads meeting there.
    r->data[2] = static_cast<std::uint8_t>((m.label_index1 & 3) << 6 | (m.label_index2 & 3) << 4 |
                                           (road & 0xF));
    // The lowest byte of both coordinates is dropped. mdb_obj_key_pos reads this byte order back,
    // so the two must be changed together.
    r->data[3] = static_cast<std::uint8_t>(lat >> 8);
    r->data[4] = static_cast<std::uint8_t>(lat >> 16);
    r->data[5] = static_cast<std::uint8_t>(lon >> 8);
    r->data[6] = static_cast<std::uint8_t>(lon >> 16);
}

// Lists the meetings of two streets in the open map and writes a key for each one. No map is
// opened here: the context must already hold the one that both references come from.
int mdb_find_t07(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req07 *>(request);
    if (!req || !results || !env || !env->ctx)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *count = req->count ? req->count : &own;
    *count = 0;
    if (!req->first || !req->second)
        return 1;
    // The field carries a flag besides the number, so the flag is masked out before the number is
    // held to 25.
    const bool crossing = (req->cap & MDB_ISECT_CROSSING) != 0;
    const std::uint32_t cap = std::min<std::uint32_t>(req->cap & ~MDB_ISECT_CROSSING, 25);
    const std::uint8_t kind = scope_kind(req->scopes);
    // 0xFFFFFFFF stands for a missing scope or zip, so neither pointer is followed when its key is
    // empty.
    mdb_isect_req q{req->first->ref,
                    req->second->ref,
                    kind ? req->scopes->ref : 0xFFFFFFFF,
                    kind,
                    req->zips && req->zips->map_key != 0 ? req->zips->ref : 0xFFFFFFFF,
                    3};
    if (cap == 0)
        return 0;
    mdb_map_ctx *ctx = env->ctx;
    std::vector<mdb_isect_match> m(cap);
    const int rc = mdb_isect_roads(ctx, &q, m.data(), cap | (crossing ? MDB_ISECT_CROSSING : 0), 0);
    if (rc != 0) {
        // Written even though the count is 0, so the result array needs at least one slot.
        mdb_obj_key_empty(&results[0]);
        return rc;
    }
    // A meeting whose roads cannot be listed still gets its key (road index 0); the keys written
    // are the answer, so their count is never contradicted by a failure status.
    for (std::uint32_t k = 0; k < cap && m[k].rank != 0xFF; ++k) {
        const mdb_isect_match &e = m[k];
        // The index of road 2 among the roads that meet there (0 when it cannot be told).
        std::uint8_t road = 0;
        const utl_pos_sc at{e.lat, e.lon};
        // A rectangle of 256 units, about 2.4 m, around the meeting, so that the node search sees
        // little but the roads at that place.
        mdb_srch_rect_set(ctx, &at, 256, 0);
        mdb_map_level_sel(ctx, 24, 0);
        mdb_isect_node node{};
        if (mdb_isect_find(ctx, &at, 0x101, &node, 6, crossing ? 6 : 2) == 0)
            for (std::uint16_t j = 0; j < node.count && j < 8; ++j)
                if (node.roads[j].line == e.line2)
                    road = static_cast<std::uint8_t>(j);
        // Type 0x1E is given when the caller asked for crossings and this match is one; otherwise
        // the key has type 0x0F.
        const std::uint8_t type = crossing && e.crossing ? 0x1E : 0x0F;
        mdb_isect_key(&results[*count], ctx->key, e, type, road);
        ++*count;
    }
    return 0;
}
