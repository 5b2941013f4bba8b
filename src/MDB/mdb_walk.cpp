// The pruned depth-first walk over a map's subdivision tree and the three object iterators
// (points, polylines, polygons) that pull objects of one level inside a search rectangle through a
// type filter. A whole map is skipped when its TRE overview lists no type that the filter lets
// pass.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include "TSK/tsk.h"

#include <cstring>

namespace {

// The extended section of each iterator kind (polylines, polygons, points).
constexpr unsigned kExtOf[3] = {1, 0, 2};
constexpr std::uint32_t kIdExt = MDB_OBJ_EXT;

void walk_reset(mdb_map_ctx *ctx) {
    for (auto &v : ctx->walk.visited)
        v = 0;
}

bool level_present(const mdb_map_ctx *ctx, unsigned l) {
    return l < MDB_LEVELS && ctx->tre.first_subdiv[l] != 0;
}

// Moves to the next subdivision of level L that the search may need; 0 with it loaded, or 3.
int walk_next(mdb_map_ctx *ctx, unsigned L) {
    const unsigned top = ctx->tre.hi_level;
    while (L <= top && !level_present(ctx, L))
        ++L;
    if (L > top || L >= MDB_LEVELS)
        return 3;
    for (;;) {
        std::uint16_t s = ctx->walk.visited[L];
        if (s != 0 && ctx->sub.number != s) {
            if (int rc = mdb_rgn_sub_load(ctx, s, false))
                return rc;
        }
        if (s == 0 || ctx->sub.last) {
            if (L == top && s == 0) {
                s = ctx->tre.first_subdiv[L];
            } else {
                for (;;) {
                    if (int rc = walk_next(ctx, L + 1))
                        return rc;
                    if (ctx->sub.first_child != 0)
                        break;
                }
                s = ctx->sub.first_child;
            }
        } else {
            ++s;
        }
        ctx->walk.visited[L] = s;
        if (int rc = mdb_rgn_sub_load(ctx, s, false))
            return rc;
        if (ctx->sub.level != L)
            return 1; // a chain that leaves its level: damaged
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&ctx->sub.rect, &ctx->search, &ovl);
        if (!ovl || mdb_rect_inside(&ctx->inner, &ctx->sub.rect))
            continue;
        if (ctx->walk.want_kinds != 0) {
            if (int rc = mdb_rgn_ext_load(ctx, s))
                return rc;
            if (!(ctx->sub.ext_kinds & ctx->walk.want_kinds))
                continue;
        }
        return 0;
    }
}

const mdb_type_filt *filter_of(const mdb_map_ctx *ctx, unsigned kind) {
    return static_cast<const mdb_type_filt *>(ctx->iter[kind].type_filter);
}

// Makes room for n entries of `size` bytes in a cache handle; false when that fails.
bool room(tsk_mhndl *h, std::uint32_t bytes) {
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
    const unsigned ntypes = ctx->tre.ovw[kind].count + ctx->tre.ext_ovw[kind].count;
    const unsigned next = ctx->tre.ext_ovw[kind].count;
    if (ntypes == 0)
        return 3;
    tsk_mhndl types = c.types, masks = c.masks, ext = c.ext;
    if (!room(&types, 2 * ntypes) || !room(&masks, 4 * ntypes) ||
        !room(&ext, 8 * (next ? next : 1))) {
        c.types = types;
        c.masks = masks;
        c.ext = ext;
        c.level = 0xFF;
        return 1;
    }
    c.types = types;
    c.masks = masks;
    c.ext = ext;
    c.type_cap = static_cast<std::int16_t>(ntypes);
    c.ext_cap = static_cast<std::int16_t>(next ? next : 1);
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
    if (rc != 0 && rc != 2) {
        c.level = 0xFF;
        c.types = types;
        return 1;
    }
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
    const unsigned plain_limit = kind == MDB_LINES ? 64 : 128;
    for (unsigned i = 0; i < c.type_count; ++i) {
        if (t[i] < plain_limit || !f->masks) {
            if (mdb_type_filt_test(f, t[i], 0))
                return 0;
            continue;
        }
        for (unsigned b = 0; b < 32; ++b)
            if (((m[i] >> b) & 1) && mdb_type_filt_test(f, t[i], static_cast<std::uint8_t>(b)))
                return 0;
    }
    return 3;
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
    const mdb_sect_rd &st = ctx->walk.sect[s];
    if (!ext && kind == MDB_POINTS) {
        const unsigned n_ix = ctx->walk.sect[MDB_SECT_INDEXED].size / 8;
        if (idx < n_ix)
            return false;
        if (idx > n_ix && st.next_idx != idx - n_ix + 1)
            return true; // not read past: the section ended or is damaged
    } else if (st.next_idx != idx + 1) {
        return true;
    }
    return st.next_ofs >= st.start + st.size;
}

