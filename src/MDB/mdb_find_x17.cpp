// The namesakes of a point nearest to a position across the maps of product search indexes: the
// point's name located in each index's points list, the maps of its namesakes visited nearest
// first, every namesake measured, and one list kept for all indexes.

#include "MDB/mdb_find_near.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "RTE/rte_geo.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The most namesakes read from one index's points list before their maps are weighed: bounds the
// work whatever a common name holds.
constexpr std::size_t kMaxNamesakes = 65536;

struct Kept {
    mdb_obj_id id;
    std::uint32_t dist;
    mdb_map_key map;
};

// The source point's name and subtype: 0, or the failing read's status.
int source(mdb_map_ctx *ctx, const mdb_obj_key &key, char *name, unsigned size,
           std::uint8_t *subtype) {
    const mdb_map_id id = mdb_map_id_of_key(key.map_key);
    if (id == MDB_NO_MAP)
        return 1;
    int rc = mdb_map_open(ctx, id);
    if (rc == 0) {
        utl_pos_sc pts[4];
        mdb_rgn_obj obj{};
        obj.points = pts;
        obj.id = key.ref;
        rc = mdb_rgn_obj_by_id(ctx, &obj, nullptr);
        if (rc == 0)
            rc = mdb_obj_lbl_get(ctx, &obj, MDB_LBL_POINT, name, size, 0);
        *subtype = obj.subtype;
    }
    mdb_map_close(ctx);
    return rc == 0 && name[0] == '\0' ? 3 : rc;
}

// The map distance of each map number (1-based) of the index: 0 when the position lies in its
// bounds. A map that cannot be resolved ends the pass; the rest count as 0.
std::vector<std::uint32_t> map_dists(const mdb_mdr_ctx *x, const utl_pos_sc &pos) {
    const std::uint32_t m = x->sect[1].count;
    std::vector<std::uint32_t> d(m + 1, 0);
    for (std::uint32_t n = 1; n <= m; ++n) {
        std::uint32_t key = 0;
        const mdb_map_id id = mdb_mdr_rd_idx(x, n, &key) == 0 ? mdb_map_id_of_key(key) : MDB_NO_MAP;
        std::uint8_t raw[MDB_INFO_SIZE] = {};
        if (id == MDB_NO_MAP || mdb_prod_info_get(id, raw) != 0)
            break;
        mdb_map_info info{};
        mdb_map_info_unpack(raw, &info);
        std::uint8_t in = 0;
        mdb_rect_has_pt(&info.bounds, &pos, &in);
        d[n] = in ? 0 : mdb_seg_dist(&pos, &info.bounds);
    }
    return d;
}

