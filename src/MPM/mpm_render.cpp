// The render pass: the page's map list in draw order, the first level that hides those below it,
// the background, and level by level each map's coverage, areas, lines and points; the image is
// given to the user interface early when it asks, progress is reported, and a stop request ends
// the pass wherever it is.

#include "MPM/mpm_int.h"
#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"

#include "DBM/dbm.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_rgn.h"

#include "host/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr mdb_rect kNoRect = {static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF,
                              static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF};
constexpr std::uint16_t kCoverage = 0x4B;
constexpr std::uint32_t kFlagOwnCoverage = 1u << 5;
constexpr std::uint32_t kFlagPassOver = 1u << 6;
constexpr std::uint32_t kFlagBoxCoverage = 1u << 7;
constexpr std::uint32_t kFlagOwnOutline = 1u << 19;
// The most points one object can carry, and the work buffers of a pass.
constexpr unsigned kMaxPoints = 16384;

// The pass's state beside the page record.
struct Pass {
    mpm_page *p;
    std::uint8_t level_bits = 0; // of the open map
    std::uint8_t detail = 0;
    bool released = false;
    std::vector<utl_pos_sc> coords;
    std::vector<mpm_xy> projected;
    std::vector<gfx_point> points;
    std::vector<std::uint8_t> edges;
    std::uint8_t ext[MDB_EXT_ATTR_SIZE] = {}; // the extended-attribute record of each object
    std::uint32_t objects = 0;                // drawn
    bool labels = false;                      // labels on and label mode 0
    bool line_labels = true;
    std::vector<std::vector<gfx_point>> *painted = nullptr; // when set, the shapes filled
};

std::atomic<std::uint32_t> g_last_objects{0};
std::atomic<std::uint32_t> g_passes{0};
std::atomic<std::uint32_t> g_page_passes[MPM_PAGES] = {};
// The time of completed passes per page: the sum, and the last few passes by their number (a
// pass's slot is written before its count moves on, so a reader can tell a slot taken since).
constexpr unsigned kPassTimes = 16;
std::atomic<std::uint64_t> g_page_ns[MPM_PAGES] = {};
std::atomic<std::uint64_t> g_pass_ns[MPM_PAGES][kPassTimes] = {};

std::uint32_t flags_of(mdb_map_id id) {
    return mdb_prod_fld_get(id, 0, 32);
}

mdb_map_info info_of(mdb_map_id id) {
    std::uint8_t raw[MDB_INFO_SIZE] = {};
    mdb_map_info info{};
    if (mdb_prod_info_get(id, raw) == 0)
        mdb_map_info_unpack(raw, &info);
    return info;
}

// A stored summary that gives no level, or more than a map has, is damaged: its map is passed over.
bool summary_usable(const mdb_map_info &info) {
    return info.levels >= 1 && info.levels <= 9;
}

// The map, or none when its summary is damaged.
mdb_map_id usable_map(mdb_map_id id) {
    return id != MDB_NO_MAP && summary_usable(info_of(id)) ? id : MDB_NO_MAP;
}

// The finest level resolution of a map that is not above `bits`, else its coarsest.
std::uint8_t prod_lvl_bits(std::uint8_t bits, const mdb_map_info &info) {
    const unsigned n = std::min<unsigned>(info.levels, 9);
    if (n == 0)
        return 0;
    for (unsigned i = 0; i < n; ++i)
        if (info.res[i] <= bits)
            return info.res[i];
    return info.res[n - 1];
}

// Progress reaches the user interface at most every 500 ms, counted from the start of the page's
// render.
void render_progress(Pass &s) {
    if (mpm_is_wpt_view(s.p))
        return;
    const std::uint32_t now = tsk_get_tick();
    if (now - s.p->progress_tick > 500) {
        s.p->progress_tick = now;
        mpm_raise(37);
    }
}

// The chart attributes of the object just read, or none.
const mpm_marine_attr *marine_of(Pass &s, mpm_marine_attr *attr) {
    return mpm_marine_attr_of(s.ext, attr) ? attr : nullptr;
}

// Gives the page image to the user interface before the pass ends, once per pass.
void release_check(Pass &s) {
    mpm_page *p = s.p;
    if (s.released || !(p->lock_policy == 2 || p->release_req))
        return;
    p->release_req = 0;
    p->lock_policy = 2;
    s.released = true;
    tsk_sem_give(&mpm_page_locks(p->id)->image);
}

// The detail class of the open map's chosen level.
std::uint8_t detail_of(const mpm_page *p, std::uint8_t bits) {
    if (mpm_is_wpt_view(p) && p->prj.zoom < 8)
        return 0;
    if (bits < 8 || bits > 24 || p->detail_class == nullptr)
        return 0;
    return p->detail_class[bits - 8];
}

// Makes the page's context hold a map. The search rectangle survives the change, also when the
// map fails to open: the maps after it are searched in the view all the same.
bool open_map(Pass &s, mdb_map_id id) {
    mpm_page *p = s.p;
    const mdb_rect search = p->map_ctx.search;
    if (p->open_map != id || p->map_ctx.key == 0) {
        p->open_map = MDB_NO_MAP;
        const bool opened = id != MDB_NO_MAP && mdb_map_open(&p->map_ctx, id) == 0;
        p->map_ctx.search = search;
        p->map_ctx.inner = kNoRect;
        if (!opened)
            return false;
        p->open_map = id;
    }
    p->map_ctx.search = search;
    p->map_ctx.inner = kNoRect;
    s.level_bits = mdb_map_level_sel(&p->map_ctx, mpm_prj_get(p).bits_detail, 0);
    s.detail = detail_of(p, s.level_bits);
    return true;
}

