// Name lists of one map browsed by name: a window is placed on a typed text by equal-range
// searches over a sorted list (narrowed by the text without its last character, fitted into the
// candidate range, moved by the browsing mode) and stepped one name at a time, a name held by
// several entries counting once. Also the exit-facility groups and the nearest point objects.

#include "MDB/mdb_lfind.h"

#include "FIL/fil.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_net.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kText = 151;
constexpr std::uint32_t kSearchForm = MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD; // 6
constexpr std::uint32_t kShown = MDB_LBL_O_SHIELD;                       // 4

// A sorted list as the window walks it: loading entry i reads its label into the window (and
// its text in search form into the window's buffer).
struct List {
    mdb_map_ctx *ctx;
    mdb_lfind_win *w;
    int (*load)(List *l, std::int32_t i, std::uint32_t *label);
    void *own; // the window
};

struct Probe {
    List *l;
    const char *key;
    unsigned n;
    int fail;
};

int probe(void *arg, std::int32_t i) {
    auto *p = static_cast<Probe *>(arg);
    std::uint32_t label = 0;
    if (int rc = p->l->load(p->l, i, &label)) {
        p->fail = rc;
        return 3;
    }
    const int c = mdb_srt_cmp(&p->l->ctx->srt, p->key, p->l->w->text, p->n, 1);
    return c < 0 ? 1 : c > 0 ? 2 : 0;
}

// Equal-range search over lo..hi: the run's length, its first entry in *first.
int range(List *l, const char *key, unsigned n, std::int32_t lo, std::int32_t hi,
          std::int32_t *first, std::int32_t *count) {
    Probe p{l, key, n, 0};
    *count = mdb_bsearch_range(&probe, &p, lo, hi, first);
    return p.fail;
}

std::int32_t fit(std::int32_t f, std::int32_t lo, std::int32_t hi, bool wrap) {
    if (f < lo)
        return wrap ? hi : lo;
    if (f > hi)
        return wrap ? lo : hi;
    return f;
}

// The opening shared by the lists: 0 with the window on its entry (loaded), 3 when nothing
// matches the narrowing prefix, or a reader's failure.
int open_list(List *l, const char *typed, std::int32_t count) {
    mdb_lfind_win *w = l->w;
    if (count <= 0)
        return 3;
    w->total = count;
    std::vector<char> key(kText, '\0');
    std::strncpy(key.data(), typed ? typed : "", kText - 1);
    const std::uint32_t mode = w->flags & MDB_SRCH_MODE;
    const bool wrap = (w->flags & MDB_SRCH_WRAP_MASK) == MDB_SRCH_WRAP;
    std::int32_t lo = 0, hi = count - 1, f = 0, c = 0;
    if (w->len >= 2 && mode != MDB_SRCH_FIRST) {
        if (int rc = range(l, key.data(), w->len - 1u, 0, count - 1, &f, &c))
            return rc;
        if (c == 0)
            return 3;
        lo = f;
        hi = f + c - 1;
    }
    if (const std::size_t n = std::strlen(key.data()); n > 0 && key[n - 1] == '\x01')
        key[n - 1] = '\0';
    if (int rc = range(l, key.data(), w->len, lo, hi, &f, &c))
        return rc;
    f = fit(f, lo, hi, wrap);
    if (mode == MDB_SRCH_NEXT)
        f = fit(f + c, lo, hi, wrap);
    else if (mode == MDB_SRCH_PREV)
        f = fit(f - 1, lo, hi, wrap);
    std::uint32_t label = 0;
    if (int rc = l->load(l, f, &label))
        return rc;
    w->pos = f;
    const bool last = (w->flags & MDB_SRCH_LAST) != 0;
    if ((mode == MDB_SRCH_PREV) != last) {
        // The run of the current name: its first entry, or its last one when asked.
        std::strncpy(key.data(), w->text, kText - 1);
        const unsigned n = mdb_srt_strlen(&l->ctx->srt, key.data(), nullptr) + 1;
        std::int32_t rf = 0, rc_count = 0;
        if (int rc = range(l, key.data(), n, lo, hi, &rf, &rc_count))
            return rc;
        if (rc_count > 0) {
            w->pos = last ? rf + rc_count - 1 : rf;
            if (int rc = l->load(l, w->pos, &label))
                return rc;
        }
    }
    return 0;
}

// Road list entries.
int road_load(List *l, std::int32_t i, std::uint32_t *label) {
    auto *w = static_cast<mdb_lfind_road_win *>(l->own);
    std::uint32_t road = 0;
    std::uint8_t which = 0;
    w->cursor = static_cast<std::uint32_t>(i) + 1;
    if (int rc = mdb_addr_road_entry(l->ctx, i, &road, &which))
        return rc;
    if (int rc = mdb_net_road_lbls(l->ctx, road, 0xFFFFFFFF, which, label, nullptr))
        return rc;
    w->label = *label;
    w->head.text[0] = '\0';
    mdb_lbl_read(l->ctx, *label, w->head.text, kText, kSearchForm);
    return 0;
}

int road_label_at(mdb_map_ctx *ctx, std::int32_t i, std::uint32_t *label) {
    std::uint32_t road = 0;
    std::uint8_t which = 0;
    if (int rc = mdb_addr_road_entry(ctx, i, &road, &which))
        return rc;
    return mdb_net_road_lbls(ctx, road, 0xFFFFFFFF, which, label, nullptr);
}

void shown(mdb_map_ctx *ctx, std::uint32_t label, char *text) {
    text[0] = '\0';
    mdb_lbl_read(ctx, label, text, kText, kShown);
}

