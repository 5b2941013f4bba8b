// The pruned depth-first walk over a map's subdivision tree and the three object iterators
// (points, polylines, polygons) that pull objects of one level inside a search rectangle through a
// type filter. A whole map is skipped when its TRE overview lists no type that the filter lets
// pass.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include "TSK/tsk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The extended section of each iterator kind (polylines, polygons, points).
constexpr unsigned kExtOf[3] = {1, 0, 2};
// The content flags of a subdivision that announce plain objects of each kind.
constexpr unsigned kContentOf[3] = {4, 8, 3};
// Object ids hold 12 bits of index: a subdivision's objects beyond that cannot be named.
constexpr unsigned kLastIndex = 0x0FFF;

// Restarts the walk from the top: no level has a visited subdivision, and the iteration of `kind`
// stands before its first subdivision in the given phase.
void walk_restart(mdb_map_ctx *ctx, unsigned kind, bool ext) {
    for (auto &v : ctx->walk.visited)
        v = 0;
    ctx->walk.pos[kind] = {0, 0, ext};
}

// The lowest level from l up to the top that has subdivisions; MDB_LEVELS when there is none.
unsigned present_from(const mdb_map_ctx *ctx, unsigned l) {
    for (; l <= ctx->tre.hi_level && l < MDB_LEVELS; ++l)
        if (ctx->tre.first_subdiv[l] != 0)
            return l;
    return MDB_LEVELS;
}

// The level of the children of a subdivision of level l: the highest level below l that has
// subdivisions (the walk only descends towards a present level, so there is one).
unsigned child_level(const mdb_map_ctx *ctx, unsigned l) {
    while (l > 0 && ctx->tre.first_subdiv[--l] == 0) {
    }
    return l;
}

// Whether the search may need the objects of the loaded subdivision: 0 yes, 3 no, or a read
// status.
int wanted(mdb_map_ctx *ctx) {
    std::uint8_t ovl = 0;
    mdb_obj_bbox_ovl(&ctx->sub.rect, &ctx->search, &ovl);
    if (!ovl || mdb_rect_inside(&ctx->inner, &ctx->sub.rect))
        return 3;
    if (ctx->walk.want_kinds != 0) {
        if (int rc = mdb_rgn_ext_load(ctx, ctx->sub.number))
            return rc;
        if (!(ctx->sub.ext_kinds & ctx->walk.want_kinds))
            return 3;
    }
    return 0;
}

// Moves to the next subdivision of level L that the search may need: 0 with it loaded, 3 at the
// end of the walk, or a read status. The walk is depth-first over the chains of children: a chain
// that ends continues with the next wanted subdivision of the level above that has children, so
// that the children of a subdivision outside the search are never visited.
int walk_next(mdb_map_ctx *ctx, unsigned L) {
    L = present_from(ctx, L);
    if (L >= MDB_LEVELS)
        return 3;
    const unsigned top = ctx->tre.hi_level;
    unsigned lvl = L;
    bool descend = false; // the loaded subdivision's first child comes next
    for (;;) {
        std::uint16_t s;
        if (descend) {
            s = ctx->sub.first_child;
            lvl = child_level(ctx, lvl);
            descend = false;
        } else {
            s = ctx->walk.visited[lvl];
            if (s != 0 && ctx->sub.number != s) {
                if (int rc = mdb_rgn_sub_load(ctx, s, false))
                    return rc;
            }
            if (s != 0 && !ctx->sub.last) {
                ++s; // the next of the chain
            } else if (s == 0 && lvl == top) {
                s = ctx->tre.first_subdiv[top];
            } else {
                // The chain has ended: the next parent of the level above first.
                lvl = present_from(ctx, lvl + 1);
                if (lvl >= MDB_LEVELS)
                    return 3;
                continue;
            }
        }
        ctx->walk.visited[lvl] = s;
        if (int rc = mdb_rgn_sub_load(ctx, s, false))
            return rc;
        if (ctx->sub.level != lvl)
            return 1; // a chain that leaves its level: damaged
        const int rc = wanted(ctx);
        if (rc == 3)
            continue;
        if (rc != 0)
            return rc;
        if (lvl == L)
            return 0;
        descend = ctx->sub.first_child != 0;
    }
}

