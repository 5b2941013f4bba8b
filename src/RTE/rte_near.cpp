// Nearest points on a road and points at distances along it, measured on the road's polylines;
// the nearest roads of a search rectangle.

#include "RTE/rte_near.h"

#include "FIL/fil.h"
#include "MDB/mdb_kept.h"
#include "RTE/rte_geo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kFar = 0x7FFFFFFF;

std::int32_t cos_of(std::int32_t lat) {
    const std::int32_t c = mth_sc_cos(lat);
    return c == 0 ? 1 : c;
}

std::int32_t diff(std::int32_t to, std::int32_t from) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

std::uint32_t seg_len(const utl_pos_sc &a, const utl_pos_sc &b, std::int32_t c) {
    return mth_q31_hypot(diff(b.lon, a.lon), diff(b.lat, a.lat), c);
}

bool subdiv_at_level(const mdb_map_ctx *ctx, mdb_obj_id id, unsigned level) {
    const unsigned sd = mdb_obj_subdiv(id);
    if (level >= MDB_LEVELS || sd < ctx->tre.first_subdiv[level])
        return false;
    return level == 0 || sd < ctx->tre.first_subdiv[level - 1] ||
           ctx->tre.first_subdiv[level - 1] == 0;
}

// One pass over a road's polylines.
struct Pass {
    mdb_map_ctx *ctx;
    mdb_rgn_ref_obj *obj;
    std::uint16_t flags;
    unsigned n;
    const std::uint32_t *targets;
    const utl_pos_sc *positions;
    const std::uint32_t *filter;
    mdb_road_near_rec *res;
    const mdb_net_road_rec *rec;
    std::uint32_t run = 0;
    bool has_prev = false;
    utl_pos_sc prev{};
    std::uint16_t prev_count = 0; // points of the polyline searched before

    bool served(unsigned j) const { return positions ? res[j].dist != kFar : res[j].dist == 0; }
    bool all_served() const {
        for (unsigned j = 0; j < n; ++j)
            if (!served(j))
                return false;
        return true;
    }

    void compass(mdb_road_near_rec &r, const utl_pos_sc *p, unsigned count, unsigned k) const {
        if (!obj->dir || count < 2)
            return;
        const unsigned s = k == 0 ? 0 : k - 1;
        const unsigned a = k != 0 && k != count - 1 ? 1 : 0;
        if (s + a + 1 < count)
            r.compass = mdb_pt_compass_dir(&p[s + a], &p[s + a + 1]);
    }