// Highway list entries (1-based records; the list's entry i is record i + 1).
int city_load(List *l, std::int32_t i, std::uint32_t *label) {
    auto *w = static_cast<mdb_lfind_city_win *>(l->own);
    mdb_exit_road r{i + 1, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    w->cursor = static_cast<std::uint32_t>(i) + 1;
    if (int rc = mdb_lbl_exit_road_read(l->ctx, &r))
        return rc;
    *label = w->label = r.label;
    w->first = r.first;
    w->count = static_cast<std::uint16_t>(r.count);
    w->head.text[0] = '\0';
    mdb_lbl_read(l->ctx, r.label, w->head.text, kText, kSearchForm);
    return 0;
}

int city_label_at(mdb_map_ctx *ctx, std::uint32_t number, std::uint32_t *label) {
    mdb_exit_road r{static_cast<std::int32_t>(number), 0xFFFFFFFF, 0xFFFFFFFF, 0};
    if (int rc = mdb_lbl_exit_road_read(ctx, &r))
        return rc;
    *label = r.label;
    return 0;
}

// The records from the cursor on that carry the window's label.
int city_same(mdb_map_ctx *ctx, mdb_lfind_city_win *w) {
    w->same = 0;
    for (std::uint32_t n = w->cursor; n <= ctx->lbl.exit1.count; ++n) {
        std::uint32_t label = 0;
        if (int rc = city_label_at(ctx, n, &label))
            return rc;
        if (label != w->label)
            break;
        ++w->same;
    }
    return 0;
}

int city_at(mdb_map_ctx *ctx, mdb_lfind_city_win *w, std::uint32_t number) {
    List l{ctx, &w->head, &city_load, w};
    std::uint32_t label = 0;
    if (int rc = city_load(&l, static_cast<std::int32_t>(number) - 1, &label))
        return rc;
    w->head.pos = static_cast<std::int32_t>(number) - 1;
    if (int rc = city_same(ctx, w))
        return rc;
    shown(ctx, w->label, w->head.text);
    return 0;
}

// Whether entry i of the sorted road list stands for the name shown as `text` (label `label`):
// the same label, or another label of the same text. Its label in *out.
int same_road_name(mdb_map_ctx *ctx, std::uint32_t i, std::uint32_t label, const char *text,
                   std::uint32_t *out, bool *same) {
    if (int rc = road_label_at(ctx, static_cast<std::int32_t>(i), out))
        return rc;
    *same = *out == label;
    if (!*same) {
        char t[kText] = {};
        shown(ctx, *out, t);
        *same = std::strcmp(t, text) == 0;
    }
    return 0;
}

} // namespace

int mdb_lfind_road_open(mdb_map_ctx *ctx, const char *typed, mdb_lfind_road_win *w) {
    if (!ctx || !w || !w->head.text)
        return 1;
    w->cursor = 0;
    w->label = 0xFFFFFFFF;
    if (ctx->net.sorted_count == 0 || !ctx->net.hdl)
        return 3;
    List l{ctx, &w->head, &road_load, w};
    if (int rc = open_list(&l, typed, static_cast<std::int32_t>(ctx->net.sorted_count)))
        return rc;
    shown(ctx, w->label, w->head.text);
    return 0;
}

int mdb_lfind_road_next(mdb_map_ctx *ctx, mdb_lfind_road_win *w) {
    std::uint32_t c = w->cursor;
    std::uint32_t label = 0;
    for (;; ++c) {
        if (c >= ctx->net.sorted_count)
            return 3;
        bool same = false;
        if (int rc = same_road_name(ctx, c, w->label, w->head.text, &label, &same))
            return rc;
        if (!same)
            break;
    }
    w->cursor = c + 1;
    w->label = label;
    w->head.pos = static_cast<std::int32_t>(c);
    shown(ctx, label, w->head.text);
    return 0;
}

int mdb_lfind_road_prev(mdb_map_ctx *ctx, mdb_lfind_road_win *w) {
    // Back over the current name's entries first, so that the step leaves the name.
    std::uint32_t c = w->cursor;
    std::uint32_t label = 0;
    while (c > 0) {
        bool same = false;
        if (int rc = same_road_name(ctx, c - 1, w->label, w->head.text, &label, &same))
            return rc;
        if (!same)
            break;
        --c;
    }
    if (c == 0)
        return 3;
    // To the first entry of the previous name's run.
    char text[kText] = {};
    shown(ctx, label, text);
    while (c > 1) {
        std::uint32_t l = 0;
        bool same = false;
        if (int rc = same_road_name(ctx, c - 2, label, text, &l, &same))
            return rc;
        if (!same)
            break;
        --c;
    }
    if (int rc = road_label_at(ctx, static_cast<std::int32_t>(c) - 1, &label))
        return rc;
    w->cursor = c;
    w->label = label;
    w->head.pos = static_cast<std::int32_t>(c) - 1;
    shown(ctx, label, w->head.text);
    return 0;
}

int mdb_lfind_city_first(mdb_map_ctx *ctx, const char *typed, mdb_lfind_city_win *w) {
    if (!ctx || !w || !w->head.text)
        return 1;
    w->cursor = 0;
    w->label = 0xFFFFFFFF;
    w->first = w->count = 0;
    w->same = 0;
    List l{ctx, &w->head, &city_load, w};
    if (int rc = open_list(&l, typed, static_cast<std::int32_t>(ctx->lbl.exit1.count)))
        return rc;
    return city_at(ctx, w, w->cursor);
}

int mdb_lfind_city_next(mdb_map_ctx *ctx, mdb_lfind_city_win *w) {
    const std::uint32_t n = w->cursor + std::max<std::uint32_t>(w->same, 1);
    if (w->cursor == 0 || n > ctx->lbl.exit1.count)
        return 3;
    return city_at(ctx, w, n);
}

int mdb_lfind_city_prev(mdb_map_ctx *ctx, mdb_lfind_city_win *w) {
    if (w->cursor <= 1)
        return 3;
    std::uint32_t n = w->cursor - 1, label = 0;
    if (int rc = city_label_at(ctx, n, &label))
        return rc;
    while (n > 1) {
        std::uint32_t l = 0;
        if (int rc = city_label_at(ctx, n - 1, &l))
            return rc;
        if (l != label)
            break;
        --n;
    }
    return city_at(ctx, w, n);
}