// Projects the points of a shape to the page and clips them; the count of points in s.points.
unsigned project(Pass &s, const utl_pos_sc *pts, unsigned n, bool closed) {
    const mpm_prj prj = mpm_prj_get(s.p);
    if (s.projected.size() < n)
        s.projected.resize(n);
    for (unsigned i = 0; i < n; ++i)
        mpm_prj_fwd(&pts[i], &s.projected[i].x, &s.projected[i].y, 0, &prj);
    const unsigned cap = 4 * n + 16;
    if (s.points.size() < cap)
        s.points.resize(cap);
    return mpm_poly_clip(s.projected.data(), n, s.p->image_w, s.p->image_h, closed, s.points.data(),
                         cap);
}

void fill_shape(Pass &s, unsigned n) {
    if (s.painted != nullptr)
        s.painted->emplace_back(s.points.begin(), s.points.begin() + n);
    gfx_fill_poly(&s.p->ctx, static_cast<int>(n), s.points.data(), static_cast<int>(s.edges.size()),
                  s.edges.data());
}

// The map's bounding rectangle as a closed shape, its corners on the grid of the map's level for
// the view, cut to the view widened by five pixels.
unsigned bbox_shape(Pass &s, mdb_map_id id) {
    const mdb_map_info info = info_of(id);
    const mpm_prj prj = mpm_prj_get(s.p);
    const std::uint8_t bits = prod_lvl_bits(prj.bits, info);
    auto snap = [bits](std::int32_t v) {
        if (bits == 0 || bits >= 32)
            return v;
        const std::int64_t g = std::int64_t{1} << (32 - bits);
        return static_cast<std::int32_t>(((static_cast<std::int64_t>(v) + g / 2) / g) * g);
    };
    const std::int64_t mlat = 5LL * prj.spp_lat;
    const auto cut = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int32_t>(std::clamp(v, lo, hi));
    };
    const mdb_rect &v = prj.view;
    const std::int32_t n = cut(snap(info.bounds.north), v.south - mlat, v.north + mlat);
    const std::int32_t so = cut(snap(info.bounds.south), v.south - mlat, v.north + mlat);
    const std::int32_t e = snap(info.bounds.east), w = snap(info.bounds.west);
    const utl_pos_sc corners[5] = {{n, w}, {n, e}, {so, e}, {so, w}, {n, w}};
    return project(s, corners, 5, true);
}

void fill_bbox(Pass &s, mdb_map_id id, const mpm_area_style &style) {
    mpm_area_style_apply(&s.p->ctx, s.p->colour_mode, &style);
    const unsigned n = bbox_shape(s, id);
    if (n >= 3)
        fill_shape(s, n);
}

mpm_area_style coverage_style(const mpm_page *p) {
    mpm_area_style st{};
    mpm_ftr_area_style(p, nullptr, kCoverage, 0xFF, 0, &st);
    return st;
}

// ---------------------------------------------------------------------------------------------
// Feature rendering

void draw_areas(Pass &s) {
    mpm_page *p = s.p;
    mdb_rgn_obj o{};
    o.points = s.coords.data();
    for (int rc = mdb_rgn_first(&p->map_ctx, &o, kMaxPoints, s.ext); rc == 0 || rc == 2;
         rc = mdb_rgn_next(&p->map_ctx, &o, kMaxPoints, s.ext)) {
        if (rc == 0 && o.count >= 3) {
            mpm_area_style st{};
            mpm_marine_attr attr;
            if (mpm_ftr_area_style(p, marine_of(s, &attr), o.type, o.subtype, s.detail, &st)) {
                const bool outline = mpm_area_style_apply(&p->ctx, p->colour_mode, &st);
                const unsigned n = project(s, o.points, o.count, true);
                if (n >= 3) {
                    fill_shape(s, n);
                    ++s.objects;
                    if (outline) {
                        s.points[n] = s.points[0];
                        gfx_polyline(&p->ctx, static_cast<int>(n + 1), s.points.data(), 0);
                    }
                    if (s.labels && mpm_cat_shown(p, 50))
                        mpm_lbl_area(p, &o, s.detail);
                }
            }
        }
        tsk_check_terminate();
    }
}

void render_draw_lines(Pass &s) {
    mpm_page *p = s.p;
    mdb_rgn_ref_obj r{};
    r.obj.points = s.coords.data();
    mpm_line_override rec{};
    for (int rc = mdb_rgn_line_first(&p->map_ctx, &r, kMaxPoints, s.ext); rc == 0 || rc == 2;
         rc = mdb_rgn_line_next(&p->map_ctx, &r, kMaxPoints, s.ext)) {
        if (rc == 0 && r.obj.count >= 2) {
            const mpm_line_style *st = nullptr;
            mpm_marine_attr attr;
            if (mpm_ftr_line_style(p, marine_of(s, &attr), r.obj.type, r.obj.subtype, s.detail,
                                   &rec, &st)) {
                const unsigned n = project(s, r.obj.points, r.obj.count, false);
                if (n >= 2) {
                    mpm_draw_styled_polyline(&p->ctx, p->colour_mode, st, false, nullptr,
                                             static_cast<int>(n), s.points.data());
                    ++s.objects;
                    if (s.labels && s.line_labels &&
                        (mpm_ftr_line_cat(p, r.obj.type, r.obj.subtype) != 26 ||
                         mpm_cat_shown(p, 27)))
                        mpm_lbl_line(p, &r, s.detail, s.points.data(), n);
                }
            }
        }
        tsk_check_terminate();
    }
}