    // Searches the polyline in obj (read already) as reference `seg`; its measured length.
    std::uint32_t search(std::uint16_t seg, bool last_ref) {
        utl_pos_sc *p = obj->obj.points;
        const unsigned count = obj->obj.count;
        std::uint32_t len = 0;
        if (count == 0)
            return 0;
        const std::int32_t c = cos_of(p[0].lat / 2 + p[count - 1].lat / 2);
        if (!has_prev) {
            prev = p[0];
            has_prev = true;
        }
        for (unsigned k = 0; k < count; ++k) {
            const std::uint32_t d = seg_len(prev, p[k], c);
            run += d;
            len += d;
            for (unsigned j = 0; j < n; ++j) {
                mdb_road_near_rec &r = res[j];
                if (!positions) {
                    if (r.dist == 0)
                        continue;
                    const std::uint32_t t = targets ? targets[j] : 0;
                    if (t > run && !(last_ref && k + 1 == count))
                        continue;
                    r.dist = 0;
                    r.pos = p[k];
                    r.seg = seg;
                    r.pt = static_cast<std::uint16_t>(k);
                    r.along = t;
                    if (t < run && d != 0) {
                        r.off_vertex = 1;
                        if (r.pt > 0) {
                            --r.pt;
                        } else if (r.seg > 0) {
                            --r.seg;
                            r.pt = static_cast<std::uint16_t>(prev_count ? prev_count - 1 : 0);
                        }
                        const auto back = static_cast<std::int32_t>(run - t);
                        const auto dd = static_cast<std::int32_t>(d);
                        r.pos.lat -= mdb_muldiv_round(back, diff(p[k].lat, prev.lat), dd);
                        r.pos.lon -= mdb_muldiv_round(back, diff(p[k].lon, prev.lon), dd);
                    } else {
                        r.off_vertex = 0;
                        if (run <= t)
                            r.along = run;
                        compass(r, p, count, k);
                    }
                    continue;
                }
                if (filter && filter[j] != kNone && filter[j] != obj->obj.id)
                    continue;
                utl_pos_sc near;
                const std::uint32_t dd = mdb_seg_near_pt(&prev, &p[k], &positions[j], &near, c);
                if (dd > r.dist)
                    continue;
                const bool at_vertex = near.lat == p[k].lat && near.lon == p[k].lon;
                const std::uint32_t along = at_vertex ? run : run - d + seg_len(prev, near, c);
                if (targets && dd == r.dist) {
                    const auto off = [&](std::uint32_t a) {
                        return a > targets[j] ? a - targets[j] : targets[j] - a;
                    };
                    if (off(r.along) < off(along))
                        continue;
                }
                r.dist = dd;
                r.along = along;
                r.off_vertex = at_vertex ? 0 : 1;
                r.pos = near;
                r.obj_id = obj->obj.id;
                r.seg = seg;
                r.pt = static_cast<std::uint16_t>(k == 0 ? 0 : k - 1);
                const std::int32_t dx = mth_q31_mul(diff(p[k].lon, prev.lon), c);
                r.heading = static_cast<std::uint32_t>(mth_sc_atan2(
                                dx == INT32_MIN ? INT32_MAX : -dx, diff(p[k].lat, prev.lat))) -
                            0x40000000u;
                compass(r, p, count, k);
            }
            // Positions that lie before each other along a one-way road are not on it.
            if (positions && n >= 2 && (flags & MDB_NEAR_ONE_WAY) && rec->one_way &&
                res[0].dist == 0 && res[1].dist == 0 &&
                (std::uint32_t{res[1].seg} << 16 | res[1].pt) <
                    (std::uint32_t{res[0].seg} << 16 | res[0].pt))
                res[0].dist = res[1].dist = 2;
            prev = p[k];
        }
        prev_count = static_cast<std::uint16_t>(count);
        return len;
    }

    int read(mdb_obj_id id) {
        obj->obj.id = id;
        return mdb_rgn_obj_read(ctx, obj, flags & 0x7FFF, nullptr);
    }
};

} // namespace

int mdb_road_seg_walk(mdb_map_ctx *ctx, mdb_obj_id obj_id, const utl_pos_sc *p,
                      mdb_rgn_ref_obj *obj, std::uint16_t max_points, mdb_road_walk_rec *out) {
    const std::int32_t c = cos_of(p->lat);
    std::memset(out, 0, sizeof *out);
    out->compass = 10;
    obj->obj.id = obj_id;
    if (int rc = mdb_rgn_obj_read(ctx, obj, max_points, nullptr); rc != 0)
        return rc;
    bool found = false;
    std::uint8_t dir = 0;
    auto scan = [&](bool whole) {
        const utl_pos_sc *pts = obj->obj.points;
        for (unsigned k = 0; k + 1 < obj->obj.count; ++k) {
            utl_pos_sc near;
            const std::uint32_t d = mdb_seg_near_pt(&pts[k], &pts[k + 1], p, &near, c);
            if (found && d >= out->dist)
                continue;
            found = true;
            out->pt = static_cast<std::uint16_t>(k);
            out->seg_a = pts[k];
            out->seg_b = pts[k + 1];
            out->dist = d;
            out->near = near;
            const bool first = k == 0 && near.lat == pts[0].lat && near.lon == pts[0].lon;
            const bool last =
                k + 2 == obj->obj.count && near.lat == pts[k + 1].lat && near.lon == pts[k + 1].lon;
            out->where = first ? 0 : last ? 2 : 1;
            if (whole) {
                out->obj_id = obj->obj.id;
                out->type = obj->obj.type;
                dir = obj->dir;
            }
        }
    };
    if (subdiv_at_level(ctx, obj_id, ctx->level)) {
        out->obj_id = obj_id;
        out->road = obj->net_ref;
        out->type = obj->obj.type;
        out->lbl = obj->obj.label;
        dir = obj->dir;
        scan(false);
    } else {
        if (obj->net_ref == kNone)
            return 3;
        mdb_net_road_rec rec{};
        rec.road = obj->net_ref;
        if (int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0); rc != 0)
            return rc;
        if (rec.level_count == 0)
            return 3;
        out->road = rec.road;
        out->lbl = rec.labels[0].lbl;
        for (int left = rec.level_count; left > 0;) {
            mdb_obj_id ids[4];
            const auto k = static_cast<std::uint16_t>(std::min(left, 4));
            if (int rc = mdb_net_refs_read(ctx, &rec, ids, k); rc != 0)
                return rc;
            left -= k;
            for (unsigned i = 0; i < k; ++i) {
                obj->obj.id = ids[i];
                if (int rc = mdb_rgn_obj_read(ctx, obj, max_points, nullptr); rc != 0)
                    return rc;
                scan(true);
            }
        }
    }
    if (!found)
        return 3;
    if (obj->obj.id != out->obj_id) {
        obj->obj.id = out->obj_id;
        if (int rc = mdb_rgn_obj_read(ctx, obj, max_points, nullptr); rc != 0)
            return rc;
    }
    out->compass = dir ? mdb_pt_compass_dir(&out->seg_a, &out->seg_b) : 10;
    return 0;
}