const mdb_type_filt *filter_of(const mdb_map_ctx *ctx, unsigned kind) {
    return static_cast<const mdb_type_filt *>(ctx->iter[kind].type_filter);
}

// Makes room for n entries of `size` bytes in a cache handle; false when that fails.
bool walk_room(tsk_mhndl *h, std::uint32_t bytes) {
    if (*h && tsk_mem_get_size(*h) >= bytes)
        return true;
    if (*h)
        tsk_mem_free(h);
    *h = 0;
    tsk_mem_alloc(bytes, TSK_MEM_UNOWNED, h);
    return *h != 0;
}

// Fills the overview cache of a kind for the walk level: 0 built, 1 could not (pass unchecked),
// 3 nothing to list (refuse).
int cache_build(mdb_map_ctx *ctx, unsigned kind) {
    mdb_ovw_cache &c = ctx->walk.ovc[kind];
    if (c.types && c.level == ctx->level)
        return 0;
    // Every record of either overview gives at most one type and one extended entry: plain
    // records with a kind byte make extended entries too.
    const unsigned ntypes = ctx->tre.ovw[kind].count + ctx->tre.ext_ovw[kind].count;
    if (ntypes == 0)
        return 3;
    // Until the overview has been read whole the cache answers for no level: a read that a stop
    // request ends half way (a render given up for a newer one) must not leave behind handles
    // beside the level of a fresh cache, 0, which would pass for an overview without types and
    // refuse the map from then on.
    c.level = 0xFF;
    tsk_mhndl types = c.types, masks = c.masks, ext = c.ext;
    if (!walk_room(&types, 2 * ntypes) || !walk_room(&masks, 4 * ntypes) ||
        !walk_room(&ext, 8 * ntypes)) {
        c.types = types;
        c.masks = masks;
        c.ext = ext;
        return 1;
    }
    c.types = types;
    c.masks = masks;
    c.ext = ext;
    c.type_cap = static_cast<std::int16_t>(ntypes);
    c.ext_cap = static_cast<std::int16_t>(ntypes);
    auto *t = static_cast<std::uint16_t *>(tsk_mem_lock(types));
    auto *m = static_cast<std::uint32_t *>(tsk_mem_lock(masks));
    auto *e = static_cast<mdb_ovw_ext *>(tsk_mem_lock(ext));
    unsigned count = 0, ecount = 0;
    // The overview lists every type, whatever the iterator's filter says.
    const void *saved = ctx->iter[kind].type_filter;
    ctx->iter[kind].type_filter = nullptr;
    const int rc = kind == MDB_LINES
                       ? mdb_tre_ovw_lines(ctx, t, ntypes, &count, m, e, c.ext_cap, &ecount)
                       : mdb_tre_ovw_areas(ctx, t, ntypes, &count, m, e, c.ext_cap, &ecount);
    ctx->iter[kind].type_filter = saved;
    // A read that filled an output is incomplete: taken as the whole overview it would refuse maps
    // that hold the wanted types.
    if (rc != 0)
        return 1;
    c.type_count = static_cast<std::uint16_t>(count);
    c.ext_count = static_cast<std::uint16_t>(ecount);
    c.level = ctx->level;
    return 0;
}