void draw_points(Pass &s) {
    mpm_page *p = s.p;
    const mpm_prj prj = mpm_prj_get(p);
    mdb_rgn_obj o{};
    o.points = s.coords.data();
    for (int rc = mdb_rgn_pnt_first(&p->map_ctx, &o, 0, s.ext); rc == 0 || rc == 2;
         rc = mdb_rgn_pnt_next(&p->map_ctx, &o, 0, s.ext)) {
        if (rc == 0) {
            mpm_point_style st{};
            mpm_marine_attr attr;
            if (mpm_ftr_point_style(p, marine_of(s, &attr), o.type, o.subtype, s.detail, &st)) {
                const utl_pos_sc pos{o.lat, o.lon};
                std::int32_t x = 0, y = 0;
                // Symbols reach 42 pixels past their point: those further off are left out.
                if (mpm_prj_fwd(&pos, &x, &y, 0, &prj) == 0 ||
                    (x > -48 && y > -220 && x < p->image_w + 48 && y < p->image_h + 220)) {
                    const gfx_point pt{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
                    if (p->labels_on && p->label_mode >= 0 && mpm_cat_shown(p, 22))
                        mpm_lights_draw_obj(p, &o, s.ext, pt);
                    mpm_draw_symbol(&p->ctx, &st, pt);
                    ++s.objects;
                    if (s.labels)
                        mpm_lbl_point(p, &o, s.ext, s.detail, st.bitmap, pt);
                }
            }
        }
        tsk_check_terminate();
    }
}

// The draw groups of one kind through its filter requests.
void draw_groups(Pass &s, unsigned first_request, void (*draw)(Pass &)) {
    std::int8_t group = 0;
    for (unsigned req = first_request; mpm_ftr_filter(req, s.p, &group); req = first_request + 1) {
        draw(s);
        mpm_ctx_reset(s.p);
        if (group > 3)
            break;
    }
    // Leave no filter of a pass behind for the other users of the context.
    for (mdb_iter_state &it : s.p->map_ctx.iter)
        it.type_filter = nullptr;
}

// The map's own coverage areas (a type filter of the one type).
void draw_own_coverage(Pass &s) {
    static const std::uint16_t kOnly[1] = {kCoverage};
    static const mdb_type_filt kFilter = {kOnly, 1, 1, nullptr};
    s.p->map_ctx.iter[MDB_AREAS].type_filter = &kFilter;
    draw_areas(s);
    s.p->map_ctx.iter[MDB_AREAS].type_filter = nullptr;
    mpm_ctx_reset(s.p);
}

// ---------------------------------------------------------------------------------------------
// Map list and first level

bool map_joins(mdb_map_id base, mdb_map_id other, std::uint8_t bits) {
    if (base == MDB_NO_MAP || other == MDB_NO_MAP || !mdb_map_shown(base) || !mdb_map_shown(other))
        return false;
    const std::uint32_t fb = flags_of(base), fo = flags_of(other);
    if ((fb | fo) & kFlagPassOver)
        return true;
    const mdb_map_info ib = info_of(base), io = info_of(other);
    if (ib.prod_kind == 18)
        return prod_lvl_bits(bits, io) <= bits;
    if (io.prod_kind == 18)
        return prod_lvl_bits(bits, ib) <= bits;
    const bool both7 = (fb & kFlagBoxCoverage) && (fo & kFlagBoxCoverage);
    const bool both5 = (fb & kFlagOwnCoverage) && (fo & kFlagOwnCoverage);
    if (!both7 && !both5)
        return false;
    const int lb = prod_lvl_bits(bits, ib), lo = prod_lvl_bits(bits, io);
    // A view centred beyond the detailed maps' coverage (a border, the sea) gets the base map at
    // the centre, too coarse for the view: a detailed map with a level between the base map's
    // and the view's still draws the streets of its part of the view.
    if (mdb_map_cur_loc_on(base) && !mdb_map_cur_loc_on(other) && lb < lo && lo <= bits)
        return true;
    return std::abs(lb - lo) <= 2;
}

// Positive when the new map is drawn before the existing one.
int map_cmp(const mpm_page *p, mdb_map_id fresh, mdb_map_id existing, std::uint8_t bits) {
    const mdb_map_info n = info_of(fresh), e = info_of(existing);
    const bool wpt = mpm_is_wpt_view(p);
    if (!wpt) {
        if (int d = static_cast<int>(e.prio) - n.prio)
            return d;
        const bool nb = mdb_map_cur_loc_on(fresh), eb = mdb_map_cur_loc_on(existing);
        if (nb != eb)
            return nb ? 1 : -1;
        if (n.scale && e.scale)
            if (int d = static_cast<int>(e.scale) - n.scale)
                return d;
        if (int d = static_cast<int>(prod_lvl_bits(bits, e)) - prod_lvl_bits(bits, n))
            return d;
        if (n.date && e.date)
            if (int d = static_cast<int>(e.date) - n.date)
                return d;
    }
    // Of two equal maps, and always in a waypoint view, the base map goes after the other.
    if (existing == p->base_map)
        return 1;
    return fresh == p->base_map ? -1 : 0;
}

// The best shown map whose bounds overlap the view: the base of a page whose centre no map
// covers (maps of a region end at its edge, and the centre may lie ahead of the vehicle).
mdb_map_id best_overlapping_map(const mpm_page *p, const mpm_prj &prj) {
    mdb_map_id best = MDB_NO_MAP;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (!mdb_map_shown(id))
            continue;
        const mdb_map_info info = info_of(id);
        if (!summary_usable(info))
            continue;
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&info.bounds, &prj.view, &ovl);
        if (ovl && (best == MDB_NO_MAP || map_cmp(p, id, best, prj.bits_detail) > 0))
            best = id;
    }
    return best;
}