int mdb_road_near_seg(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags,
                      std::uint32_t road, unsigned n, const std::uint32_t *targets,
                      const utl_pos_sc *positions, const std::uint32_t *filter,
                      mdb_road_near_rec *results, mdb_road_seg_ent *cache) {
    for (unsigned j = 0; j < n; ++j) {
        std::memset(&results[j], 0, sizeof results[j]);
        results[j].dist = kFar;
        results[j].obj_id = kNone;
        results[j].compass = 10;
    }
    if (road == kNone)
        return 3;
    mdb_net_road_rec rec{};
    rec.road = road;
    if (int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    const unsigned count = rec.level_count;
    if (count == 0)
        return 3;
    const bool usable = n == 1 && cache && cache[0].id != kNone;
    Pass pass{ctx, obj, flags, n, targets, positions, filter, results, &rec};
    auto ent = [&](unsigned i) -> mdb_road_seg_ent & { return cache[count - 1 - i]; };
    int rc = 0;
    if (usable && positions) {
        // Pass A: the polylines whose bounds hold the position; the others give a radius.
        std::vector<bool> searched(count);
        std::uint32_t radius = kNone;
        for (unsigned i = 0; i < count && rc == 0; ++i) {
            std::uint8_t inside = 0;
            mdb_rect_has_pt(&ent(i).bounds, &positions[0], &inside);
            if (inside) {
                if ((rc = pass.read(ent(i).id)) != 0)
                    break;
                pass.has_prev = false;
                pass.search(static_cast<std::uint16_t>(i), i + 1 == count);
                searched[i] = true;
            } else {
                pass.run += ent(i).len;
                if (!pass.served(0))
                    radius = std::min(radius, mdb_rect_bound_dist(&positions[0], &ent(i).bounds));
            }
        }
        // Pass B: the others whose bounds meet the box of the best distance so far.
        if (rc == 0) {
            if (pass.served(0))
                radius = results[0].dist;
            mdb_rect box;
            const std::int64_t r = std::min<std::int64_t>(std::int64_t{radius} + 255, 0x3FFFFFFF);
            mdb_pt_bbox(&positions[0], static_cast<std::int32_t>(r), cos_of(positions[0].lat),
                        &box);
            pass.run = 0;
            for (unsigned i = 0; i < count && rc == 0; ++i) {
                std::uint8_t meets = 0;
                if (!searched[i])
                    mdb_obj_bbox_ovl(&ent(i).bounds, &box, &meets);
                if (!meets) {
                    pass.run += ent(i).len;
                    continue;
                }
                if ((rc = pass.read(ent(i).id)) != 0)
                    break;
                pass.has_prev = false;
                pass.search(static_cast<std::uint16_t>(i), i + 1 == count);
            }
        }
    } else {
        // One full pass, a few references at a time.
        for (unsigned i = 0; i < count && rc == 0;) {
            mdb_obj_id ids[4];
            const auto k = static_cast<std::uint16_t>(std::min(count - i, 4u));
            if ((rc = mdb_net_refs_read(ctx, &rec, ids, k)) != 0)
                break;
            for (unsigned q = 0; q < k && rc == 0; ++q, ++i) {
                const bool last = i + 1 == count;
                if (usable && !positions &&
                    (pass.all_served() ||
                     (!last && pass.run + ent(i).len < (targets ? targets[0] : 0)))) {
                    pass.run += ent(i).len;
                    pass.has_prev = false;
                    continue;
                }
                if ((rc = pass.read(ids[q])) != 0)
                    break;
                const std::uint32_t len = pass.search(static_cast<std::uint16_t>(i), last);
                if (cache && !usable) {
                    ent(i).bounds = obj->obj.bounds;
                    ent(i).id = ids[q];
                    ent(i).len = len;
                }
            }
        }
    }
    const std::uint32_t total = pass.run;
    for (unsigned j = 0; j < n; ++j) {
        mdb_road_near_rec &r = results[j];
        if (total == 0) {
            r.along_len = 0;
            continue;
        }
        const auto along = static_cast<std::int32_t>(std::min<std::uint32_t>(r.along, kFar));
        const auto whole = static_cast<std::int32_t>(std::min<std::uint32_t>(total, kFar));
        r.along_len = static_cast<std::uint32_t>(
            mth_q31_mul(mth_q31_div(along, whole), static_cast<std::int32_t>(rec.length)));
    }
    return rc;
}

// ---- Nearest roads ----

namespace {

// The n candidates, all empty.
void near_clear(mdb_road_near *cand, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        std::memset(&cand[i], 0, sizeof cand[i]);
        cand[i].id = cand[i].net_ref = cand[i].label = cand[i].dist = kNone;
    }
}

// Takes a line's nearest segment in the search rectangle among the `held` candidates, nearest
// first, after every candidate with a smaller or equal distance.
void near_take(mdb_map_ctx *ctx, const utl_pos_sc *pos, std::int32_t c, const mdb_rgn_ref_obj *obj,
               mdb_road_near *cand, unsigned n, unsigned &held) {
    mdb_road_near near{};
    if (!mdb_road_near_rect(pos, c, &ctx->search, obj, &near))
        return;
    unsigned at = 0;
    while (at < held && cand[at].dist <= near.dist)
        ++at;
    if (at >= n)
        return;
    const unsigned move = std::min<unsigned>(held, n - 1) - at;
    std::memmove(&cand[at + 1], &cand[at], move * sizeof *cand);
    cand[at] = near;
    held = std::min<unsigned>(held + 1, n);
    if (held == n) {
        // Roads farther than the last candidate need not be read.
        mdb_rect box;
        const std::int64_t r =
            std::min<std::int64_t>(std::int64_t{cand[n - 1].dist} + 1, 0x3FFFFFFF);
        mdb_pt_bbox(pos, static_cast<std::int32_t>(r), c, &box);
        mdb_rect_isect(&ctx->search, &ctx->search, &box);
    }
}

} // namespace