// Index i's namesakes into the kept list: 0, or a status.
int one_index(mdb_find_env *env, unsigned i, const mdb_find_req17 *req, std::uint32_t cap,
              std::vector<Kept> *kept) {
    mdb_mdr_ctx *x = &env->idx[i];
    char name[MDB_SRCH_KEY] = {};
    std::uint8_t subtype = 0;
    if (int rc = source(env->ctx, req->key[i], name, sizeof name, &subtype))
        return rc;
    // The points list's records of exactly that name in the requested type's category.
    mdb_find_d_ent ent{};
    ent.category = mdb_obj_type_cat(req->types[0], 2);
    ent.mask = subtype < 32 ? 1u << subtype : 0;
    ent.type = 0xFFFF;
    char buf[MDB_SRCH_KEY] = {};
    mdb_find_d_win w{};
    w.head.prefix = static_cast<std::uint8_t>(std::min<std::size_t>(std::strlen(name) + 1, 255));
    w.head.name_size = MDB_SRCH_KEY;
    w.head.flags = MDB_SRCH_SAME;
    w.buf = buf;
    w.ents = &ent;
    w.ent_count = 1;
    std::vector<std::uint32_t> recs;
    int rc = mdb_find_d_first(x, name, &w, 1);
    if (rc != 0)
        return rc;
    while (rc == 0 && std::strcmp(buf, name) == 0 && recs.size() < kMaxNamesakes) {
        if (std::find(recs.begin(), recs.end(), w.rec) != recs.end())
            break; // the list came round again
        recs.push_back(w.rec);
        rc = mdb_find_d_next(x, &w);
    }
    // The candidates of the nearest maps, at most six for each result wanted.
    const std::vector<std::uint32_t> dists = map_dists(x, *req->pos);
    struct Cand {
        std::uint32_t map_dist;
        mdb_mdr_s11 rec;
    };
    std::vector<Cand> cands;
    for (const std::uint32_t r : recs) {
        mdb_mdr_s11 s{};
        if (mdb_mdr_rd_s11_rec(x, &s, r) != 0)
            break;
        cands.push_back({s.map < dists.size() ? dists[s.map] : 0xFFFFFFFF, s});
    }
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Cand &a, const Cand &b) { return a.map_dist < b.map_dist; });
    if (cands.size() > 6 * std::size_t{cap})
        cands.resize(6 * std::size_t{cap});
    // Each map opened once for its candidates, nearest maps first, until no later map can hold a
    // point nearer than the farthest kept.
    std::int32_t cosv = mth_sc_cos(req->pos->lat);
    if (cosv == 0)
        cosv = 1;
    mdb_map_ctx *ctx = env->ctx;
    std::uint32_t open = 0;
    mdb_map_key key = 0;
    rc = 0;
    for (const Cand &c : cands) {
        if (kept->size() >= cap && kept->back().dist < c.map_dist)
            break;
        if (c.rec.map != open) {
            const mdb_map_id id =
                mdb_mdr_rd_idx(x, c.rec.map, &key) == 0 ? mdb_map_id_of_key(key) : MDB_NO_MAP;
            if (id == MDB_NO_MAP || (rc = mdb_map_open(ctx, id)) != 0) {
                rc = rc ? rc : 1;
                break;
            }
            open = c.rec.map;
        }
        utl_pos_sc pts[4];
        mdb_rgn_obj obj{};
        obj.points = pts;
        obj.id = c.rec.obj;
        if ((rc = mdb_rgn_obj_by_id(ctx, &obj, nullptr)) != 0)
            break;
        const std::uint32_t d = mth_q31_hypot(utl_sc_diff(req->pos->lon, obj.lon),
                                              utl_sc_diff(req->pos->lat, obj.lat), cosv);
        const auto at = std::upper_bound(kept->begin(), kept->end(), d,
                                         [](std::uint32_t v, const Kept &k) { return v < k.dist; });
        const bool dup = std::any_of(kept->begin(), kept->end(),
                                     [&](const Kept &k) { return k.id == obj.id && k.map == key; });
        if (!dup && static_cast<std::uint32_t>(at - kept->begin()) < cap) {
            kept->insert(at, {obj.id, d, key});
            if (kept->size() > cap)
                kept->pop_back();
        }
    }
    mdb_map_close(ctx);
    return rc;
}

} // namespace

int mdb_find_x17(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req17 *>(request);
    if (!req || !results || !env || !env->ctx)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *given = req->given ? req->given : &own;
    *given = 0;
    const std::uint32_t cap = std::min<std::uint32_t>(req->want & 0xFFFF, MDB_NEAR_CAP);
    if (!req->key || !req->types || !req->pos || !env->idx || cap == 0)
        return 1;
    std::vector<Kept> kept;
    int status = 1;
    for (unsigned i = 0; i < env->n; ++i) {
        const mdb_obj_key &k = req->key[i];
        if (k.type != 0x14 || k.map_key == 0 || !env->idx[i].hdl)
            continue;
        status = one_index(env, i, req, cap, &kept);
    }
    for (const Kept &k : kept) {
        mdb_find_res &r = results[(*given)++];
        mdb_obj_key_empty(&r);
        r.map_key = k.map;
        r.ref = k.id;
        r.type = 0x14;
        std::memset(r.data, 0, sizeof r.data);
        r.data[1] = r.data[2] = 0xFF;
    }
    return status;
}