int mdb_lbl_s10_read(mdb_map_ctx *ctx, mdb_lbl_rec10 *rec) {
    const mdb_sect &s = ctx->lbl.exit2;
    const unsigned size = (ctx->lbl.exit2_word & 2) ? 4 : 5;
    if (rec->number == 0 || rec->number > s.count || s.rec_size < size)
        return 3;
    std::uint8_t b[5] = {};
    if (int rc = mdb_read_at(ctx->lbl.hdl,
                             std::uint64_t{s.offset} + (rec->number - 1ull) * s.rec_size, b, size))
        return rc;
    const std::uint32_t v = mdb_le24(b);
    rec->label = v & 0x3FFFFF;
    rec->last = (v >> 23) & 1;
    rec->v3 = b[3] >> 5;
    rec->v5 = b[3] & 0x1F;
    rec->v8 = size == 5 ? b[4] : 0;
    return 0;
}

int mdb_lbl_s10_group_len(mdb_map_ctx *ctx, std::uint32_t number, std::uint32_t *count) {
    *count = 0;
    const mdb_sect &s = ctx->lbl.exit2;
    if (number == 0 || number > s.count || s.rec_size < 3)
        return 3;
    for (std::uint32_t n = number; n <= s.count; ++n) {
        std::uint8_t b[3];
        if (int rc =
                mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (n - 1ull) * s.rec_size, b, 3))
            return rc;
        ++*count;
        if (b[2] & 0x80)
            break;
    }
    return 0;
}

namespace {

std::int32_t cos_of(std::int32_t lat1, std::int32_t lat2) {
    const std::int32_t c = mth_sc_cos((lat1 >> 1) + (lat2 >> 1));
    return c == 0 ? 1 : c;
}

// The distance along the route of a position's foot on its nearest segment, plus the distance to
// it; the corridor distance in *off. A route of fewer than two points has no segment.
std::uint32_t route_dist(const utl_pos_sc &p, const mdb_near_route_pt *route, std::uint32_t n,
                         std::int32_t cosv, std::uint32_t *off) {
    *off = 0xFFFFFFFF;
    std::uint32_t best = 0xFFFFFFFF;
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
        const utl_pos_sc a{route[k].lat, route[k].lon}, b{route[k + 1].lat, route[k + 1].lon};
        utl_pos_sc foot{};
        const std::uint32_t d = mdb_seg_near_pt(&a, &b, &p, &foot, cosv);
        if (d >= *off)
            continue;
        *off = d;
        const std::uint64_t along =
            std::uint64_t{route[k].along} +
            mth_q31_hypot(utl_sc_diff(foot.lon, a.lon), utl_sc_diff(foot.lat, a.lat), cosv) + d;
        best = static_cast<std::uint32_t>(std::min<std::uint64_t>(along, 0xFFFFFFFE));
    }
    return best;
}

bool name_has(mdb_map_ctx *ctx, mdb_rgn_obj *obj, const char *name) {
    if (!name || !name[0])
        return true;
    char text[kText] = {};
    mdb_rgn_obj copy = *obj;
    if (mdb_obj_lbl_get(ctx, &copy, MDB_LBL_POINT, text, kText, 0) != 0)
        return false;
    return mdb_srt_strstr(&ctx->srt, text, name) != nullptr;
}

// Whether the point's property record has one of the wanted fields; an unreadable record has
// none.
bool props_have(mdb_map_ctx *ctx, const mdb_rgn_obj *obj, std::uint32_t wanted) {
    mdb_poi_props props{};
    return mdb_poi_props_read(ctx, obj, &props) == 0 && (props.fields & wanted) != 0;
}

// Whether the exit's highway has exactly the place's name: 0 yes, 3 no, or a reader's failure.
int place_is(mdb_map_ctx *ctx, const mdb_rgn_obj *obj, const char *place) {
    if (!place || !place[0])
        return 0;
    char text[kText] = {};
    const int rc = mdb_lfind_exit_highway(ctx, obj, text, kText, nullptr);
    if (rc != 0)
        return rc == 3 ? 3 : rc;
    return std::strcmp(text, place) == 0 ? 0 : 3;
}

} // namespace

int mdb_lfind_exit_highway(mdb_map_ctx *ctx, const mdb_rgn_obj *point, char *name, unsigned size,
                           mdb_exit_road *road) {
    if (!ctx || !point || !name || size == 0)
        return 1;
    name[0] = '\0';
    mdb_poi_props props{};
    if (int rc = mdb_poi_props_read(ctx, point, &props))
        return rc;
    if (props.exit1 == 0xFFFFFFFF || props.exit1 == 0)
        return 3;
    mdb_exit_road own{};
    mdb_exit_road *r = road ? road : &own;
    *r = {static_cast<std::int32_t>(props.exit1), 0xFFFFFFFF, 0xFFFFFFFF, 0};
    if (int rc = mdb_lbl_exit_road_read(ctx, r))
        return rc;
    return mdb_lbl_read(ctx, r->label, name, size, MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD);
}