int mdb_near_roads(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                   std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                   const mdb_road_filter *filter) {
    const std::int32_t c = cos_of(pos->lat);
    const mdb_rect saved = ctx->search;
    near_clear(cand, n);
    std::uint8_t inside = 0;
    mdb_rect_has_pt(&ctx->search, pos, &inside);
    if (!inside || n == 0)
        return 3;
    unsigned held = 0;
    int rc = mdb_rgn_line_first(ctx, obj, flags & 0x7FFF, nullptr);
    for (; rc == 0; rc = mdb_rgn_line_next(ctx, obj, flags & 0x7FFF, nullptr)) {
        if (obj->net_ref == kNone)
            continue;
        if (filter && filter->kind == 1 && obj->net_ref != filter->value)
            continue;
        if (filter && filter->kind == 2) {
            std::uint32_t labels[4];
            if (mdb_net_road_lbls(ctx, obj->net_ref, kNone, 4, labels, nullptr) != 0 ||
                std::find(labels, labels + 4, filter->value) == labels + 4)
                continue;
        }
        near_take(ctx, pos, c, obj, cand, n, held);
    }
    ctx->search = saved;
    if (rc != 3)
        return rc;
    if (held == 0)
        return 3;
    if (obj->obj.id != cand[0].id) {
        obj->obj.id = cand[0].id;
        if (int r = mdb_rgn_obj_read(ctx, obj, flags & 0x7FFF, nullptr); r != 0)
            return r;
    }
    return 0;
}