// The overview pre-check of the polyline and polygon iterators: 0 pass, 3 refuse.
int pre_check(mdb_map_ctx *ctx, unsigned kind) {
    if (ctx->key == 0 || !ctx->tre.hdl)
        return 3;
    const mdb_type_filt *f = filter_of(ctx, kind);
    if (!f || f->count == 0)
        return 0;
    if (ctx->tre.ovw[kind].count == 0 && ctx->tre.ext_ovw[kind].count == 0)
        return 0;
    const int rc = cache_build(ctx, kind);
    if (rc == 1)
        return 0;
    if (rc == 3)
        return 3;
    const mdb_ovw_cache &c = ctx->walk.ovc[kind];
    const auto *t = static_cast<const std::uint16_t *>(tsk_mem_lock(c.types));
    const auto *m = static_cast<const std::uint32_t *>(tsk_mem_lock(c.masks));
    return mdb_ovw_admits(f, t, m, c.type_count, kind == MDB_LINES ? 64 : 128) ? 0 : 3;
}

// The extended kinds that objects passing an include filter can belong to; 0 for no pruning.
std::uint32_t wanted_kinds(mdb_map_ctx *ctx, unsigned kind) {
    const mdb_type_filt *f = filter_of(ctx, kind);
    if (!f || f->count == 0 || f->mode == 0 || !(ctx->tre.ext_flags & 0x400))
        return 0;
    const mdb_ovw_cache &c = ctx->walk.ovc[kind];
    if (!c.ext || c.level != ctx->level)
        return 0;
    const auto *e = static_cast<const mdb_ovw_ext *>(tsk_mem_lock(c.ext));
    std::uint32_t want = 0;
    for (unsigned i = 0; i < f->count; ++i) {
        std::uint32_t m = f->masks && f->masks[i] ? f->masks[i] : 0xFFFFFFFF;
        for (unsigned j = 0; j < c.ext_count && m; ++j) {
            if (e[j].type != f->types[i] || !(e[j].subtypes & m))
                continue;
            if (e[j].kind < 32)
                want |= 1u << e[j].kind;
            m &= ~e[j].subtypes;
        }
        if (m)
            return 0;
    }
    return want;
}

struct iter_out {
    mdb_rgn_obj *obj;
    mdb_rgn_ref_obj *ref;
};

int read_by_id(mdb_map_ctx *ctx, unsigned kind, iter_out o, unsigned max, std::uint8_t *ext) {
    switch (kind) {
    case MDB_LINES:
        return mdb_rgn_obj_read(ctx, o.ref, max, ext);
    case MDB_AREAS:
        return mdb_rgn_obj_filt(ctx, o.obj, max, ext);
    default:
        return mdb_rgn_obj_by_id(ctx, o.obj, ext);
    }
}

// True when the last read left nothing more to read in this subdivision's section.
bool section_done(mdb_map_ctx *ctx, unsigned kind, bool ext, unsigned idx) {
    const unsigned s = ext                 ? MDB_SECT_EXT + kExtOf[kind]
                       : kind == MDB_LINES ? MDB_SECT_LINES
                       : kind == MDB_AREAS ? MDB_SECT_AREAS
                                           : MDB_SECT_POINTS;
    const mdb_sect_rd &st = ctx->walk.tbl.sect[s];
    if (!ext && kind == MDB_POINTS) {
        const unsigned n_ix = ctx->walk.tbl.sect[MDB_SECT_INDEXED].size / 8;
        if (idx < n_ix)
            return false;
        if (idx > n_ix && st.next_idx != idx - n_ix + 1)
            return true; // not read past: the section ended or is damaged
    } else if (st.next_idx != idx + 1) {
        return true;
    }
    return st.next_ofs >= st.start + st.size;
}

// Places the iteration of a kind before the first object of the loaded subdivision in its phase:
// 0 with the position at it, 3 when the subdivision holds none, or a read status.
int enter_subdiv(mdb_map_ctx *ctx, unsigned kind) {
    mdb_iter_pos &p = ctx->walk.pos[kind];
    const unsigned e = kExtOf[kind];
    p.subdiv = ctx->sub.number;
    p.index = 0;
    bool any;
    if (!p.ext) {
        any = (ctx->sub.content & kContentOf[kind]) != 0;
    } else {
        if (!ctx->sub.ext_loaded) {
            if (int r = mdb_rgn_ext_load(ctx, p.subdiv))
                return r;
        }
        any = ctx->sub.ext_size[e] != 0;
    }
    if (!any)
        return 3;
    p.index = 1;
    return 0;
}