namespace {

// A point as the nearest search keeps it: every field a read by id gives a point.
struct NearPt {
    mdb_obj_id id;
    std::uint32_t label, prop;
    std::int32_t lat, lon;
    std::uint16_t type;
    std::uint8_t subtype;
};

// The points of one map's subdivisions as the nearest searches met them, each subdivision's
// decoded in one pass and kept for the searches after it, and the subdivision records their walks
// loaded: searches around nearby places visit mostly the same subdivisions, and reading a point
// by its id costs far more than measuring it.
// The map is known by its region subfile (image index and directory position: within one count
// of fil_img_generation no other subfile has them) and its key.
struct NearMap {
    bool valid = false;
    std::uint32_t generation = 0, sub = 0;
    mdb_map_key key = 0;
    std::uint64_t used = 0; // the cache's clock when last searched
    // Per subdivision number and phase (number * 2 + ext): the run of its points in pts.
    struct Run {
        std::uint32_t first, count;
        std::uint8_t state; // 0 not decoded yet, 1 kept, 2 read by id each time (a failed decoding)
    };
    std::vector<Run> runs;
    std::vector<NearPt> pts;
    std::vector<mdb_subdiv> subs; // the walk's subdivision records (see mdb_near_walk)
};
// A thread keeps its own points for the last few maps it searched: no other thread touches them,
// and a context serves one thread at a time.
constexpr unsigned kNearMaps = 4;
// Points kept for one map before its cache starts again (a subdivision holds at most 4095).
constexpr std::size_t kNearPts = std::size_t{1} << 16;
struct NearCache {
    NearMap maps[kNearMaps];
    std::uint64_t clock = 0;
    std::vector<mdb_rgn_obj> decoded; // one subdivision's points on their way into a map
};
thread_local NearCache t_near;

// The kept points of the context's map (emptied when they may no longer be its points); null
// for a context without its region subfile.
NearMap *near_map(const mdb_map_ctx *ctx) {
    const fil_sub_hdl *h = ctx->rgn.hdl;
    if (!h)
        return nullptr;
    const std::uint32_t g = fil_img_generation(), sub = fil_sub_key(h);
    NearMap *pick = &t_near.maps[0];
    for (NearMap &m : t_near.maps) {
        if (m.valid && m.generation == g && m.sub == sub && m.key == ctx->key) {
            m.used = ++t_near.clock;
            return &m;
        }
        if (m.used < pick->used)
            pick = &m;
    }
    pick->valid = true;
    pick->generation = g;
    pick->sub = sub;
    pick->key = ctx->key;
    pick->used = ++t_near.clock;
    pick->runs.clear();
    pick->pts.clear();
    pick->subs.clear();
    return pick;
}

// The run of a subdivision's points in a phase, decoded on the first visit: null when its
// decoding failed (the search then reads its points by id and meets the failure where the
// iterator does).
const NearMap::Run *near_run(mdb_map_ctx *ctx, NearMap *m, const mdb_subdiv &sub, bool ext) {
    const std::size_t at = std::size_t{sub.number} * 2 + (ext ? 1 : 0);
    if (at >= m->runs.size())
        m->runs.resize(at + 1, NearMap::Run{0, 0, 0});
    if (m->runs[at].state == 0) {
        std::vector<mdb_rgn_obj> &d = t_near.decoded;
        if (mdb_rgn_sub_pnt_all(ctx, &sub, ext, &d) != 0 || d.size() > kNearPts) {
            m->runs[at].state = 2;
        } else {
            if (m->pts.size() + d.size() > kNearPts) {
                for (NearMap::Run &r : m->runs)
                    r.state = 0;
                m->pts.clear();
            }
            m->runs[at] = {static_cast<std::uint32_t>(m->pts.size()),
                           static_cast<std::uint32_t>(d.size()), 1};
            for (const mdb_rgn_obj &o : d)
                m->pts.push_back({o.id, o.label, o.prop, o.lat, o.lon, o.type, o.subtype});
        }
    }
    return m->runs[at].state == 1 ? &m->runs[at] : nullptr;
}

} // namespace