// ---- Nearest roads from kept lines ----

namespace {

// What the polyline iterator reads of a map's lowest level, kept per thread so that placing a
// route end does not decode the same polylines again: each subdivision's records as the walk
// loads them and, once a walk reaches it, its road lines (those with a road reference, and those
// too long to decode, whose read fails) with their points. A map is known by its subfiles' image
// index and directory positions, which within one count of fil_img_generation no other map has.
// Anything the kept walk cannot answer as the iterator would (extended polylines, pruning by
// extended kinds, a read that fails) sends the search to the iterator.
struct KeptLine {
    mdb_obj_id id;
    std::uint32_t net_ref, label;
    std::uint16_t type;
    std::uint8_t subtype, dir;
    std::uint8_t too_long; // its read answered 2: more points than asked for
    std::uint8_t passes;   // through the map's checked filter: 0 not asked yet, 1 yes, 2 no
    std::uint16_t count;
    std::uint32_t first; // in KeptMap::pts
    mdb_rect bounds;
};
struct KeptSub {
    std::uint8_t state = 0; // 0 unread, 1 read, 2 its record cannot be read
    std::uint8_t level = 0, content = 0, last = 0;
    std::uint16_t first_child = 0;
    mdb_rect rect{};
    std::uint8_t lines = 0; // 0 unread, 1 kept, 2 a read failed: the iterator answers
    std::uint32_t first_line = 0, line_count = 0;
};
// A copy of a type filter, to tell whether a later filter lets the same lines pass.
struct KeptFilter {
    bool given = false, has_types = false, has_masks = false;
    std::uint16_t count = 0;
    std::uint8_t mode = 0;
    std::vector<std::uint16_t> types;
    std::vector<std::uint32_t> masks;

    bool same(const mdb_type_filt *f) const {
        if (!f || !given)
            return !f && !given;
        if (f->count != count || f->mode != mode || (f->types != nullptr) != has_types ||
            (f->masks != nullptr) != has_masks)
            return false;
        return (!has_types || std::equal(types.begin(), types.end(), f->types)) &&
               (!has_masks || std::equal(masks.begin(), masks.end(), f->masks));
    }
    void take(const mdb_type_filt *f) {
        *this = KeptFilter{};
        if (!f)
            return;
        given = true;
        count = f->count;
        mode = f->mode;
        has_types = f->types != nullptr;
        has_masks = f->masks != nullptr;
        if (has_types)
            types.assign(f->types, f->types + f->count);
        if (has_masks)
            masks.assign(f->masks, f->masks + f->count);
    }
};
struct KeptMap {
    bool used = false;
    std::uint32_t rgn = 0, tre = 0; // image << 16 | directory position
    std::uint8_t level = 0;
    std::uint16_t max = 0;
    // The overview's answer for a filter (kept by value: a caller may change a filter in place
    // or make another at the same address): whether the map may hold lines that pass it.
    bool checked = false;
    KeptFilter filter;
    bool refused = false;
    std::vector<KeptSub> subs; // by subdivision number
    std::vector<KeptLine> lines;
    std::vector<utl_pos_sc> pts;