// Moves the iteration of a kind to the next subdivision of the walk level that holds objects of
// its phase; when the plain phase ends and the map has extended objects of the kind, the walk
// starts again in the extended phase. 0 with the position at the subdivision's first object, 3 at
// the end, or a read status.
int next_subdiv(mdb_map_ctx *ctx, unsigned kind) {
    mdb_iter_pos &p = ctx->walk.pos[kind];
    const unsigned e = kExtOf[kind];
    for (;;) {
        const int rc = walk_next(ctx, ctx->level);
        if (rc == 3) {
            if (p.ext || !(ctx->tre.ext_flags & (1u << e)))
                return 3;
            walk_restart(ctx, kind, true);
            continue;
        }
        if (rc != 0)
            return rc;
        const int in = enter_subdiv(ctx, kind);
        if (in != 3)
            return in;
    }
}

// A map whose overview lists no plain objects of the kind but extended ones is read in the
// extended phase only.
bool plain_skipped(const mdb_map_ctx *ctx, unsigned kind) {
    return ctx->tre.ovw[kind].count == 0 && ctx->tre.ext_ovw[kind].count != 0;
}

mdb_obj_id id_of(const mdb_iter_pos &p) {
    return std::uint32_t(p.subdiv) << 16 | (p.ext ? MDB_OBJ_EXT : 0) | p.index;
}

// The kind's filter is active for the reads by id of one iterator call.
class active_filter {
public:
    active_filter(mdb_map_ctx *ctx, unsigned kind) : walk_(ctx->walk) {
        walk_.active = filter_of(ctx, kind);
    }
    ~active_filter() { walk_.active = nullptr; }
    active_filter(const active_filter &) = delete;
    active_filter &operator=(const active_filter &) = delete;

private:
    mdb_walk &walk_;
};

// The next object of the iteration. With one_sub the iteration stays in its subdivision (3 at its
// end); entered: the position already stands at an object not yet read; every: points are taken
// wherever they lie, the search and inner rectangles unasked.
int iter_next(mdb_map_ctx *ctx, unsigned kind, iter_out o, unsigned max, std::uint8_t *ext_rec,
              bool one_sub = false, bool entered = false, bool every = false) {
    mdb_iter_pos &p = ctx->walk.pos[kind];
    active_filter filter(ctx, kind);
    mdb_rgn_obj *obj = kind == MDB_LINES ? &o.ref->obj : o.obj;
    if (!one_sub && !p.ext && plain_skipped(ctx, kind))
        walk_restart(ctx, kind, true);
    for (;; entered = false) {
        if (entered) {
            // The position stands at the subdivision's first object.
        } else if (p.subdiv != 0 && p.index != 0) {
            if (p.index >= kLastIndex) {
                p.index = 0;
                continue;
            }
            ++p.index;
        } else if (one_sub) {
            return 3;
        } else if (int rc = next_subdiv(ctx, kind)) {
            return rc;
        }
        const mdb_obj_id id = id_of(p);
        obj->id = id;
        // A line already known to lie outside the search is stepped past unread.
        if (kind == MDB_LINES && mdb_rgn_line_pass(ctx, id, max, obj->points != nullptr)) {
            if (section_done(ctx, kind, p.ext, p.index))
                p.index = 0;
            continue;
        }
        const int rc = read_by_id(ctx, kind, o, max, ext_rec);
        if (rc == 1)
            return 1;
        if (section_done(ctx, kind, p.ext, p.index))
            p.index = 0; // the next step moves to the next subdivision
        obj->id = id;
        if (rc == 3)
            continue; // refused by the filter
        if (rc == 2)
            return 2;
        std::uint8_t ok = 0;
        if (kind == MDB_POINTS && every) {
            ok = 1;
        } else if (kind == MDB_POINTS) {
            const utl_pos_sc pt{obj->lat, obj->lon};
            std::uint8_t in_inner = 0;
            mdb_rect_has_pt(&ctx->search, &pt, &ok);
            mdb_rect_has_pt(&ctx->inner, &pt, &in_inner);
            ok = ok && !in_inner;
        } else {
            const mdb_rect b =
                (max & 0x7FFF) ? obj->bounds : mdb_rect{obj->lat, obj->lon, obj->lat, obj->lon};
            mdb_obj_bbox_ovl(&b, &ctx->search, &ok);
        }
        if (ok)
            return 0;
    }
}