void remove_entry(mpm_page *p, int i) {
    const bool alone = (i == 0 || p->map_list[i - 1].level != p->map_list[i].level) &&
                       (i + 1 >= p->map_count || p->map_list[i + 1].level != p->map_list[i].level);
    for (int k = i; k + 1 < p->map_count; ++k)
        p->map_list[k] = p->map_list[k + 1];
    --p->map_count;
    p->map_list[p->map_count] = {0xFF, MDB_NO_MAP};
    if (alone)
        for (int k = i; k < p->map_count; ++k)
            --p->map_list[k].level;
}

struct FirstLevel {
    int start = 0;
    int level = 0;
    int top = 0;
    bool covered = false;
};

// Whether a level's maps with their own coverage hide everything below them.
bool level_covers(Pass &s, int L, bool *removed) {
    mpm_page *p = s.p;
    const mpm_prj prj = mpm_prj_get(p);
    const utl_pos_sc centre = prj.centre;
    std::set<std::pair<int, int>> running;
    bool any_own = false, some_visible = false, holds_centre = false;
    for (int i = p->map_count - 1; i >= 1; --i) {
        if (p->map_list[i].level != L)
            continue;
        const mdb_map_id id = p->map_list[i].map;
        const std::uint32_t f = flags_of(id);
        if (f & kFlagPassOver)
            continue;
        if (!open_map(s, id))
            continue;
        if (!(f & kFlagOwnCoverage)) {
            if (mdb_map_cur_loc_on(id))
                return true;
            continue;
        }
        any_own = true;
        static const std::uint16_t kOnly[1] = {kCoverage};
        static const mdb_type_filt kFilter = {kOnly, 1, 1, nullptr};
        p->map_ctx.iter[MDB_AREAS].type_filter = &kFilter;
        bool found = false, covers = false;
        mdb_rgn_obj o{};
        o.points = s.coords.data();
        for (int rc = mdb_rgn_first(&p->map_ctx, &o, kMaxPoints, nullptr); rc == 0 || rc == 2;
             rc = mdb_rgn_next(&p->map_ctx, &o, kMaxPoints, nullptr)) {
            if (rc != 0 || o.count < 3)
                continue;
            found = true;
            if (s.projected.size() < o.count)
                s.projected.resize(o.count);
            for (unsigned k = 0; k < o.count; ++k)
                mpm_prj_fwd(&o.points[k], &s.projected[k].x, &s.projected[k].y, 0, &prj);
            std::vector<gfx_point> cross(2 * o.count + 4);
            const unsigned n =
                mpm_poly_crossings(s.projected.data(), o.count, p->image_w, p->image_h, true,
                                   cross.data(), static_cast<unsigned>(cross.size()));
            const bool has_centre =
                mdb_poly_has_pt(o.points, o.count, o.bounds.north, o.bounds.east, o.bounds.south,
                                o.bounds.west, &centre);
            if (n == 0) {
                std::int32_t x = 0, y = 0;
                if (has_centre && mpm_prj_fwd(&o.points[0], &x, &y, 0, &prj) != 0)
                    covers = true;
                continue;
            }
            some_visible = true;
            for (unsigned k = 0; k < n; ++k) {
                const std::pair<int, int> pt{cross[k].x, cross[k].y};
                if (!running.erase(pt))
                    running.insert(pt);
            }
            holds_centre |= has_centre;
        }
        p->map_ctx.iter[MDB_AREAS].type_filter = nullptr;
        if (covers)
            return true;
        if (!found) {
            remove_entry(p, i);
            *removed = true;
        }
    }
    return any_own && running.empty() && some_visible && holds_centre;
}

FirstLevel first_level(Pass &s) {
    mpm_page *p = s.p;
    FirstLevel r;
    const bool wpt_close = mpm_is_wpt_view(p) && mpm_prj_get(p).zoom < 8;
    if (p->map_count >= 2 && p->map_list[p->map_count - 1].level != 0) {
        for (int L = p->map_list[p->map_count - 1].level; L >= 1; --L) {
            bool removed = false;
            if (level_covers(s, L, &removed)) {
                for (int i = 0; i < p->map_count; ++i)
                    if (p->map_list[i].level == L) {
                        r.start = i;
                        r.level = L;
                        r.covered = true;
                        break;
                    }
                break;
            }
            if (p->map_count < 2)
                break;
        }
    } else {
        r.covered = wpt_close;
    }
    // The top level: the last entry that is not passed over.
    for (int i = p->map_count - 1; i >= 0; --i)
        if (!(flags_of(p->map_list[i].map) & kFlagPassOver)) {
            r.top = p->map_list[i].level;
            break;
        }
    // The depth limit: at most that many levels below the top, never past the base map.
    const int depth = p->depth_limit;
    if (depth > 0) {
        int base_at = 0;
        for (int i = 0; i < p->map_count; ++i)
            if (p->map_list[i].map == p->base_map)
                base_at = i;
        while (r.top - r.level >= depth && r.start < base_at) {
            ++r.start;
            r.level = p->map_list[r.start].level;
            r.covered = false;
        }
        while (r.top - r.level >= depth && r.top > 0) {
            for (int i = p->map_count - 1; i >= 0; --i)
                if (p->map_list[i].level == r.top)
                    remove_entry(p, i);
            --r.top;
        }
    }
    return r;
}