int iter_next(mdb_map_ctx *ctx, unsigned kind, iter_out o, unsigned max, std::uint8_t *ext_rec) {
    mdb_walk &w = ctx->walk;
    w.active = filter_of(ctx, kind);
    mdb_rgn_obj *obj = kind == MDB_LINES ? &o.ref->obj : o.obj;
    const unsigned e = kExtOf[kind];
    const unsigned L = ctx->level;
    int result = 3;
    if (!(w.iter_id[kind] & kIdExt) && ctx->tre.ovw[kind].count == 0 &&
        ctx->tre.ext_ovw[kind].count != 0) {
        walk_reset(ctx);
        w.iter_id[kind] = kIdExt;
    }
    for (;;) {
        std::uint32_t id = w.iter_id[kind];
        const bool ext = (id & kIdExt) != 0;
        std::uint16_t s = static_cast<std::uint16_t>(id >> 16);
        unsigned idx = id & 0x0FFF;
        if (s != 0 && idx != 0) {
            if (idx >= 0x0FFF) {
                idx = 0; // no more ids in this subdivision
                w.iter_id[kind] = std::uint32_t(s) << 16 | (ext ? kIdExt : 0);
                continue;
            }
            ++idx;
        } else {
            const int rc = walk_next(ctx, L);
            if (rc == 3) {
                if (ext || !(ctx->tre.ext_flags & (1u << e)))
                    break;
                walk_reset(ctx);
                w.iter_id[kind] = kIdExt;
                continue;
            }
            if (rc != 0) {
                result = rc;
                break;
            }
            s = ctx->sub.number;
            bool any;
            if (!ext) {
                const unsigned flags = kind == MDB_LINES ? 4 : kind == MDB_AREAS ? 8 : 3;
                any = (ctx->sub.content & flags) != 0;
            } else {
                if (!ctx->sub.ext_loaded) {
                    if (int r = mdb_rgn_ext_load(ctx, s)) {
                        result = r;
                        break;
                    }
                    ctx->walk.sect_subdiv = 0;
                }
                any = ctx->sub.ext_size[e] != 0;
            }
            if (!any) {
                w.iter_id[kind] = std::uint32_t(s) << 16 | (ext ? kIdExt : 0);
                continue;
            }
            idx = 1;
        }
        id = std::uint32_t(s) << 16 | (ext ? kIdExt : 0) | idx;
        obj->id = id;
        const int rc = read_by_id(ctx, kind, o, max, ext_rec);
        if (rc == 1) {
            result = 1;
            break;
        }
        if (section_done(ctx, kind, ext, idx))
            id &= ~0x0FFFu;
        w.iter_id[kind] = id;
        obj->id = std::uint32_t(s) << 16 | (ext ? kIdExt : 0) | idx;
        if (rc == 3)
            continue;
        if (rc == 2) {
            result = 2;
            break;
        }
        std::uint8_t ok = 0;
        if (kind == MDB_POINTS) {
            const utl_pos_sc p{obj->lat, obj->lon};
            std::uint8_t in_inner = 0;
            mdb_rect_has_pt(&ctx->search, &p, &ok);
            mdb_rect_has_pt(&ctx->inner, &p, &in_inner);
            ok = ok && !in_inner;
        } else {
            const mdb_rect b =
                (max & 0x7FFF) ? obj->bounds : mdb_rect{obj->lat, obj->lon, obj->lat, obj->lon};
            mdb_obj_bbox_ovl(&b, &ctx->search, &ok);
        }
        if (ok) {
            result = 0;
            break;
        }
    }
    w.active = nullptr;
    return result;
}

int iter_first(mdb_map_ctx *ctx, unsigned kind, iter_out o, unsigned max, std::uint8_t *ext) {
    mdb_walk &w = ctx->walk;
    w.want_kinds = 0;
    if (kind != MDB_POINTS) {
        if (pre_check(ctx, kind) != 0)
            return 3;
        w.want_kinds = wanted_kinds(ctx, kind);
    }
    walk_reset(ctx);
    for (auto &i : w.iter_id)
        i = 0;
    return iter_next(ctx, kind, o, max, ext);
}

} // namespace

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
    ctx->walk.sect_subdiv = 0;
}