int iter_first(mdb_map_ctx *ctx, unsigned kind, iter_out o, unsigned max, std::uint8_t *ext) {
    mdb_walk &w = ctx->walk;
    w.want_kinds = 0;
    if (kind != MDB_POINTS) {
        if (pre_check(ctx, kind) != 0)
            return 3;
        w.want_kinds = wanted_kinds(ctx, kind);
    }
    for (unsigned k = 0; k < 3; ++k)
        walk_restart(ctx, k, false);
    return iter_next(ctx, kind, o, max, ext);
}

} // namespace

bool mdb_ovw_admits(const mdb_type_filt *f, const std::uint16_t *types, const std::uint32_t *masks,
                    unsigned count, unsigned plain_limit) {
    for (unsigned i = 0; i < count; ++i) {
        if (types[i] < plain_limit || !f->masks) {
            if (mdb_type_filt_test(f, types[i], 0))
                return true;
            continue;
        }
        for (unsigned b = 0; b < 32; ++b)
            if (((masks[i] >> b) & 1) &&
                mdb_type_filt_test(f, types[i], static_cast<std::uint8_t>(b)))
                return true;
    }
    return false;
}

int mdb_rgn_pnt_first(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext) {
    return iter_first(ctx, MDB_POINTS, {obj, nullptr}, max, ext);
}
int mdb_rgn_pnt_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext) {
    return iter_next(ctx, MDB_POINTS, {obj, nullptr}, max, ext);
}
int mdb_rgn_line_first(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext) {
    return iter_first(ctx, MDB_LINES, {nullptr, ref}, max, ext);
}
int mdb_rgn_line_next(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext) {
    return iter_next(ctx, MDB_LINES, {nullptr, ref}, max, ext);
}
int mdb_rgn_first(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext) {
    return iter_first(ctx, MDB_AREAS, {obj, nullptr}, max, ext);
}
int mdb_rgn_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext) {
    return iter_next(ctx, MDB_AREAS, {obj, nullptr}, max, ext);
}

std::uint32_t mdb_near_cos_least(std::int32_t lat, std::int32_t south, std::int32_t north) {
    // The cosine falls away from the equator: its least is at the mean latitude farther from it.
    const std::int32_t s = (lat >> 1) + (south >> 1), n = (lat >> 1) + (north >> 1);
    const auto mag = [](std::int32_t v) { return v < 0 ? -std::int64_t{v} : std::int64_t{v}; };
    constexpr std::int64_t kMargin = 1 << 12;
    const std::int64_t c = std::int64_t{mth_sc_cos(mag(s) > mag(n) ? s : n)} - kMargin;
    return c > 0 ? static_cast<std::uint32_t>(c) : 0;
}

namespace {

// How far at least (as a wrapped difference measures it) a coordinate lies from every value of
// the span from lo eastward (northward) to hi: 0 inside it. The span is measured from lo, so that
// one across the date line measures like any other.
std::uint64_t span_gap(std::int32_t c, std::int32_t lo, std::int32_t hi) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t span = u(hi) - u(lo), off = u(c) - u(lo);
    return off > span ? std::min(u(lo) - u(c), off - span) : 0;
}

