// The finds by name in one open map: each first find places a search window of the map's own name
// lists (roads, highways, postal codes, cities, points of a type) on the typed text and answers its
// entry; the list steps of find code 0 move that window by a signed number of entries, or to the
// first or last one. Also the facilities of a highway exit and the exit nearest to a position on a
// highway, with the steps through them. The window lives in the caller's list record between
// calls; a name buffer only for the call.

#include "MDB/mdb_find_name.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_rgn.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

constexpr unsigned kFindOneName = 151;
constexpr std::uint32_t kReverse = 1u << 30; // point lists: the steps run the other way

// The states kept in the window between calls. The window's third word holds the marker of the
// finds from a found object, its fourth the search flags (bit 30 of a point list reverses it).
struct PntState {
    mdb_lfind_run run;
    std::uint32_t highway;
};
struct FacState {
    std::uint32_t record; // the current facility record
};

template <class T> T find_one_load(const mdb_find_list *list) {
    static_assert(sizeof(T) <= sizeof list->win.search && std::is_trivially_copyable_v<T>);
    T t;
    std::memcpy(&t, list->win.search, sizeof t);
    return t;
}
template <class T> void store(mdb_find_list *list, const T &t) {
    std::memcpy(list->win.search, &t, sizeof t);
}

mdb_find_res empty_res() {
    mdb_find_res r{};
    r.ref = 0xFFFFFFFF;
    return r;
}

mdb_find_res res_of(const mdb_map_ctx *ctx, std::uint32_t ref, std::uint8_t type) {
    mdb_find_res r{};
    r.map_key = ctx->key;
    r.ref = ref;
    r.type = type;
    return r;
}

// The result handed back: into the results and the list record. A search that found nothing
// or failed answers 1.
int give(mdb_find_list *list, mdb_find_res *results, const mdb_find_res &res, int rc) {
    if (results)
        *results = res;
    if (list)
        list->set.anchor = res;
    return rc == 0 ? 0 : 1;
}

// The list record a step's anchor belongs to.
mdb_find_list *list_of(void *request) {
    auto *r = static_cast<mdb_find_step_req *>(request);
    return r && r->anchor ? reinterpret_cast<mdb_find_list *>(r->anchor) : nullptr;
}

void put_moved(void *request, std::int32_t moved) {
    if (auto *p = static_cast<mdb_find_step_req *>(request)->moved)
        *p = static_cast<std::uint32_t>(moved);
}

// The window head of a name search on the typed text.
template <class W> void head_for(W *w, char *buf, std::uint32_t flags, unsigned len) {
    w->head.text = buf;
    w->head.len = static_cast<std::uint16_t>(len + 1);
    w->head.flags = flags;
    buf[0] = '\0';
}

template <class W> void find_one_keep(mdb_find_list *list, W &w) {
    list->win.w3 = w.head.flags;
    list->win.pos = w.head.pos;
    list->win.total = w.head.total;
    w.head.text = nullptr;
    store(list, w);
}

// A step of a list: |s| entries forward or back, each call taken back when it fails; first and
// last through the list's own placing. The signed count of entries moved.
template <class W>
std::int32_t step_list(mdb_map_ctx *ctx, W *w, std::int32_t s, int (*next)(mdb_map_ctx *, W *),
                       int (*prev)(mdb_map_ctx *, W *), int (*to_end)(mdb_map_ctx *, W *, bool)) {
    if (s == MDB_STEP_FIRST || s == MDB_STEP_LAST) {
        const W copy = *w;
        if (to_end(ctx, w, s == MDB_STEP_LAST) != 0) {
            *w = copy;
            return 0;
        }
        return s == MDB_STEP_LAST ? -1 : 1;
    }
    std::int32_t moved = 0;
    const std::int32_t d = s > 0 ? 1 : -1;
    while (moved != s) {
        const W copy = *w;
        if ((d > 0 ? next(ctx, w) : prev(ctx, w)) != 0) {
            *w = copy;
            break;
        }
        moved += d;
    }
    return moved;
}