    // Empty again, keeping the stores' room for the next map.
    void reset() {
        used = checked = refused = false;
        rgn = tre = 0;
        level = 0;
        max = 0;
        filter.take(nullptr);
        subs.clear();
        lines.clear();
        pts.clear();
    }
};
// A map's kept lines and points start again empty beyond these.
constexpr std::size_t kKeptPts = 1u << 19, kKeptLines = 1u << 16;
struct KeptMaps {
    std::uint32_t generation = 0;
    unsigned next = 0;
    KeptMap maps[4];
};
thread_local KeptMaps t_kept;

KeptMap *kept_map(mdb_map_ctx *ctx, std::uint16_t max) {
    const std::uint32_t g = fil_img_generation();
    if (g != t_kept.generation) {
        for (KeptMap &m : t_kept.maps)
            m.reset();
        t_kept.generation = g;
    }
    const std::uint32_t rgn = fil_sub_key(ctx->rgn.hdl), tre = fil_sub_key(ctx->tre.hdl);
    for (KeptMap &m : t_kept.maps)
        if (m.used && m.rgn == rgn && m.tre == tre && m.level == ctx->level && m.max == max)
            return &m;
    KeptMap &m = t_kept.maps[t_kept.next++ % 4];
    m.reset();
    m.used = true;
    m.rgn = rgn;
    m.tre = tre;
    m.level = ctx->level;
    m.max = max;
    return &m;
}

// As the polyline iterator's overview check: whether the overview lists no type the filter lets
// pass (a map that cannot be checked passes).
bool kept_refused(mdb_map_ctx *ctx, KeptMap *m, const mdb_type_filt *f) {
    if (m->checked && m->filter.same(f))
        return m->refused;
    for (KeptLine &l : m->lines)
        l.passes = 0;
    bool refuse = false;
    const unsigned ntypes = ctx->tre.ovw[MDB_LINES].count + ctx->tre.ext_ovw[MDB_LINES].count;
    if (f != nullptr && f->count != 0 && ntypes != 0) {
        std::vector<std::uint16_t> t(ntypes);
        std::vector<std::uint32_t> masks(ntypes);
        std::vector<mdb_ovw_ext> ext(ntypes);
        unsigned count = 0, ecount = 0;
        // The overview lists every type, whatever the iterator's filter says.
        const void *saved = ctx->iter[MDB_LINES].type_filter;
        ctx->iter[MDB_LINES].type_filter = nullptr;
        const int rc = mdb_tre_ovw_lines(ctx, t.data(), ntypes, &count, masks.data(), ext.data(),
                                         ntypes, &ecount);
        ctx->iter[MDB_LINES].type_filter = saved;
        if (rc == 0)
            refuse = !mdb_ovw_admits(f, t.data(), masks.data(), count, 64);
    }
    m->checked = true;
    m->filter.take(f);
    m->refused = refuse;
    return refuse;
}

// Subdivision s's record, loaded once: null when it cannot be read.
const KeptSub *kept_sub(mdb_map_ctx *ctx, KeptMap *m, std::uint16_t s) {
    if (s >= m->subs.size())
        m->subs.resize(s + 1u);
    KeptSub &k = m->subs[s];
    if (k.state == 0) {
        if (mdb_rgn_sub_load(ctx, s, false) != 0) {
            k.state = 2;
        } else {
            k.state = 1;
            k.level = ctx->sub.level;
            k.content = ctx->sub.content;
            k.last = ctx->sub.last;
            k.first_child = ctx->sub.first_child;
            k.rect = ctx->sub.rect;
        }
    }
    return k.state == 1 ? &k : nullptr;
}

// Reads subdivision s's polylines as the iterator steps through them (index 1 on, until its
// section ends), unfiltered, keeping the road lines: false when a read fails.
bool kept_read_lines(mdb_map_ctx *ctx, KeptMap *m, std::uint16_t s, unsigned max) {
    KeptSub &k = m->subs[s];
    if (m->pts.size() > kKeptPts || m->lines.size() > kKeptLines) {
        // Full: the map starts again with the records it has.
        for (KeptSub &o : m->subs)
            o.lines = 0;
        m->lines.clear();
        m->pts.clear();
    }
    k.first_line = static_cast<std::uint32_t>(m->lines.size());
    k.line_count = 0;
    if (!(k.content & 4)) {
        k.lines = 1;
        return true;
    }
    std::vector<utl_pos_sc> buf(max + 2);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf.data();
    for (unsigned idx = 1;; ++idx) {
        obj.obj.id = std::uint32_t{s} << 16 | idx;
        const int rc = mdb_rgn_obj_read(ctx, &obj, max, nullptr);
        if (rc != 0 && rc != 2) {
            m->lines.resize(k.first_line);
            k.lines = 2;
            return false;
        }
        if (obj.net_ref != kNone || rc == 2) {
            KeptLine l{};
            l.id = obj.obj.id;
            l.net_ref = obj.net_ref;
            l.label = obj.obj.label;
            l.type = obj.obj.type;
            l.subtype = obj.obj.subtype;
            l.dir = obj.dir;
            l.too_long = rc == 2 ? 1 : 0;
            l.count = rc == 2 ? 0 : obj.obj.count;
            l.first = static_cast<std::uint32_t>(m->pts.size());
            l.bounds = obj.obj.bounds;
            m->pts.insert(m->pts.end(), buf.data(), buf.data() + l.count);
            m->lines.push_back(l);
            ++k.line_count;
        }
        // The iterator's end of the subdivision's polylines.
        const mdb_sect_rd &st = ctx->walk.tbl.sect[MDB_SECT_LINES];
        if (idx >= 0x0FFF || st.next_idx != idx + 1 || st.next_ofs >= st.start + st.size)
            break;
    }
    k.lines = 1;
    return true;
}

// The nearest-road search over kept lines.
struct KeptSearch {
    mdb_map_ctx *ctx;
    KeptMap *m;
    const utl_pos_sc *pos;
    std::int32_t c;
    const mdb_type_filt *filter;
    unsigned max;
    mdb_road_near *cand;
    unsigned n, held = 0;
    unsigned level; // the walk level