void draw_background(Pass &s, const FirstLevel &f) {
    mpm_page *p = s.p;
    gfx_ctx *ctx = &p->ctx;
    if (mpm_rotating(p))
        mpm_draw_north(p);
    if (p->map_count == 0) {
        const mpm_color_pair &c = mpm_color(MPM_COL_PAGE_BACKGROUND, p->colour_mode);
        gfx_set_fg_color(ctx, c.c1, c.c1);
        gfx_fill_surface(ctx);
        return;
    }
    if (f.covered) {
        const mpm_area_style st = coverage_style(p);
        mpm_area_style_apply(ctx, p->colour_mode, &st);
        gfx_erase_rect(ctx, 0, 0, p->image_w, p->image_h);
        return;
    }
    mpm_area_style_apply(ctx, p->colour_mode, mpm_ftr_area_style_at(p, 2));
    gfx_erase_rect(ctx, 0, 0, p->image_w, p->image_h);
    const mdb_map_id keep = p->open_map;
    const mpm_area_style st = coverage_style(p);
    for (int i = f.start; i < p->map_count; ++i) {
        const mdb_map_id id = p->map_list[i].map;
        if (!(flags_of(id) & (kFlagOwnCoverage | kFlagBoxCoverage)))
            fill_bbox(s, id, st);
    }
    if (keep != MDB_NO_MAP)
        open_map(s, keep);
    mpm_ctx_reset(p);
}

// A big map's outline from its own outline lines: the one line type and level that its header
// names. False when the map cannot be opened or has no such level.
bool draw_own_outline(Pass &s, mdb_map_id id) {
    mpm_page *p = s.p;
    if (!open_map(s, id))
        return false;
    mdb_map_ctx &ctx = p->map_ctx;
    const unsigned level = ctx.tre.prop_b;
    if (level >= MDB_LEVELS || level < ctx.tre.lo_level || level > ctx.tre.hi_level ||
        ((ctx.tre.level_mask >> level) & 1))
        return false;
    ctx.level = static_cast<std::uint8_t>(level);
    s.level_bits = ctx.tre.res[level];
    s.detail = detail_of(p, s.level_bits);
    const std::uint16_t only[1] = {ctx.tre.prop_a};
    const mdb_type_filt filter = {only, 1, 1, nullptr};
    ctx.iter[MDB_LINES].type_filter = &filter;
    render_draw_lines(s);
    ctx.iter[MDB_LINES].type_filter = nullptr;
    mpm_ctx_reset(p);
    return true;
}

// Outlines of the maps that are shown but not drawn at this zoom.
void draw_outlines(Pass &s, int first_level) {
    mpm_page *p = s.p;
    const mpm_prj prj = mpm_prj_get(p);
    const unsigned limit = mpm_cat_limit(p, 47);
    const bool automatic = p->zoom_limits != nullptr && p->zoom_limits[47] == 1;
    if (!p->labels_on || p->label_mode < 0 || !((p->feat[1] >> (47 - 32)) & 1))
        return;
    if (!(prj.zoom >= limit || automatic))
        return;
    const float view_m = mpm_mpp(prj.zoom) * static_cast<float>(p->view.h);
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (!mdb_map_shown(id) || mdb_map_cur_loc_on(id))
            continue;
        bool listed = false;
        for (int i = 0; i < p->map_count; ++i)
            listed |= p->map_list[i].map == id && p->map_list[i].level >= first_level;
        if (listed)
            continue;
        const mdb_map_info info = info_of(id);
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&info.bounds, &prj.view, &ovl);
        if (!ovl)
            continue;
        const float extent_m =
            static_cast<float>(static_cast<double>(info.bounds.north) - info.bounds.south) *
            0.0093306f;
        if (automatic && extent_m >= view_m / 2 && (limit == 0 || prj.zoom < limit))
            continue;
        std::uint8_t coarse = 0, fine = 0;
        mdb_prod_lvl_get(id, &coarse, &fine);
        if (fine < prj.bits)
            continue;
        const bool big = (flags_of(id) & kFlagOwnOutline) && extent_m > view_m / 20;
        if (big && draw_own_outline(s, id))
            continue;
        const unsigned n = bbox_shape(s, id);
        if (n >= 2) {
            s.points[n] = s.points[0];
            mpm_draw_styled_polyline(&p->ctx, p->colour_mode,
                                     mpm_ftr_line_style_at(p, MPM_LS_MAP_OUTLINE), false, nullptr,
                                     static_cast<int>(n + 1), s.points.data());
        }
    }
}

} // namespace

void mpm_page_ctx_init(mpm_page *p) {
    gfx_ctx_init(&p->ctx, &p->image, 0, 0);
    const mpm_color_pair &c = mpm_color(MPM_COL_PAGE_BACKGROUND, p->colour_mode);
    gfx_set_fg_color(&p->ctx, c.c1, c.c1);
    mpm_ctx_style_reset(&p->ctx, p->colour_mode);
    if (!gfx_is_transparent(c.c1, p->image.bpp))
        gfx_fill_surface(&p->ctx);
}

void mpm_ctx_reset(mpm_page *p) {
    mpm_ctx_style_reset(&p->ctx, p->colour_mode);
    p->ctx.fill_mode = GFX_FILL_SOLID;
    p->ctx.fill_pattern = nullptr;
    p->ctx.scale_x = p->ctx.scale_y = 4096;
}