// The ends of each list.
int road_end(mdb_map_ctx *ctx, mdb_lfind_road_win *w, bool last) {
    if (!last) {
        w->head.flags = MDB_SRCH_FIRST;
        w->head.len = 1;
        return mdb_lfind_road_open(ctx, "", w);
    }
    // From behind the last entry, as a name no entry carries.
    w->cursor = ctx->net.sorted_count;
    w->label = 0xFFFFFFFF;
    w->head.text[0] = '\0';
    return mdb_lfind_road_prev(ctx, w);
}
int city_end(mdb_map_ctx *ctx, mdb_lfind_city_win *w, bool last) {
    if (!last) {
        w->head.flags = MDB_SRCH_FIRST;
        w->head.len = 1;
        return mdb_lfind_city_first(ctx, "", w);
    }
    w->cursor = ctx->lbl.exit1.count + 1;
    return mdb_lfind_city_prev(ctx, w);
}
int f_end(mdb_map_ctx *ctx, mdb_lfind_f_win *w, bool last) {
    w->cursor = last ? ctx->lbl.index.count + 1 : 0;
    return last ? mdb_lfind_f_prev(ctx, w) : mdb_lfind_f_next(ctx, w);
}
int g_end(mdb_map_ctx *ctx, mdb_lfind_g_win *w, bool last) {
    w->cursor = last ? ctx->lbl.city.count + 1 : 0;
    return last ? mdb_lfind_g_prev(ctx, w) : mdb_lfind_g_next(ctx, w);
}
int e_end(mdb_map_ctx *ctx, mdb_lfind_e_win *w, bool last) {
    const std::uint32_t at = last ? w->first + w->count : w->first - 1;
    w->cursor = at;
    w->run_first = last ? at : w->first;
    w->run_len = 0;
    return last ? mdb_lfind_e_prev(ctx, w) : mdb_lfind_e_next(ctx, w);
}
int pnt_end(mdb_map_ctx *ctx, mdb_lfind_run *run, bool last) {
    if (!last)
        return mdb_lfind_pnt_first(ctx, 0xFFFFFFFF, run);
    run->at = run->first + run->count;
    return mdb_lfind_pnt_prev(ctx, run);
}

// The point filter of the open map for the call: only the listed types (with their subtype
// masks). The map's earlier filter comes back when the call ends: the lists given live only as
// long as the request.
class PointFilter {
public:
    PointFilter(mdb_map_ctx *ctx, std::uint32_t count, const std::uint16_t *types,
                const std::uint32_t *masks)
        : ctx_(ctx), old_(ctx->iter[MDB_POINTS].type_filter) {
        filt_.types = types;
        filt_.count = types ? static_cast<std::uint16_t>(count & 0xFFFF) : 0;
        filt_.mode = 1;
        filt_.masks = masks;
        ctx->iter[MDB_POINTS].type_filter = &filt_;
    }
    ~PointFilter() { ctx_->iter[MDB_POINTS].type_filter = old_; }
    PointFilter(const PointFilter &) = delete;
    PointFilter &operator=(const PointFilter &) = delete;

private:
    mdb_map_ctx *ctx_;
    const void *old_;
    mdb_type_filt filt_{};
};

mdb_find_res city_res(const mdb_map_ctx *ctx, std::uint32_t cursor) {
    mdb_find_res r = res_of(ctx, cursor, 4);
    mdb_find_res_word3(&r, 0xFFFFFFFF);
    return r;
}
mdb_find_res highway_res(const mdb_map_ctx *ctx, const mdb_lfind_city_win &w) {
    mdb_find_res r = res_of(ctx, w.cursor, 9);
    mdb_find_res_word3(&r, w.same);
    return r;
}
mdb_find_res point_res(const mdb_map_ctx *ctx, const mdb_lfind_e_win &w) {
    mdb_find_res r = res_of(ctx, w.obj, 0x14);
    mdb_find_res_map_id(&r, ctx->id);
    mdb_find_res_word3(&r, (w.head.flags & MDB_LFIND_GROUP) ? w.run_pass : 1);
    return r;
}
// A street is known by its name's label, as the attribute query and the address and crossing
// finds read a street key; the window holds the label of its current road entry.
int road_res(mdb_map_ctx *ctx, const mdb_lfind_road_win &w, mdb_find_res *out) {
    if (w.cursor == 0 || w.label == 0xFFFFFFFF)
        return 1;
    *out = res_of(ctx, w.label, 0x17);
    return 0;
}