    // The lines of a wanted subdivision of the walk level: false to leave the search to the
    // iterator.
    bool lines_of(std::uint16_t s) {
        if (m->subs[s].lines == 0)
            kept_read_lines(ctx, m, s, max);
        const KeptSub &k = m->subs[s];
        if (k.lines != 1)
            return false;
        for (std::uint32_t i = 0; i < k.line_count; ++i) {
            KeptLine &l = m->lines[k.first_line + i];
            std::uint8_t ovl = 0;
            if (!l.too_long) {
                mdb_obj_bbox_ovl(&l.bounds, &ctx->search, &ovl);
                if (!ovl)
                    continue;
            }
            if (l.passes == 0)
                l.passes = mdb_type_filt_test(filter, l.type, l.subtype) ? 1 : 2;
            if (l.passes == 2)
                continue;
            // Its read fails as the iterator reads it.
            if (l.too_long)
                return false;
            mdb_rgn_ref_obj obj{};
            obj.dir = l.dir;
            obj.net_ref = l.net_ref;
            obj.obj.id = l.id;
            obj.obj.label = l.label;
            obj.obj.type = l.type;
            obj.obj.subtype = l.subtype;
            obj.obj.count = l.count;
            obj.obj.bounds = l.bounds;
            obj.obj.points = m->pts.data() + l.first;
            near_take(ctx, pos, c, &obj, cand, n, held);
        }
        return true;
    }
    // The walk's depth-first order over the chain from `first` at level lvl, pruned by the
    // search and inner rectangles as they stand when a subdivision is reached: false to leave the
    // search to the iterator.
    bool chain(std::uint16_t first, unsigned lvl) {
        for (std::uint16_t s = first;; ++s) {
            if (s == 0)
                return false;
            const KeptSub *k = kept_sub(ctx, m, s);
            if (k == nullptr || k->level != lvl)
                return false;
            const mdb_rect rect = k->rect;
            const std::uint16_t child = k->first_child;
            const bool last = k->last != 0;
            std::uint8_t ovl = 0;
            mdb_obj_bbox_ovl(&rect, &ctx->search, &ovl);
            if (ovl && !mdb_rect_inside(&ctx->inner, &rect)) {
                if (lvl == level) {
                    if (!lines_of(s))
                        return false;
                } else if (child != 0) {
                    unsigned below = lvl;
                    while (below > 0 && ctx->tre.first_subdiv[--below] == 0) {
                    }
                    if (!chain(child, below))
                        return false;
                }
            }
            if (last)
                return true;
        }
    }
};

} // namespace