std::uint8_t mpm_build_map_list(mpm_page *p, const utl_pos_sc *centre) {
    p->map_count = 0;
    for (mpm_map_entry &e : p->map_list)
        e = {0xFF, MDB_NO_MAP};
    std::vector<utl_pos_sc> work(kMaxPoints);
    mdb_rgn_obj obj{};
    obj.points = work.data();
    const mdb_pos_req req{2, &obj, kMaxPoints};
    const mpm_prj prj = mpm_prj_get(p);
    std::uint8_t finest = 0;
    mdb_map_id base = usable_map(mpm_is_wpt_view(p) ? mpm_wpt_base_map(p) : MDB_NO_MAP);
    if (base == MDB_NO_MAP)
        base = usable_map(mdb_find_at_pos(&p->map_ctx, centre, &req, prj.bits_detail, &finest));
    if (base == MDB_NO_MAP)
        base = best_overlapping_map(p, prj);
    mpm_view_lock(p);
    p->base_map = p->shown_map = base;
    mpm_view_unlock(p);
    p->open_map = base;
    if (p->map_ctx.key != 0 && p->map_ctx.id != base)
        p->open_map = p->map_ctx.id;
    if (base == MDB_NO_MAP)
        return 2;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3);
         id != MDB_NO_MAP && p->map_count < static_cast<int>(MPM_MAP_LIST);
         id = mdb_map_next(id, 3)) {
        if (id != base) {
            const mdb_map_info info = info_of(id);
            if (!summary_usable(info))
                continue;
            std::uint8_t ovl = 0;
            mdb_obj_bbox_ovl(&info.bounds, &prj.view, &ovl);
            if (!ovl || !map_joins(base, id, prj.bits_detail))
                continue;
        }
        int at = p->map_count;
        for (int i = 0; i < p->map_count; ++i)
            if (map_cmp(p, id, p->map_list[i].map, prj.bits_detail) > 0) {
                at = i;
                break;
            }
        for (int i = p->map_count; i > at; --i)
            p->map_list[i] = p->map_list[i - 1];
        p->map_list[at] = {0, id};
        ++p->map_count;
    }
    for (int i = 1; i < p->map_count; ++i) {
        const mdb_map_id a = p->map_list[i - 1].map, b = p->map_list[i].map;
        const mdb_map_info ia = info_of(a), ib = info_of(b);
        const bool share = ia.prio == ib.prio && ia.prod_kind == ib.prod_kind &&
                           (flags_of(a) & kFlagBoxCoverage) && (flags_of(b) & kFlagBoxCoverage);
        p->map_list[i].level =
            static_cast<std::uint8_t>(p->map_list[i - 1].level + (share ? 0 : 1));
    }
    return finest != 0 && finest + 1 < prj.bits ? 1 : 0;
}

void mpm_render(mpm_page *p) {
    const auto started = std::chrono::steady_clock::now();
    Pass s;
    s.p = p;
    s.coords.resize(kMaxPoints);
    s.edges.resize(8 * kMaxPoints + 64);
    s.labels = p->labels_on && p->label_mode == 0;
    s.line_labels = !(mpm_is_wpt_view(p) && p->prj.zoom < 8 && mpm_route_flag97(p));
    mpm_ctx_reset(p);
    mpm_lbl_reset(p);

    const mpm_prj prj = mpm_prj_get(p);
    if (p->base_map != MDB_NO_MAP && open_map(s, p->base_map))
        p->map_ctx.search = prj.view;
    p->map_ctx.search = prj.view;
    p->map_ctx.inner = kNoRect;

    const FirstLevel f = first_level(s);
    p->first_level = static_cast<std::uint8_t>(f.level);
    // A base map from the base-map slot may have detailed maps drawn over it: the status then
    // names the detailed map.
    mdb_map_id shown = p->base_map;
    if (mdb_map_cur_loc_on(shown))
        for (int i = f.start; i < p->map_count; ++i) {
            const mdb_map_id id = p->map_list[i].map;
            if (!(flags_of(id) & kFlagPassOver) && mdb_map_oth_loc_on(id)) {
                shown = id;
                break;
            }
        }
    mpm_view_lock(p);
    p->shown_map = shown;
    mpm_view_unlock(p);
    mpm_feat_enable_reset(p);
    draw_background(s, f);

    const int last_level = p->map_count > 0 ? p->map_list[p->map_count - 1].level : 0;
    int level = f.level;
    int next = f.start;
    bool first = true;
    while (p->map_count > 0 && next < p->map_count && level <= last_level) {
        int end = next;
        while (end < p->map_count && p->map_list[end].level == level)
            ++end;
        // Coverage backgrounds; the labels of the maps below are drawn first.
        if (!(first && f.covered)) {
            for (int i = next; i < end; ++i) {
                const mdb_map_id id = p->map_list[i].map;
                const std::uint32_t fl = flags_of(id);
                if (fl & kFlagPassOver)
                    continue;
                if (i == next || !(fl & kFlagBoxCoverage)) {
                    mpm_lbl_flush(p);
                    mpm_lbl_next_group(p);
                }
                if (!(fl & (kFlagOwnCoverage | kFlagBoxCoverage)))
                    continue;
                if (!open_map(s, id))
                    continue;
                // The labels drawn before that this background hides are no longer in the way.
                std::vector<std::vector<gfx_point>> painted;
                s.painted = &painted;
                if (!(fl & kFlagOwnCoverage))
                    fill_bbox(s, id, coverage_style(p));
                else
                    draw_own_coverage(s);
                s.painted = nullptr;
                mpm_lbl_forget_covered(painted);
            }
        }
        if (first) {
            release_check(s);
            render_progress(s);
        }
        // Areas.
        for (int i = next; i < end; ++i) {
            if (flags_of(p->map_list[i].map) & kFlagPassOver || !open_map(s, p->map_list[i].map))
                continue;
            draw_groups(s, 6, draw_areas);
        }
        if (level == last_level)
            mpm_grid_draw(p);
        if (level == f.top)
            draw_outlines(s, f.level);
        release_check(s);
        if (p->lock_policy == 2)
            render_progress(s);
        if (level == f.top) {
            mpm_draw_route(p, true);
            mpm_draw_route_vias(p, true);
        }
        // Lines and points.
        for (int i = next; i < end; ++i) {
            if (flags_of(p->map_list[i].map) & kFlagPassOver || !open_map(s, p->map_list[i].map))
                continue;
            draw_groups(s, 8, render_draw_lines);
            tsk_check_terminate();
            if (p->lock_policy == 2)
                render_progress(s);
            draw_groups(s, 10, draw_points);
            if (p->lock_policy == 2)
                render_progress(s);
        }
        first = false;
        next = end;
        ++level;
    }
    if (p->map_count == 0) {
        mpm_grid_draw(p);
        mpm_draw_route(p, true);
        mpm_draw_route_vias(p, true);
    }
    release_check(s);
    render_progress(s);
    mpm_pan_snap_free_locked(p);
    render_progress(s);
    // The user's data over the maps, the labels over everything but the selected track.
    mpm_ctx_reset(p);
    mpm_draw_route(p, false);
    mpm_draw_tracks(p);
    if (p->sel_track == 0xFF && mpm_cat_shown(p, 0))
        mpm_draw_track(p, 25, 0);
    mpm_draw_wpts(p, false);
    mpm_draw_route_vias(p, false);
    render_progress(s);
    mpm_lbl_flush(p);
    if (p->sel_track != 0xFF)
        mpm_draw_track(p, p->sel_track, 0);
    render_progress(s);
    mpm_ctx_reset(p);
    g_last_objects = s.objects;
    const unsigned page = p->id < MPM_PAGES ? p->id : 0;
    // At least a nanosecond: 0 stands for a pass not known.
    const std::uint64_t ns = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
    const std::uint32_t pass = g_page_passes[page].load() + 1;
    g_pass_ns[page][pass % kPassTimes].store(ns, std::memory_order_release);
    g_page_ns[page] += ns;
    ++g_passes;
    ++g_page_passes[page];
    host::count("renders");
}