int mdb_lfind_nearest(mdb_map_ctx *ctx, const utl_pos_sc *centre, mdb_rgn_obj *obj,
                      mdb_near_res *results, std::uint16_t cap, const mdb_near_filter *filter) {
    if (!ctx || !centre || !obj || !results || cap == 0)
        return 1;
    for (unsigned i = 0; i < cap; ++i)
        results[i] = {0, 0xFFFFFFFF, 0, 0};
    const mdb_rect saved = ctx->search;
    std::uint8_t in = 0;
    mdb_rect_has_pt(&ctx->search, centre, &in);
    if (!in)
        return 3;
    const std::uint8_t kind = filter ? filter->kind : 0xFF;
    const bool route = kind == 3;
    if (route && (!filter->route || filter->route_count < 2))
        return 3; // a corridor needs a segment
    // The subdivisions are visited nearest first; equal distances keep the order of the plain
    // walk (plain points before extended ones, then the walk's order of subdivisions, then the
    // records' order), so the answer does not depend on the order of the visits.
    struct Key {
        bool ext;
        std::uint16_t path[MDB_LEVELS];
        unsigned index;
        bool operator<(const Key &o) const {
            if (ext != o.ext)
                return !ext;
            const auto m = std::mismatch(path, path + MDB_LEVELS, o.path);
            return m.first != path + MDB_LEVELS ? *m.first < *m.second : index < o.index;
        }
    };
    std::vector<Key> keys(cap);
    mdb_near_walk walk{};
    mdb_near_sub sub{};
    unsigned held = 0;
    bool early = false;          // points beyond walk.beyond_sq are dropped before the filters
    std::uint64_t cos_least = 0; // over the search rectangle's latitudes
    const std::int32_t cos_centre = cos_of(centre->lat, centre->lat);
    // Weighs the point in obj (of the subdivision in sub, in the phase ext) for the answer: 0,
    // or the failure that ends the search.
    const auto weigh = [&](bool ext) -> int {
        const utl_pos_sc p{obj->lat, obj->lon};
        const std::int32_t dlat = utl_sc_diff(p.lat, centre->lat),
                           dlon = utl_sc_diff(p.lon, centre->lon);
        // A full answer takes nothing farther than its last; the filters that only pass or refuse
        // a point need not look at one that far. The least cosine of the rectangle, which holds
        // the point, tells most of those without the point's own.
        if (early) {
            const std::uint64_t y = utl_sc_adiff(dlat, 0),
                                x = (std::uint64_t{utl_sc_adiff(dlon, 0)} * cos_least) >> 31;
            if (y * y + x * x > walk.beyond_sq)
                return 0;
        }
        const std::int32_t cosv = cos_of(centre->lat, p.lat);
        const std::uint64_t sq = mth_q31_hypot_sq(dlon, dlat, cosv);
        if (early && sq > walk.beyond_sq)
            return 0;
        std::uint32_t dist =
            mth_isqrt64(static_cast<std::uint32_t>(sq), static_cast<std::uint32_t>(sq >> 32));
        if (kind == 0 && (dlat != 0 || dlon != 0)) {
            const std::int32_t x = -mth_q31_mul(dlon, cosv);
            const std::int32_t bearing = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(mth_sc_atan2(x, dlat)) - 0x40000000u);
            const std::int32_t d = utl_sc_diff(bearing, filter->bearing);
            const std::int32_t ad = d == INT32_MIN ? INT32_MAX : (d < 0 ? -d : d);
            if (ad > filter->tolerance)
                return 0;
        }
        if (kind == 0) {
            // A damaged property or highway record ends the search rather than dropping an exit
            // silently.
            const int place = place_is(ctx, obj, filter->place);
            if (place != 0)
                return place == 3 ? 0 : place;
        }
        if (kind == 1 && !props_have(ctx, obj, filter->props))
            return 0;
        if ((kind >= 1 && kind <= 3) && !name_has(ctx, obj, filter->name))
            return 0;
        if (route) {
            std::uint32_t off = 0;
            dist = route_dist(p, filter->route, filter->route_count, cosv, &off);
            if (off > filter->corridor)
                return 0;
        }
        if (held == cap && dist > results[cap - 1].dist)
            return 0; // farther than the last kept one: no place in the answer
        Key key{ext, {}, mdb_obj_index(obj->id)};
        std::copy(sub.path, sub.path + MDB_LEVELS, key.path);
        // The kept ones stand in (distance, key) order: the place by halving.
        unsigned at = 0, end = held;
        while (at < end) {
            const unsigned mid = at + (end - at) / 2;
            if (results[mid].dist < dist || (results[mid].dist == dist && keys[mid] < key))
                at = mid + 1;
            else
                end = mid;
        }
        if (at == cap)
            return 0;
        std::copy_backward(results + at, results + cap - 1, results + cap);
        std::copy_backward(keys.begin() + at, keys.begin() + cap - 1, keys.begin() + cap);
        results[at] = {obj->id, dist, p.lat, p.lon};
        keys[at] = key;
        held = std::min<unsigned>(held + 1, cap);
        if (held == cap && !route) {
            // Farther objects than the last kept one need not be visited.
            const std::uint32_t worst = results[cap - 1].dist;
            mdb_rect r{centre->lat, centre->lon, centre->lat, centre->lon};
            mdb_rect_grow(&r, centre, cos_centre,
                          static_cast<std::int32_t>(std::min<std::uint32_t>(worst, 0x3FFFFFFF)));
            mdb_rect_isect(&r, &r, &saved);
            ctx->search = r;
            // The distance rounds to at most `worst` while its square stays at most
            // worst^2 + worst (the root rounds to nearest).
            walk.beyond_sq = std::uint64_t{worst} * worst + worst;
            cos_least = mdb_near_cos_least(centre->lat, r.south, r.north);
            early = kind != 0; // the exit filter's read failures must still end the search
        }
        return 0;
    };
    NearMap *kept = near_map(ctx);
    const auto *types = static_cast<const mdb_type_filt *>(ctx->iter[MDB_POINTS].type_filter);
    walk.kept = kept ? &kept->subs : nullptr;
    int rc = mdb_rgn_near_first(ctx, centre, &walk);
    while (rc == 0 && (rc = mdb_rgn_near_next(ctx, &walk, &sub)) == 0) {
        for (const bool ext : {false, true}) {
            if (const NearMap::Run *run = kept ? near_run(ctx, kept, sub.sub, ext) : nullptr) {
                // The iterator's tests on the kept points: the type filter, then the search
                // rectangle as it stands at each point and the inner one.
                rc = 3;
                for (std::uint32_t i = run->first; i < run->first + run->count; ++i) {
                    const NearPt &q = kept->pts[i];
                    if (types && !mdb_type_filt_test(types, q.type, q.subtype))
                        continue;
                    const utl_pos_sc p{q.lat, q.lon};
                    std::uint8_t ok = 0, inner = 0;
                    mdb_rect_has_pt(&ctx->search, &p, &ok);
                    mdb_rect_has_pt(&ctx->inner, &p, &inner);
                    if (!ok || inner)
                        continue;
                    obj->id = q.id;
                    obj->type = q.type;
                    obj->subtype = q.subtype;
                    obj->label = q.label;
                    obj->prop = q.prop;
                    obj->lat = q.lat;
                    obj->lon = q.lon;
                    obj->count = 0;
                    if (int r = weigh(ext)) {
                        rc = r;
                        break;
                    }
                }
            } else {
                rc = mdb_rgn_sub_pnt_first(ctx, &sub.sub, ext, obj);
                for (; rc == 0 || rc == 2; rc = mdb_rgn_sub_pnt_next(ctx, obj)) {
                    if (rc != 0)
                        continue;
                    if (int r = weigh(ext)) {
                        rc = r;
                        break;
                    }
                }
            }
            if (rc != 3)
                break;
        }
        if (rc == 3)
            rc = 0; // the subdivision's points are done
    }
    ctx->search = saved;
    if (rc != 3)
        return rc;
    if (results[0].id == 0)
        return 3;
    if (obj->id != results[0].id) {
        obj->id = results[0].id;
        obj->label = 0xFFFFFFFF;
        if (int r = mdb_rgn_obj_by_id(ctx, obj, nullptr))
            return r;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Postal codes, cities and points of a type

namespace {

// A 3-byte label at record n (1-based) of a label-subfile section.
int sect_label(mdb_map_ctx *ctx, const mdb_sect &s, std::uint32_t n, std::uint32_t *label) {
    if (n == 0 || n > s.count || s.rec_size < 3)
        return 3;
    std::uint8_t b[3];
    if (int rc = mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (n - 1ull) * s.rec_size, b, 3))
        return rc;
    *label = mdb_le24(b) & 0x3FFFFF;
    return 0;
}

void lfind_plain(mdb_map_ctx *ctx, std::uint32_t label, char *text) {
    text[0] = '\0';
    mdb_lbl_read(ctx, label, text, kText, 0);
}

int f_load(List *l, std::int32_t i, std::uint32_t *label) {
    auto *w = static_cast<mdb_lfind_f_win *>(l->own);
    w->cursor = static_cast<std::uint32_t>(i) + 1;
    if (int rc = sect_label(l->ctx, l->ctx->lbl.index, w->cursor, label))
        return rc;
    w->label = *label;
    lfind_plain(l->ctx, *label, w->head.text);
    return 0;
}

int f_at(mdb_map_ctx *ctx, mdb_lfind_f_win *w, std::uint32_t n) {
    if (n == 0 || n > ctx->lbl.index.count)
        return 3;
    List l{ctx, &w->head, &f_load, w};
    std::uint32_t label = 0;
    if (int rc = f_load(&l, static_cast<std::int32_t>(n) - 1, &label))
        return rc;
    w->head.pos = static_cast<std::int32_t>(n) - 1;
    return 0;
}

// City k's name and point; 3 outside the list.
int g_read(mdb_map_ctx *ctx, std::uint32_t k, mdb_lbl_city_obj *c) {
    c->city = k;
    return mdb_lbl_obj_lookup(ctx, c);
}

bool g_passes(mdb_map_ctx *ctx, const mdb_lfind_g_win *w, std::uint32_t k,
              const mdb_lbl_city_obj &c) {
    if (w->point_only && c.obj == 0xFFFFFFFF)
        return false;
    if (w->country == 0xFFFFFFFF && w->region == 0xFFFFFFFF)
        return true;
    std::uint16_t region = 0, country = 0;
    if (mdb_city_parents(ctx, k, &region, &country) != 0)
        return false;
    if (w->region != 0xFFFFFFFF)
        return region != 0 && region == w->region;
    return country != 0 && country == w->country;
}

int g_load(List *l, std::int32_t i, std::uint32_t *label) {
    auto *w = static_cast<mdb_lfind_g_win *>(l->own);
    w->cursor = static_cast<std::uint32_t>(i) + 1;
    mdb_lbl_city_obj c{};
    if (int rc = g_read(l->ctx, w->cursor, &c))
        return rc;
    *label = w->label = c.label;
    w->obj = c.obj;
    lfind_plain(l->ctx, c.label, w->head.text);
    return 0;
}

// From city `from` (1-based) one at a time forward or back to the first that passes: 0, 3 at an
// end.
int g_step(mdb_map_ctx *ctx, mdb_lfind_g_win *w, std::uint32_t from, bool forward) {
    for (std::uint32_t k = from; k >= 1 && k <= ctx->lbl.city.count; forward ? ++k : --k)
        if (mdb_lfind_g_item(ctx, w, k) == 0)
            return 0;
    return 3;
}

// Section 7 of the label subfile: the first point-list record of each point type.
int e_type_run(mdb_map_ctx *ctx, std::uint16_t type, std::uint32_t *first, std::uint32_t *count) {
    const mdb_sect &t = ctx->lbl.s100;
    *first = *count = 0;
    for (std::uint32_t n = 1; n <= t.count; ++n) {
        std::uint8_t b[4];
        if (t.rec_size < 4)
            return 3;
        if (int rc =
                mdb_read_at(ctx->lbl.hdl, std::uint64_t{t.offset} + (n - 1ull) * t.rec_size, b, 4))
            return rc;
        if (b[0] != type)
            continue;
        *first = mdb_le24(b + 1);
        std::uint32_t next = ctx->lbl.poi.count + 1;
        if (n < t.count) {
            if (int rc =
                    mdb_read_at(ctx->lbl.hdl,
                                std::uint64_t{t.offset} + n * std::uint64_t{t.rec_size} + 1, b, 3))
                return rc;
            next = mdb_le24(b);
        }
        if (*first == 0 || next < *first || next > ctx->lbl.poi.count + 1)
            return 3; // a run outside the point list
        *count = next - *first;
        return *count ? 0 : 3;
    }
    return 3;
}

// Point-list record n: its object and subtype.
int e_record(mdb_map_ctx *ctx, std::uint32_t n, mdb_obj_id *obj, std::uint8_t *subtype) {
    const mdb_sect &s = ctx->lbl.poi;
    if (n == 0 || n > s.count || s.rec_size < 4)
        return 3;
    std::uint8_t b[4];
    if (int rc = mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (n - 1ull) * s.rec_size, b, 4))
        return rc;
    *obj = mdb_obj_ref_to_id(mdb_le24(b));
    *subtype = b[3];
    return 0;
}