// The distance of the exit-on-highway search: the cosine of the mean latitude, each half cut
// towards zero; a cosine of 0 counts as the smallest positive fraction.
std::uint32_t exit_dist(const utl_pos_sc &ref, std::int32_t lat, std::int32_t lon) {
    std::int32_t c = mth_sc_cos(ref.lat / 2 + lat / 2);
    if (c == 0)
        c = 1;
    const auto dlat = static_cast<std::int32_t>(static_cast<std::uint32_t>(ref.lat) -
                                                static_cast<std::uint32_t>(lat));
    const auto dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(ref.lon) -
                                                static_cast<std::uint32_t>(lon));
    return mth_q31_hypot(dlon, dlat, c);
}

} // namespace

unsigned mdb_find_typed(const char *text, unsigned typed_len, char out[151]) {
    std::memset(out, 0, kFindOneName);
    if (!text)
        return 0;
    const unsigned in = static_cast<unsigned>(std::min<std::size_t>(
        {std::strlen(text), std::size_t{typed_len}, std::size_t{kFindOneName - 1}}));
    unsigned len = 0;
    for (unsigned i = 0; i < in && len < kFindOneName - 1; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // The code page has no capital sharp s: the names hold it as two, and so does the
        // typed text.
        if (c == 0xDF) {
            out[len++] = 'S';
            if (len < kFindOneName - 1)
                out[len++] = 'S';
            continue;
        }
        // Code page 1252: ASCII and Latin-1 small letters, and the three small letters of the
        // 0x80 row with capitals there.
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            c = static_cast<unsigned char>(c - 0x20);
        else if (c == 0x9A || c == 0x9C || c == 0x9E)
            c = static_cast<unsigned char>(c - 0x10);
        else if (c == 0xFF)
            c = 0x9F;
        out[len++] = static_cast<char>(c);
    }
    return len;
}

void mdb_find_res_word3(mdb_find_res *res, std::uint32_t v) {
    utl_le_put32(res->data + 3, v);
}

void mdb_find_res_map_id(mdb_find_res *res, std::uint16_t id) {
    utl_le_put16(res->data + 1, id);
}