// The least squared distance (as mth_q31_hypot_sq gives it with the cosine of the mean latitude
// of the centre and the point) that a point of the rectangle can have. The cosine taken is the
// least over the rectangle's latitudes, less a margin for the rounding of the cosine's series, so
// that no point of the rectangle measures nearer.
std::uint64_t rect_min_sq(const utl_pos_sc &c, const mdb_rect &r) {
    if (r.south > r.north)
        return 0;
    const std::uint64_t lat = span_gap(c.lat, r.south, r.north);
    const std::uint64_t lon = span_gap(c.lon, r.west, r.east);
    if (lon == 0)
        return lat * lat;
    const std::uint64_t x = (lon * mdb_near_cos_least(c.lat, r.south, r.north)) >> 31;
    return lat * lat + x * x;
}

// The heap's order: the nearest on top, equal gaps in the walk's order.
bool farther(const mdb_near_sub &a, const mdb_near_sub &b) {
    if (a.gap_sq != b.gap_sq)
        return a.gap_sq > b.gap_sq;
    return std::lexicographical_compare(b.path, b.path + MDB_LEVELS, a.path, a.path + MDB_LEVELS);
}

// Makes subdivision s current as mdb_rgn_sub_load does, from the walk's kept records when it has
// it: 0, or a read status.
int near_load(mdb_map_ctx *ctx, mdb_near_walk *w, std::uint16_t s) {
    std::vector<mdb_subdiv> *kept = w->kept;
    if (kept && s < kept->size() && (*kept)[s].number == s) {
        ctx->sub = (*kept)[s];
        return 0;
    }
    if (int rc = mdb_rgn_sub_load(ctx, s, false))
        return rc;
    if (kept) {
        if (s >= kept->size())
            kept->resize(s + 1u, mdb_subdiv{});
        (*kept)[s] = ctx->sub;
    }
    return 0;
}

// Pushes the wanted subdivisions of the chain from `first` on, of level lvl, below `parent`'s
// path at depth d: 0, or a read status.
int push_chain(mdb_map_ctx *ctx, mdb_near_walk *w, std::uint16_t first, unsigned lvl,
               const std::uint16_t *parent, unsigned d) {
    for (std::uint16_t s = first;; ++s) {
        if (s == 0)
            return 1; // a chain running past the last number: damaged
        if (int rc = near_load(ctx, w, s))
            return rc;
        if (ctx->sub.level != lvl)
            return 1; // a chain that leaves its level: damaged
        const int rc = wanted(ctx);
        if (rc != 0 && rc != 3)
            return rc;
        if (rc == 0) {
            mdb_near_sub e{rect_min_sq(w->centre, ctx->sub.rect), {}, ctx->sub};
            std::copy(parent, parent + d, e.path);
            e.path[d] = s;
            w->heap.push_back(e);
            std::push_heap(w->heap.begin(), w->heap.end(), farther);
        }
        if (ctx->sub.last)
            return 0;
    }
}

} // namespace

int mdb_rgn_near_first(mdb_map_ctx *ctx, const utl_pos_sc *centre, mdb_near_walk *w) {
    ctx->walk.want_kinds = 0;
    for (unsigned k = 0; k < 3; ++k)
        walk_restart(ctx, k, false);
    w->centre = *centre;
    w->heap.clear();
    w->level = present_from(ctx, ctx->level);
    w->started = false;
    w->beyond_sq = UINT64_MAX;
    return 0;
}