int e_load(List *l, std::int32_t i, std::uint32_t *label) {
    auto *w = static_cast<mdb_lfind_e_win *>(l->own);
    w->cursor = w->first + static_cast<std::uint32_t>(i);
    std::uint8_t subtype = 0;
    if (int rc = e_record(l->ctx, w->cursor, &w->obj, &subtype))
        return rc;
    mdb_rgn_obj o{};
    o.id = w->obj;
    o.label = o.prop = 0xFFFFFFFF;
    w->head.text[0] = '\0';
    mdb_obj_lbl_get(l->ctx, &o, MDB_LBL_POINT, w->head.text, kText, 0);
    *label = w->label = o.label;
    return 0;
}

bool e_passes(mdb_map_ctx *ctx, const mdb_lfind_e_win *w, std::uint32_t n) {
    mdb_obj_id obj = 0;
    std::uint8_t subtype = 0;
    if (e_record(ctx, n, &obj, &subtype) != 0)
        return false;
    return w->mask == 0xFFFFFFFF || (subtype < 32 && ((w->mask >> subtype) & 1));
}

// From record `from` one at a time within the type's run to the first that passes.
int e_step(mdb_map_ctx *ctx, mdb_lfind_e_win *w, std::uint32_t from, bool forward) {
    for (std::uint32_t n = from; n >= w->first && n < w->first + w->count; forward ? ++n : --n)
        if (e_passes(ctx, w, n)) {
            List l{ctx, &w->head, &e_load, w};
            std::uint32_t label = 0;
            if (int rc = e_load(&l, static_cast<std::int32_t>(n - w->first), &label))
                return rc;
            w->head.pos = static_cast<std::int32_t>(n - w->first);
            return 0;
        }
    return 3;
}