int mpm_first_level(mpm_page *p, int *start, int *top, bool *covered) {
    Pass s;
    s.p = p;
    s.coords.resize(kMaxPoints);
    const FirstLevel f = first_level(s);
    *start = f.start;
    *top = f.top;
    *covered = f.covered;
    return f.level;
}

bool mpm_open_map(mpm_page *p, mdb_map_id id, unsigned *detail) {
    Pass s;
    s.p = p;
    const bool ok = open_map(s, id);
    *detail = s.detail;
    return ok;
}

mdb_map_id mpm_wpt_base_map(const mpm_page *p) {
    // The page's waypoint: its guidance item, by waypoint index or by a class's own number.
    const mpm_cursor_item &item = p->guidance_item;
    std::uint16_t wpt = 0xFFFF;
    if (item.kind == 0)
        wpt = item.wpt;
    else if (item.kind == 1 || item.kind == 2)
        dbm_wpt_call(&wpt, &item.wpt, item.kind == 1 ? 0 : 2, 1);
    if (wpt == 0xFFFF || dbm_wpt_class(wpt) == 3)
        return MDB_NO_MAP;
    std::uint8_t kind = 0;
    mdb_obj_key key{};
    if (dbm_wpt_get(6, wpt, &kind) != 1 || kind != 10 || dbm_wpt_get(7, wpt, &key) != 1 ||
        key.map_key == 0)
        return MDB_NO_MAP;
    return mdb_map_id_of_key(key.map_key);
}

std::uint32_t mpm_render_count() {
    return g_passes;
}

std::uint32_t mpm_render_count(mpm_page_id page) {
    return page < MPM_PAGES ? g_page_passes[page].load() : 0;
}

std::uint64_t mpm_render_time_ns(mpm_page_id page) {
    return page < MPM_PAGES ? g_page_ns[page].load() : 0;
}

std::uint64_t mpm_render_pass_ns(mpm_page_id page, std::uint32_t pass) {
    if (page >= MPM_PAGES || pass == 0 || pass > g_page_passes[page].load())
        return 0;
    const std::uint64_t ns = g_pass_ns[page][pass % kPassTimes].load(std::memory_order_acquire);
    // A later pass that took the slot has moved the count on by at least this much.
    if (g_page_passes[page].load() - pass >= kPassTimes - 1)
        return 0;
    return ns;
}

std::uint32_t mpm_render_objects() {
    return g_last_objects;
}

// ---------------------------------------------------------------------------------------------
// Presentation and the pan snapshot

namespace {

// Cuts a copy of (w x h) from (sx, sy) of a source to (dx, dy) so that it lands inside the window
// and reads only the source's pixels; false when nothing remains.
struct Copy {
    int sx, sy, dx, dy, w, h;
};
bool cut_copy(Copy &c, const gfx_rect &win, int src_w, int src_h) {
    const auto cut = [](int &s, int &d, int &len, int lo, int hi, int src) {
        if (d < lo)
            s += lo - d, len -= lo - d, d = lo;
        if (s < 0)
            d -= s, len += s, s = 0;
        len = std::min({len, hi - d, src - s});
    };
    cut(c.sx, c.dx, c.w, win.x, win.x + win.w, src_w);
    cut(c.sy, c.dy, c.h, win.y, win.y + win.h, src_h);
    return c.w > 0 && c.h > 0;
}

int scaled(int v, unsigned scale) {
    return (v * static_cast<int>(scale) + 0x800) >> 12;
}

// Copies a block given in view units onto the target, scaled by the target's scales.
void copy_scaled(gfx_ctx *t, const gfx_buf *src, Copy c, const gfx_rect &win) {
    if (!cut_copy(c, win, src->width, src->height))
        return;
    gfx_bitblt(t, src, scaled(c.sx, t->scale_x), scaled(c.sy, t->scale_y), scaled(c.dx, t->scale_x),
               scaled(c.dy, t->scale_y), scaled(c.w, t->scale_x), scaled(c.h, t->scale_y));
}

// While a pass runs, the image may already have been given to the user interface, which then
// shows the pixels drawn so far; the render goes on writing the ones it reads. Half-drawn pixels
// on the screen are the point of that early release, so the thread checker is told to let these
// reads pass.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
struct ImageReads {
    ImageReads() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
    ~ImageReads() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
};
#else
struct ImageReads {};
#endif

} // namespace