int mdb_rgn_near_next(mdb_map_ctx *ctx, mdb_near_walk *w, mdb_near_sub *out) {
    if (w->level >= MDB_LEVELS)
        return 3;
    if (!w->started) {
        w->started = true;
        const unsigned top = ctx->tre.hi_level;
        const std::uint16_t none[MDB_LEVELS] = {};
        if (int rc = push_chain(ctx, w, ctx->tre.first_subdiv[top], top, none, 0))
            return rc;
    }
    while (!w->heap.empty()) {
        if (w->heap.front().gap_sq > w->beyond_sq) {
            // Every point of the rest lies farther than the search still takes.
            w->heap.clear();
            break;
        }
        std::pop_heap(w->heap.begin(), w->heap.end(), farther);
        const mdb_near_sub e = w->heap.back();
        w->heap.pop_back();
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&e.sub.rect, &ctx->search, &ovl);
        if (!ovl)
            continue; // beyond the search as it stands now
        if (e.sub.level == w->level) {
            *out = e;
            return 0;
        }
        if (e.sub.first_child == 0)
            continue;
        unsigned d = 0;
        while (d < MDB_LEVELS && e.path[d] != 0)
            ++d;
        if (d >= MDB_LEVELS)
            return 1;
        if (int rc =
                push_chain(ctx, w, e.sub.first_child, child_level(ctx, e.sub.level), e.path, d))
            return rc;
    }
    return 3;
}

namespace {

int sub_pnt_first(mdb_map_ctx *ctx, const mdb_subdiv *sub, bool ext, mdb_rgn_obj *obj, bool every) {
    const bool skipped = plain_skipped(ctx, MDB_POINTS);
    if (ext ? !skipped && !(ctx->tre.ext_flags & (1u << kExtOf[MDB_POINTS])) : skipped)
        return 3;
    // The subdivision as the walk loaded it: no second read of its record.
    if (ctx->sub.number != sub->number)
        ctx->sub = *sub;
    mdb_iter_pos &p = ctx->walk.pos[MDB_POINTS];
    p = {sub->number, 0, ext};
    if (int rc = enter_subdiv(ctx, MDB_POINTS))
        return rc;
    return iter_next(ctx, MDB_POINTS, {obj, nullptr}, 0, nullptr, true, true, every);
}

} // namespace

int mdb_rgn_sub_pnt_first(mdb_map_ctx *ctx, const mdb_subdiv *sub, bool ext, mdb_rgn_obj *obj) {
    return sub_pnt_first(ctx, sub, ext, obj, false);
}

int mdb_rgn_sub_pnt_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj) {
    return iter_next(ctx, MDB_POINTS, {obj, nullptr}, 0, nullptr, true);
}

int mdb_rgn_sub_pnt_all(mdb_map_ctx *ctx, const mdb_subdiv *sub, bool ext,
                        std::vector<mdb_rgn_obj> *out) {
    out->clear();
    // The type filter is the caller's to apply: it may change while the points are kept.
    mdb_iter_state &it = ctx->iter[MDB_POINTS];
    const void *saved = it.type_filter;
    it.type_filter = nullptr;
    mdb_rgn_obj obj{};
    int rc = sub_pnt_first(ctx, sub, ext, &obj, true);
    for (; rc == 0; rc = iter_next(ctx, MDB_POINTS, {&obj, nullptr}, 0, nullptr, true, false, true))
        out->push_back(obj);
    it.type_filter = saved;
    return rc == 3 ? 0 : rc;
}

int mdb_rgn_sub_bounds(mdb_map_ctx *ctx, mdb_rect *out, std::uint16_t n) {
    if (ctx->sub.number != n) {
        if (int rc = mdb_rgn_sub_load(ctx, n, false))
            return rc;
    }
    *out = ctx->sub.rect;
    return 0;
}

void mdb_rgn_close(mdb_map_ctx *ctx) {
    for (auto &c : ctx->walk.ovc) {
        for (tsk_mhndl *h : {&c.types, &c.masks, &c.ext})
            if (*h)
                tsk_mem_free(h);
        c = mdb_ovw_cache{};
    }
    ctx->sub.number = 0;
    ctx->walk.tbl.subdiv = 0;
}