// The name of point-list record n.
int e_name(mdb_map_ctx *ctx, std::uint32_t n, char *text) {
    mdb_obj_id obj = 0;
    std::uint8_t subtype = 0;
    if (int rc = e_record(ctx, n, &obj, &subtype))
        return rc;
    mdb_rgn_obj o{};
    o.id = obj;
    o.label = o.prop = 0xFFFFFFFF;
    text[0] = '\0';
    mdb_obj_lbl_get(ctx, &o, MDB_LBL_POINT, text, kText, 0);
    return 0;
}

// The run of equal names around the current record, its passing records counted, the window
// moved to the first of them.
int e_group(mdb_map_ctx *ctx, mdb_lfind_e_win *w) {
    char name[kText], t[kText];
    std::strncpy(name, w->head.text, kText - 1);
    name[kText - 1] = '\0';
    const std::uint32_t end = w->first + w->count;
    std::uint32_t lo = w->cursor, hi = w->cursor + 1;
    while (lo > w->first) {
        if (int rc = e_name(ctx, lo - 1, t))
            return rc;
        if (std::strcmp(t, name) != 0)
            break;
        --lo;
    }
    while (hi < end) {
        if (int rc = e_name(ctx, hi, t))
            return rc;
        if (std::strcmp(t, name) != 0)
            break;
        ++hi;
    }
    w->run_first = lo;
    w->run_len = hi - lo;
    w->run_pass = 0;
    std::uint32_t first_pass = 0;
    for (std::uint32_t n = lo; n < hi; ++n)
        if (w->mask == 0xFFFFFFFF || e_passes(ctx, w, n)) {
            ++w->run_pass;
            if (first_pass == 0)
                first_pass = n;
        }
    if (first_pass == 0 || first_pass == w->cursor)
        return 0;
    List l{ctx, &w->head, &e_load, w};
    std::uint32_t label = 0;
    w->head.pos = static_cast<std::int32_t>(first_pass - w->first);
    return e_load(&l, w->head.pos, &label);
}

// After an opening: on to the first entry that passes, in the browsing direction, else the
// other way.
template <class Win>
int settle(mdb_map_ctx *ctx, Win *w, int (*step)(mdb_map_ctx *, Win *, std::uint32_t, bool)) {
    const bool back = (w->head.flags & MDB_SRCH_MODE) == MDB_SRCH_PREV;
    if (step(ctx, w, w->cursor, !back) == 0)
        return 0;
    return step(ctx, w, w->cursor, back);
}

} // namespace

int mdb_lfind_f_first(mdb_map_ctx *ctx, const char *typed, mdb_lfind_f_win *w) {
    if (!ctx || !w || !w->head.text)
        return 1;
    w->cursor = 0;
    List l{ctx, &w->head, &f_load, w};
    return open_list(&l, typed, static_cast<std::int32_t>(ctx->lbl.index.count));
}

int mdb_lfind_f_next(mdb_map_ctx *ctx, mdb_lfind_f_win *w) {
    return f_at(ctx, w, w->cursor + 1);
}

int mdb_lfind_f_prev(mdb_map_ctx *ctx, mdb_lfind_f_win *w) {
    return f_at(ctx, w, w->cursor - 1);
}

int mdb_lfind_g_item(mdb_map_ctx *ctx, mdb_lfind_g_win *w, std::uint32_t k) {
    mdb_lbl_city_obj c{};
    if (g_read(ctx, k, &c) != 0 || !g_passes(ctx, w, k, c))
        return 3;
    w->cursor = k;
    w->label = c.label;
    w->obj = c.obj;
    w->head.pos = static_cast<std::int32_t>(k) - 1;
    lfind_plain(ctx, c.label, w->head.text);
    return 0;
}

int mdb_lfind_g_first(mdb_map_ctx *ctx, const char *typed, std::uint8_t point_only,
                      std::uint32_t country, std::uint32_t region, mdb_lfind_g_win *w) {
    if (!ctx || !w || !w->head.text)
        return 1;
    w->point_only = point_only;
    w->country = region != 0xFFFFFFFF ? 0xFFFFFFFF : country;
    w->region = region;
    w->cursor = 0;
    // Cities named by points only in maps that mark them so.
    if (ctx->lbl.city.count == 0 || (point_only && ctx->lbl.city_flag))
        return 3;
    List l{ctx, &w->head, &g_load, w};
    if (int rc = open_list(&l, typed, static_cast<std::int32_t>(ctx->lbl.city.count)))
        return rc;
    return settle(ctx, w, &g_step);
}

int mdb_lfind_g_next(mdb_map_ctx *ctx, mdb_lfind_g_win *w) {
    return g_step(ctx, w, w->cursor + 1, true);
}

int mdb_lfind_g_prev(mdb_map_ctx *ctx, mdb_lfind_g_win *w) {
    return w->cursor > 1 ? g_step(ctx, w, w->cursor - 1, false) : 3;
}