void mpm_page_present(mpm_page *p) {
    gfx_ctx *t = p->target;
    if (t == nullptr)
        return;
    mpm_locks *l = mpm_page_locks(p->id);
    const gfx_rect v = p->view;
    tsk_sem_take(&l->snap);
    const std::uint16_t *keep_map = gfx_get_color_map(t);
    gfx_set_color_map(t, nullptr);
    const mpm_pan_snap *snap = p->snap;
    [[maybe_unused]] const ImageReads reads;
    if (!p->pan_drag) {
        copy_scaled(t, &p->image, {p->origin.x, p->origin.y, v.x, v.y, v.w, v.h}, v);
        if (snap != nullptr)
            copy_scaled(t, &snap->surface, {snap->sx, snap->sy, snap->x, snap->y, snap->w, snap->h},
                        v);
    } else {
        const int dx = p->pan_point.x, dy = p->pan_point.y;
        const gfx_color_pair fg = gfx_get_fg_color(t), bg = gfx_get_bg_color(t);
        const std::uint16_t pen = t->pen_mode, fill = t->fill_mode, width = t->line_width;
        const std::uint32_t *dash = t->dash_pattern;
        const std::uint8_t phase = t->dash_phase;
        const mpm_color_pair &c = mpm_color(MPM_COL_PAN_BACKGROUND, p->colour_mode);
        gfx_set_fg_color(t, c.c0, c.c1);
        gfx_set_bg_color(t, c.c0, c.c1);
        t->fill_mode = GFX_FILL_SOLID;
        t->pen_mode = GFX_PEN_SOLID;
        gfx_erase_rect(t, v.x, v.y, v.w, v.h);
        copy_scaled(t, &p->image, {p->origin.x, p->origin.y, v.x + dx, v.y + dy, v.w, v.h}, v);
        if (snap != nullptr)
            copy_scaled(t, &snap->surface,
                        {snap->sx, snap->sy, snap->x + dx, snap->y + dy, snap->w, snap->h}, v);
        // Where the new view will lie.
        static const std::uint32_t kFrame = 0x33333333;
        t->pen_mode = GFX_PEN_DASH;
        t->line_width = 1;
        t->dash_pattern = &kFrame;
        t->dash_phase = 0;
        const std::int16_t x0 = v.x, y0 = v.y;
        const auto x1 = static_cast<std::int16_t>(v.x + v.w - 1),
                   y1 = static_cast<std::int16_t>(v.y + v.h - 1);
        const gfx_point frame[5] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
        gfx_polyline(t, 5, frame, 0);
        gfx_set_fg_color(t, fg.c0, fg.c1);
        gfx_set_bg_color(t, bg.c0, bg.c1);
        t->pen_mode = pen;
        t->fill_mode = fill;
        t->line_width = width;
        t->dash_pattern = dash;
        t->dash_phase = phase;
    }
    gfx_set_color_map(t, keep_map);
    tsk_sem_give(&l->snap);
}

void mpm_pan_snap_take(mpm_page *p) {
    const int dx = p->pan_point.x, dy = p->pan_point.y;
    const gfx_rect v = p->view;
    if (mpm_pan_snap *snap = p->snap) {
        // The snapshot moves with the pan and keeps what stays in the window.
        Copy c{snap->sx, snap->sy, snap->x + dx, snap->y + dy, snap->w, snap->h};
        if (!cut_copy(c, v, snap->surface.width, snap->surface.height)) {
            mpm_pan_snap_free(p);
            return;
        }
        snap->sx = static_cast<std::int16_t>(c.sx);
        snap->sy = static_cast<std::int16_t>(c.sy);
        snap->x = static_cast<std::int16_t>(c.dx);
        snap->y = static_cast<std::int16_t>(c.dy);
        snap->w = static_cast<std::int16_t>(c.w);
        snap->h = static_cast<std::int16_t>(c.h);
        return;
    }
    // The part of the page's picture that stays visible after the pan.
    Copy c{p->origin.x, p->origin.y, v.x + dx, v.y + dy, v.w, v.h};
    if (p->image.bits == nullptr || !cut_copy(c, v, p->image.width, p->image.height))
        return;
    tsk_mem_alloc(sizeof(mpm_pan_snap), TSK_MEM_UNOWNED, &p->snap_hndl);
    void *mem = p->snap_hndl ? tsk_mem_lock(p->snap_hndl) : nullptr;
    if (mem == nullptr) {
        if (p->snap_hndl)
            tsk_mem_free(&p->snap_hndl);
        return;
    }
    auto *snap = new (mem) mpm_pan_snap{};
    snap->surface.width = static_cast<std::int16_t>(c.w);
    snap->surface.height = static_cast<std::int16_t>(c.h);
    snap->surface.bpp = 8;
    gfx_buf_create(&snap->surface);
    if (snap->surface.bits == nullptr) {
        gfx_buf_destroy(&snap->surface, nullptr);
        tsk_mem_free(&p->snap_hndl);
        return;
    }
    gfx_ctx_init(&snap->ctx, &snap->surface, 0, 0);
    gfx_set_color_map(&snap->ctx, nullptr);
    gfx_bitblt(&snap->ctx, &p->image, c.sx, c.sy, 0, 0, c.w, c.h);
    snap->x = static_cast<std::int16_t>(c.dx);
    snap->y = static_cast<std::int16_t>(c.dy);
    snap->w = static_cast<std::int16_t>(c.w);
    snap->h = static_cast<std::int16_t>(c.h);
    p->snap = snap;
}

void mpm_pan_snap_free(mpm_page *p) {
    if (p->snap != nullptr) {
        gfx_buf_destroy(&p->snap->surface, &p->snap->surface_hndl);
        p->snap->~mpm_pan_snap();
    }
    p->snap = nullptr;
    if (p->snap_hndl)
        tsk_mem_free(&p->snap_hndl);
}