namespace {

bool road_row(mdb_map_ctx *ctx, const mdb_lfind_road_win &w, mdb_find_res *res) {
    return road_res(ctx, w, res) == 0;
}
bool highway_row(mdb_map_ctx *ctx, const mdb_lfind_city_win &w, mdb_find_res *res) {
    *res = highway_res(ctx, w);
    return true;
}
bool postal_row(mdb_map_ctx *ctx, const mdb_lfind_f_win &w, mdb_find_res *res) {
    *res = res_of(ctx, w.cursor, 0x11);
    return true;
}
bool city_row(mdb_map_ctx *ctx, const mdb_lfind_g_win &w, mdb_find_res *res) {
    *res = city_res(ctx, w.cursor);
    return true;
}
bool point_row(mdb_map_ctx *ctx, const mdb_lfind_e_win &w, mdb_find_res *res) {
    *res = point_res(ctx, w);
    return true;
}

// A first find of a name list: the typed text prepared, the window placed on it by `open`, kept
// in the list record with the entry found as the result.
template <class W, class Open>
int first_named(mdb_find_list *list, mdb_find_res *results, mdb_find_env *env, const char *text,
                unsigned typed_len, std::uint32_t flags, Open open,
                bool (*result)(mdb_map_ctx *, const W &, mdb_find_res *)) {
    if (!list)
        return 1;
    char typed[kFindOneName], buf[kFindOneName];
    const unsigned len = mdb_find_typed(text, typed_len, typed);
    W w{};
    head_for(&w, buf, flags, len);
    mdb_find_res res = empty_res();
    const bool found = open(env->ctx, typed, &w) == 0 && result(env->ctx, w, &res);
    find_one_keep(list, w);
    return give(list, results, found ? res : empty_res(), found ? 0 : 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// First finds

int mdb_find_t0f(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req0f *>(request);
    if (r->list && r->variant != 0)
        return give(r->list, results, empty_res(), 1);
    return first_named(r->list, results, env, r->text, r->typed_len, r->flags, &mdb_lfind_road_open,
                       &road_row);
}

int mdb_find_t05(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_text_req *>(request);
    return first_named(r->list, results, env, r->text, r->typed_len, r->flags,
                       &mdb_lfind_city_first, &highway_row);
}

int mdb_find_t0a(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_text_req *>(request);
    return first_named(r->list, results, env, r->text, r->typed_len, r->flags, &mdb_lfind_f_first,
                       &postal_row);
}

namespace {

int places_first(mdb_find_list *list, mdb_find_res *results, mdb_find_env *env, const char *text,
                 unsigned typed_len, std::uint32_t flags, std::uint8_t point_only,
                 std::uint32_t country, std::uint32_t region) {
    auto open = [&](mdb_map_ctx *ctx, const char *typed, mdb_lfind_g_win *w) {
        return mdb_lfind_g_first(ctx, typed, point_only, country, region, w);
    };
    return first_named(list, results, env, text, typed_len, flags, open, &city_row);
}

// A scope key of the open map: a region (0x16) or country (6) record of its label data.
void scope_of(const mdb_map_ctx *ctx, const mdb_find_res *key, std::uint32_t *country,
              std::uint32_t *region) {
    if (!key || key->map_key == 0 || key->map_key != ctx->key)
        return;
    if (key->type == 0x16)
        *region = key->ref;
    else if (key->type == 6)
        *country = key->ref;
}

} // namespace

int mdb_find_t03(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req03 *>(request);
    if (!r->list)
        return 1;
    std::uint32_t country = 0xFFFFFFFF, region = 0xFFFFFFFF;
    scope_of(env->ctx, r->regions, &country, &region);
    scope_of(env->ctx, r->countries, &country, &region);
    return places_first(r->list, results, env, r->text, r->typed_len, r->flags, 0, country, region);
}

int mdb_find_t0b(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req0b *>(request);
    if (!r->list)
        return 1;
    return places_first(r->list, results, env, r->text, r->typed_len, r->flags, 1, r->country,
                        r->region);
}

int mdb_find_t0d(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_type_req *>(request);
    if (r->list && !r->types)
        return give(r->list, results, empty_res(), 1);
    const std::uint16_t type = r->types ? r->types[0] : 0;
    const std::uint32_t mask = r->masks ? *r->masks : 0xFFFFFFFF;
    auto open = [&](mdb_map_ctx *ctx, const char *typed, mdb_lfind_e_win *w) {
        return mdb_lfind_e_first(ctx, typed, type, mask, w);
    };
    return first_named(r->list, results, env, r->text, r->typed_len, r->flags, open, &point_row);
}

int mdb_find_t06(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req06 *>(request);
    mdb_find_list *list = r->list;
    if (!list)
        return 1;
    list->win.w2 = MDB_LIST_MAGIC;
    if (r->exit.type != 8 || r->exit.map_key == 0)
        return give(list, results, empty_res(), 1);
    mdb_rgn_obj point{};
    point.id = r->exit.ref;
    if (mdb_rgn_obj_by_id(env->ctx, &point, nullptr) != 0 || point.prop == 0xFFFFFFFF)
        return give(list, results, empty_res(), 1);
    mdb_poi_props props{};
    if (mdb_poi_props_read(env->ctx, &point, &props) != 0)
        return give(list, results, empty_res(), 1);
    std::uint32_t count = 0;
    if (props.exit2 == 0xFFFFFFFF || props.exit2 == 0 ||
        mdb_lbl_s10_group_len(env->ctx, props.exit2, &count) != 0 || count == 0)
        return give(list, results, empty_res(), 0); // an exit without facilities
    store(list, FacState{props.exit2});
    list->win.pos = 0;
    list->win.total = static_cast<std::int32_t>(count);
    return give(list, results, res_of(env->ctx, props.exit2, 0xA), 0);
}

void mdb_find_exits_keep(mdb_find_list *list, const mdb_lfind_run &run, std::uint32_t highway) {
    store(list, PntState{run, highway});
}

int mdb_find_t08(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req08 *>(request);
    mdb_find_list *list = r->list;
    if (!list)
        return 1;
    list->win.w2 = MDB_LIST_MAGIC;
    mdb_map_ctx *ctx = env->ctx;
    mdb_map_level_sel(ctx, 24, 0);
    if (r->highway.type != 9 || r->highway.map_key == 0 || !r->pos)
        return 1;
    PointFilter filter(ctx, r->type_count, r->types, nullptr);
    mdb_exit_road road{static_cast<std::int32_t>(r->highway.ref), 0xFFFFFFFF, 0xFFFFFFFF, 0};
    if (mdb_lbl_exit_road_read(ctx, &road) != 0 || road.count <= 0) {
        if (results)
            *results = empty_res();
        return 1;
    }
    PntState st{};
    st.highway = r->highway.ref;
    st.run.first = road.first;
    st.run.count = static_cast<std::uint16_t>(road.count);
    std::uint32_t best = 0x7FFFFFFF;
    bool found = false;
    PntState kept = st;
    for (int rc = mdb_lfind_pnt_first(ctx, 0xFFFFFFFF, &st.run); rc == 0;
         rc = mdb_lfind_pnt_next(ctx, &st.run)) {
        mdb_rgn_obj o{};
        o.id = st.run.obj;
        if (mdb_rgn_obj_by_id(ctx, &o, nullptr) != 0)
            continue;
        const std::uint32_t d = exit_dist(*r->pos, o.lat, o.lon);
        if (d < best) { // ties keep the point met first
            best = d;
            kept = st;
            found = true;
        }
    }
    if (!found) {
        if (results)
            *results = empty_res();
        return 1;
    }
    store(list, kept);
    list->win.pos = static_cast<std::int32_t>(kept.run.at - kept.run.first);
    list->win.total = road.count;
    return give(list, results, res_of(ctx, kept.run.obj, 8), 0);
}

// ---------------------------------------------------------------------------------------------
// List steps

namespace {

// A step of a name list: the window from the list record, its current name read again (the steps
// leave a name by its text), the step, and the entry reached as the result.
template <class W>
int step_named(void *request, mdb_find_res *results, mdb_find_env *env,
               int (*next)(mdb_map_ctx *, W *), int (*prev)(mdb_map_ctx *, W *),
               int (*to_end)(mdb_map_ctx *, W *, bool),
               bool (*result)(mdb_map_ctx *, const W &, mdb_find_res *)) {
    mdb_find_list *list = list_of(request);
    if (!list)
        return 1;
    const std::int32_t s = static_cast<mdb_find_step_req *>(request)->step;
    char buf[kFindOneName] = {};
    auto w = find_one_load<W>(list);
    w.head.text = buf;
    if (w.cursor > 0 && mdb_lbl_read(env->ctx, w.label, buf, kFindOneName, MDB_LBL_O_SHIELD) != 0)
        buf[0] = '\0';
    put_moved(request, step_list(env->ctx, &w, s, next, prev, to_end));
    mdb_find_res res = empty_res();
    const bool found = w.cursor > 0 && result(env->ctx, w, &res);
    find_one_keep(list, w);
    return give(list, results, found ? res : empty_res(), 0);
}

} // namespace

int mdb_find_in_t17(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_named(request, results, env, &mdb_lfind_road_next, &mdb_lfind_road_prev, &road_end,
                      &road_row);
}

int mdb_find_in_t09(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_named(request, results, env, &mdb_lfind_city_next, &mdb_lfind_city_prev, &city_end,
                      &highway_row);
}

int mdb_find_in_t11(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_named(request, results, env, &mdb_lfind_f_next, &mdb_lfind_f_prev, &f_end,
                      &postal_row);
}

int mdb_find_in_t04(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_named(request, results, env, &mdb_lfind_g_next, &mdb_lfind_g_prev, &g_end,
                      &city_row);
}

int mdb_find_in_t14(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_step_pt_req *>(request);
    if (!list_of(request) || !env->ctx)
        return 1;
    // The type and mask of the list come with the window; the request's filter holds the map's
    // other point reads to the same types.
    PointFilter filter(env->ctx, r->type_count, r->types, r->masks);
    return step_named(request, results, env, &mdb_lfind_e_next, &mdb_lfind_e_prev, &e_end,
                      &point_row);
}

int mdb_find_in_t08(void *request, mdb_find_res *results, mdb_find_env *env) {
    mdb_find_list *list = list_of(request);
    if (!list)
        return 1;
    auto *r = static_cast<mdb_find_step_pt_req *>(request);
    auto st = find_one_load<PntState>(list);
    PointFilter filter(env->ctx, r->type_count, r->types, nullptr);
    // With bit 30 the list runs the other way: first and last swap, and so do the directions;
    // the count says how the exit list itself moved.
    const bool reverse = (list->win.w3 & kReverse) != 0;
    std::int32_t s = r->step;
    if (reverse)
        s = s == MDB_STEP_FIRST ? MDB_STEP_LAST : s == MDB_STEP_LAST ? MDB_STEP_FIRST : -s;
    const std::int32_t moved =
        step_list(env->ctx, &st.run, s, &mdb_lfind_pnt_next, &mdb_lfind_pnt_prev, &pnt_end);
    put_moved(request, moved);
    store(list, st);
    list->win.pos = static_cast<std::int32_t>(st.run.at - st.run.first);
    return give(list, results,
                st.run.at >= st.run.first ? res_of(env->ctx, st.run.obj, 8) : empty_res(), 0);
}

int mdb_find_in_t0a(void *request, mdb_find_res *results, mdb_find_env *env) {
    mdb_find_list *list = list_of(request);
    if (!list)
        return 1;
    const std::int32_t s = static_cast<mdb_find_step_req *>(request)->step;
    auto st = find_one_load<FacState>(list);
    const std::int32_t len = list->win.total;
    std::int32_t pos = list->win.pos, moved = 0;
    if (len > 0) {
        if (s == MDB_STEP_FIRST || s == MDB_STEP_LAST) {
            const std::int32_t to = s == MDB_STEP_FIRST ? 0 : len - 1;
            st.record = static_cast<std::uint32_t>(static_cast<std::int32_t>(st.record) + to - pos);
            pos = to;
            moved = s == MDB_STEP_FIRST ? 1 : -1;
        } else {
            // Within the exit's run only.
            const std::int32_t to = std::clamp<std::int64_t>(std::int64_t{pos} + s, 0, len - 1);
            moved = to - pos;
            st.record = static_cast<std::uint32_t>(static_cast<std::int32_t>(st.record) + moved);
            pos = to;
        }
    }
    put_moved(request, moved);
    store(list, st);
    list->win.pos = pos;
    mdb_lbl_rec10 rec{};
    rec.number = st.record;
    const bool ok = len > 0 && mdb_lbl_s10_read(env->ctx, &rec) == 0;
    return give(list, results, ok ? res_of(env->ctx, st.record, 0xA) : empty_res(), 0);
}