int mdb_lfind_e_first(mdb_map_ctx *ctx, const char *typed, std::uint16_t type, std::uint32_t mask,
                      mdb_lfind_e_win *w) {
    if (!ctx || !w || !w->head.text)
        return 1;
    w->type = type;
    w->mask = mask;
    w->cursor = 0;
    if (int rc = e_type_run(ctx, type, &w->first, &w->count))
        return rc;
    w->run_first = w->run_len = w->run_pass = 0;
    List l{ctx, &w->head, &e_load, w};
    if (int rc = open_list(&l, typed, static_cast<std::int32_t>(w->count)))
        return rc;
    if (int rc = settle(ctx, w, &e_step))
        return rc;
    return (w->head.flags & MDB_LFIND_GROUP) ? e_group(ctx, w) : 0;
}

int mdb_lfind_e_next(mdb_map_ctx *ctx, mdb_lfind_e_win *w) {
    if (!(w->head.flags & MDB_LFIND_GROUP))
        return e_step(ctx, w, w->cursor + 1, true);
    if (int rc = e_step(ctx, w, w->run_first + w->run_len, true))
        return rc;
    return e_group(ctx, w);
}

int mdb_lfind_e_prev(mdb_map_ctx *ctx, mdb_lfind_e_win *w) {
    const bool grouped = (w->head.flags & MDB_LFIND_GROUP) != 0;
    const std::uint32_t from = grouped ? w->run_first : w->cursor;
    if (from <= w->first)
        return 3;
    if (int rc = e_step(ctx, w, from - 1, false))
        return rc;
    return grouped ? e_group(ctx, w) : 0;
}

// ---------------------------------------------------------------------------------------------
// The objects of an exit-list run

namespace {

// Entry n of the exit list: an object (true) or a marker with its parent word.
int run_entry(mdb_map_ctx *ctx, std::uint32_t n, bool *is_obj, std::uint32_t *value) {
    const mdb_sect &s = ctx->lbl.s156;
    if (n == 0 || n > s.count || s.rec_size < 3)
        return 3;
    std::uint8_t b[3];
    if (int rc = mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (n - 1ull) * s.rec_size, b, 3))
        return rc;
    *is_obj = b[0] != 0;
    *value = *is_obj ? mdb_le24(b) : utl_le_u16(b + 1) & 0x7FFF;
    return 0;
}

bool run_passes(mdb_map_ctx *ctx, mdb_obj_id id) {
    const auto *f = static_cast<const mdb_type_filt *>(ctx->iter[MDB_POINTS].type_filter);
    if (!f || f->count == 0)
        return true;
    mdb_rgn_obj o{};
    o.id = id;
    return mdb_rgn_obj_by_id(ctx, &o, nullptr) == 0 && mdb_type_filt_test(f, o.type, o.subtype);
}

void run_parent(mdb_map_ctx *ctx, mdb_lfind_run *run, bool seen, std::uint32_t word) {
    run->region = run->country = 0xFFFFFFFF;
    if (seen)
        mdb_lbl_city_region(ctx, static_cast<std::uint16_t>(word), &run->country, &run->region);
}

// Forward from entry `from` to the first object that is `id` (or passes), the marker seen last
// before it giving its parents.
int run_forward(mdb_map_ctx *ctx, mdb_lfind_run *run, std::uint32_t from, mdb_obj_id id, bool seen,
                std::uint32_t word) {
    const std::uint32_t end = run->first + run->count;
    for (std::uint32_t n = from; n < end; ++n) {
        bool is_obj = false;
        std::uint32_t v = 0;
        if (int rc = run_entry(ctx, n, &is_obj, &v))
            return rc;
        if (!is_obj) {
            seen = true;
            word = v;
            continue;
        }
        const mdb_obj_id obj = mdb_obj_ref_to_id(v);
        if (id == 0xFFFFFFFF ? !run_passes(ctx, obj) : obj != id)
            continue;
        run->at = n;
        run->obj = obj;
        run_parent(ctx, run, seen, word);
        return 0;
    }
    return 3;
}

// The marker nearest before entry n within the run.
int run_marker(mdb_map_ctx *ctx, const mdb_lfind_run *run, std::uint32_t n, bool *seen,
               std::uint32_t *word) {
    *seen = false;
    for (std::uint32_t k = n; k-- > run->first;) {
        bool is_obj = false;
        std::uint32_t v = 0;
        if (int rc = run_entry(ctx, k, &is_obj, &v))
            return rc;
        if (!is_obj) {
            *seen = true;
            *word = v;
            return 0;
        }
    }
    return 0;
}

} // namespace

int mdb_lfind_pnt_first(mdb_map_ctx *ctx, mdb_obj_id id, mdb_lfind_run *run) {
    run->at = 0;
    return run_forward(ctx, run, run->first, id, false, 0);
}

int mdb_lfind_pnt_next(mdb_map_ctx *ctx, mdb_lfind_run *run) {
    if (run->at < run->first)
        return 3;
    bool seen = false;
    std::uint32_t word = 0;
    if (int rc = run_marker(ctx, run, run->at, &seen, &word))
        return rc;
    const std::uint32_t at = run->at;
    const int rc = run_forward(ctx, run, at + 1, 0xFFFFFFFF, seen, word);
    if (rc != 0)
        run->at = at;
    return rc;
}

int mdb_lfind_pnt_prev(mdb_map_ctx *ctx, mdb_lfind_run *run) {
    for (std::uint32_t n = run->at; n-- > run->first;) {
        bool is_obj = false;
        std::uint32_t v = 0;
        if (int rc = run_entry(ctx, n, &is_obj, &v))
            return rc;
        if (!is_obj || !run_passes(ctx, mdb_obj_ref_to_id(v)))
            continue;
        bool seen = false;
        std::uint32_t word = 0;
        if (int rc = run_marker(ctx, run, n, &seen, &word))
            return rc;
        run->at = n;
        run->obj = mdb_obj_ref_to_id(v);
        run_parent(ctx, run, seen, word);
        return 0;
    }
    return 3;
}