int mdb_near_roads_kept(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                        std::uint16_t flags, mdb_road_near *cand, std::uint16_t n) {
    const auto iterator = [&] { return mdb_near_roads(ctx, pos, obj, flags, cand, n, nullptr); };
    const unsigned max = flags & 0x7FFF;
    const mdb_type_filt *filter =
        static_cast<const mdb_type_filt *>(ctx->iter[MDB_LINES].type_filter);
    // Extended polylines, pruning by extended kinds and reads that keep the points' extra bits
    // are the iterator's.
    if (ctx->rgn.hdl == nullptr || ctx->tre.hdl == nullptr || ctx->key == 0 || max < 2 ||
        ctx->tre.hi_level >= MDB_LEVELS || (ctx->tre.ext_flags & (2u | 0x400u)) != 0 ||
        (ctx->tre.ovw[MDB_LINES].count == 0 && ctx->tre.ext_ovw[MDB_LINES].count != 0))
        return iterator();
    const std::int32_t c = cos_of(pos->lat);
    near_clear(cand, n);
    std::uint8_t inside = 0;
    mdb_rect_has_pt(&ctx->search, pos, &inside);
    if (!inside || n == 0)
        return 3;
    KeptMap *m = kept_map(ctx, static_cast<std::uint16_t>(max));
    if (kept_refused(ctx, m, filter))
        return 3;
    // The walk level: the lowest level from the context's up that has subdivisions.
    unsigned level = ctx->level;
    while (level <= ctx->tre.hi_level && level < MDB_LEVELS && ctx->tre.first_subdiv[level] == 0)
        ++level;
    if (level > ctx->tre.hi_level || level >= MDB_LEVELS)
        return 3;
    const mdb_rect saved = ctx->search;
    KeptSearch k{ctx, m, pos, c, filter, max, cand, n, 0, level};
    const bool served = k.chain(ctx->tre.first_subdiv[ctx->tre.hi_level], ctx->tre.hi_level);
    ctx->search = saved;
    if (!served)
        return iterator();
    return k.held == 0 ? 3 : 0;
}

// ---- Polylines read by id, kept ----

namespace {

// The plain polylines the route engine reads by id outside an iterator (the roads an end is
// placed on, the node points along them), decoded once per thread: direct-mapped by subfile, id
// and point cap; only reads that succeeded are kept. A kept answer sets the fields a read sets:
// the header as the read left it, but for the caller's point buffer and property reference (which
// a polyline's read leaves alone), and the points.
struct KeptPoly {
    std::uint32_t rgn = 0;
    std::uint16_t max = 0;
    mdb_rgn_ref_obj head{}; // its points pointer is not kept
    std::vector<utl_pos_sc> pts;
};
thread_local mdb_kept_table<KeptPoly, 12> t_polys;

} // namespace

int mdb_rte_obj_read(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, unsigned max) {
    const std::uint32_t id = obj->obj.id;
    if (ctx->rgn.hdl == nullptr || ctx->walk.active != nullptr || (id & MDB_OBJ_EXT) ||
        obj->obj.points == nullptr || (max & 0x7FFF) == 0)
        return mdb_rgn_obj_read(ctx, obj, max, nullptr);
    const std::uint32_t g = fil_img_generation();
    const std::uint32_t rgn = fil_sub_key(ctx->rgn.hdl);
    auto &slot = t_polys.at((rgn * 0x9E3779B1u) ^ (id * 0x85EBCA77u) ^ (max * 0xC2B2AE3Du));
    KeptPoly &k = slot.value;
    mdb_rgn_obj &o = obj->obj;
    if (slot.holds(g) && k.rgn == rgn && k.head.obj.id == id && k.max == max) {
        utl_pos_sc *const points = o.points;
        const std::uint32_t prop = o.prop;
        *obj = k.head;
        o.points = points;
        o.prop = prop;
        std::copy(k.pts.begin(), k.pts.end(), o.points);
        return 0;
    }
    const int rc = mdb_rgn_obj_read(ctx, obj, max, nullptr);
    if (rc == 0) {
        slot.keep(g);
        k.rgn = rgn;
        k.max = static_cast<std::uint16_t>(max);
        k.head = *obj;
        k.head.obj.points = nullptr;
        k.pts.assign(o.points, o.points + o.count);
    }
    return rc;
}

void mdb_rte_near_release() {
    t_polys.release();
}
