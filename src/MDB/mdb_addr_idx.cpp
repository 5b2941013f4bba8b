// Address and intersection finds through the search indexes of map products: the street known in
// every index, the per-index searches and the merge of their lists.

#include "MDB/mdb_addr_idx.h"

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_srt.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Street record `rec` of street list `list` (0 all streets, 1 by city, 2 by region, 3 by
// country) in index i, with its map key and its name from the name part on.
int street_rec_idx(mdb_find_env *env, unsigned i, std::uint32_t rec, std::uint8_t list,
                   mdb_idx_street *out) {
    if (!env || !env->idx || i >= env->n)
        return 1;
    mdb_mdr_ctx *x = &env->idx[i];
    mdb_mdr_street s{};
    const int rc = mdb_mdr_rd_str_rec(x, &s, rec, list);
    if (rc != 0)
        return rc;
    std::uint32_t key = 0;
    if (mdb_mdr_rd_idx(x, s.map, &key) != 0 || key == 0)
        return 1;
    if (mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, out->name, sizeof out->name,
                         MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD) != 0)
        return 1;
    out->map_key = key;
    out->label = s.label;
    out->parts = s.parts;
    return 0;
}
// The first street of the window's name in index i, exactly that name, within the window's
// place, region or country when the index lists its streets.
int street_first_idx(mdb_find_env *env, unsigned i, const mdb_idx_street_win *win,
                     std::uint32_t *rec, std::uint8_t *list) {
    if (!env || !env->idx || i >= env->n || !win || !win->name)
        return 1;
    char buf[MDB_SRCH_KEY];
    mdb_find_c_win w{};
    w.head.prefix = static_cast<std::uint8_t>(std::min(win->prefix, 255u));
    w.head.name_size = sizeof buf;
    w.head.flags = MDB_SRCH_SAME;
    w.buf = buf;
    w.restriction = win->scope_kind != 0 ? win->scope : 0xFFFFFFFF;
    w.kind = win->scope_kind;
    if (int rc = mdb_find_c_first(&env->idx[i], win->name, &w, MDB_SRCH_CACHE))
        return rc;
    *rec = w.rec;
    *list = w.list;
    return 0;
}

constexpr mdb_idx_find_fns kOwn = {&mdb_mdr_addr_find, &mdb_mdr_isect_find, &street_rec_idx,
                                   &street_first_idx};
std::atomic<const mdb_idx_find_fns *> g_fns{&kOwn};

// The searches put in, each member falling back to the map database's own.
mdb_idx_find_fns fns() {
    const mdb_idx_find_fns &f = *g_fns.load();
    return {f.addr_find ? f.addr_find : kOwn.addr_find,
            f.isect_find ? f.isect_find : kOwn.isect_find,
            f.street_rec ? f.street_rec : kOwn.street_rec,
            f.street_first ? f.street_first : kOwn.street_first};
}

bool has_key(const mdb_find_res *keys, unsigned i) {
    return keys && keys[i].map_key != 0;
}
bool any_key(const mdb_find_res *keys, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (has_key(keys, i))
            return true;
    return false;
}

const mdb_srt_ctx *collation(const mdb_find_env *env, unsigned i) {
    return env->idx ? &env->idx[i].srt : nullptr;
}

// The name of a street from the first index that has a key for it: 0 with the name, else 1.
int street_name(mdb_find_env *env, const mdb_find_res *keys, unsigned n, char *name) {
    for (unsigned i = 0; i < n; ++i) {
        if (!has_key(keys, i))
            continue;
        mdb_idx_street s{};
        if (fns().street_rec(env, i, mdb_street_key_rec(keys[i]), mdb_street_key_list(keys[i]),
                             &s) != 0)
            return 1;
        std::memcpy(name, s.name, sizeof s.name);
        name[sizeof s.name - 1] = '\0';
        return 0;
    }
    return 1;
}

// The street key of index i: its own, or located by name into the caller's array (then
// *located is set). False when the index has none.
bool street_in(mdb_find_env *env, unsigned i, mdb_find_res *keys, bool named, const char *name,
               char *found, const mdb_find_res *scope, bool *located) {
    *located = false;
    if (has_key(keys, i))
        return true;
    if (!keys || !named)
        return false;
    if (!mdb_find_x07_street(env, i, name, found, 151, &keys[i], scope))
        return false;
    *located = true;
    return true;
}

// One entry of the merged list: a result with its candidate, the order in which the merge met it
// and whether its street was located by name (a tie-break after equal scores or ranks).
template <class Cand> struct Entry {
    mdb_find_res res;
    Cand cand;
    std::uint32_t order;
    std::uint8_t located;
};

bool same_result(const mdb_find_res &a, const mdb_find_res &b) {
    std::uint8_t x[16], y[16];
    mdb_obj_key_pack(a, x);
    mdb_obj_key_pack(b, y);
    return std::memcmp(x, y, 16) == 0;
}

bool empty_result(const mdb_find_res &r) {
    return r.map_key == 0 && r.ref == 0xFFFFFFFF && r.type == 0;
}

// The per-index tables: `per` results and candidates for each of n indexes, results preset empty.
template <class Cand> struct Tables {
    std::vector<mdb_find_res> res;
    std::vector<Cand> cand;
    Tables(unsigned n, unsigned per) : res(std::size_t{n} * per), cand(res.size()) {
        for (mdb_find_res &r : res)
            mdb_obj_key_empty(&r);
    }
};

// The index's results and candidates (the first `count` slots that hold a result); `order` is
// where the index's first slot stands in the merge.
template <class Cand>
void collect(std::vector<Entry<Cand>> *out, const mdb_find_res *res, const Cand *cand,
             std::uint32_t count, unsigned per, std::uint32_t order, std::uint8_t located) {
    count = std::min<std::uint32_t>(count, per);
    for (std::uint32_t j = 0; j < count; ++j)
        if (!empty_result(res[j]))
            out->push_back({res[j], cand[j], order + j, located});
}

// The first `cap` entries into the caller's array, empty keys behind them; the count given.
template <class Cand>
void deliver(const std::vector<Entry<Cand>> &list, mdb_find_res *results, std::uint32_t cap,
             std::uint32_t *count) {
    const auto given = static_cast<std::uint32_t>(std::min<std::size_t>(list.size(), cap));
    for (std::uint32_t k = 0; k < cap; ++k) {
        if (k < given)
            results[k] = list[k].res;
        else
            mdb_obj_key_empty(&results[k]);
    }
    if (count)
        *count = given;
}

int fold_status(bool any, int failed) {
    return any ? 0 : failed;
}

} // namespace

void mdb_idx_find_set(const mdb_idx_find_fns *f) {
    g_fns.store(f ? f : &kOwn);
}

void mdb_street_key_make(mdb_find_res *key, mdb_map_key map_key, std::uint32_t label,
                         std::uint8_t parts, std::uint8_t list, std::uint32_t rec) {
    mdb_obj_key_empty(key);
    key->map_key = map_key;
    key->ref = label & 0x7FFFFF;
    key->type = MDB_OBJ_STREET;
    key->data[0] = parts;
    key->data[2] = list;
    for (unsigned b = 0; b < 4; ++b)
        key->data[3 + b] = static_cast<std::uint8_t>(rec >> (8 * b));
}

bool mdb_find_x07_street(mdb_find_env *env, unsigned i, const char *name, char *found,
                         unsigned size, mdb_find_res *key, const mdb_find_res *scope) {
    if (!env || !name || !found || size == 0 || !key)
        return false;
    found[0] = '\0';
    const mdb_srt_ctx *srt = collation(env, i);
    mdb_idx_street_win win{name, mdb_srt_byte_len(srt, name) + 1, 0, 0xFFFFFFFF};
    if (scope && scope->map_key != 0) {
        win.scope_kind = scope->type == 4 ? 1 : scope->type == 6 ? 10 : scope->type == 0x16 ? 9 : 0;
        if (win.scope_kind != 0)
            win.scope = scope->ref;
    }
    std::uint32_t rec = 0;
    std::uint8_t list = 0;
    if (fns().street_first(env, i, &win, &rec, &list) != 0)
        return false;
    mdb_idx_street s{};
    if (fns().street_rec(env, i, rec, list, &s) != 0)
        return false;
    s.name[sizeof s.name - 1] = '\0';
    std::strncpy(found, s.name, size - 1);
    found[size - 1] = '\0';
    if (mdb_srt_cmp(srt, name, found, mdb_srt_strlen(srt, name, nullptr) + 1, 1) != 0)
        return false;
    mdb_street_key_make(key, s.map_key, s.label, s.parts, list, rec);
    return key->map_key != 0;
}

int mdb_find_x02(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req02 *>(request);
    if (!req || !env || !results || req->n != env->n) {
        if (req && req->count)
            *req->count = 0;
        return 1;
    }
    const unsigned n = env->n;
    std::uint32_t own = 0;
    std::uint32_t *count = req->count ? req->count : &own;
    *count = 0;
    Tables<mdb_idx_addr_cand> t(n, MDB_IDX_ADDR_PER);
    char name[302] = {};
    const bool named = street_name(env, req->streets, n, name) == 0;
    const bool scoped = any_key(req->scopes, n), zipped = any_key(req->zips, n);
    std::vector<Entry<mdb_idx_addr_cand>> list;
    int failed = 0;
    for (unsigned i = 0; i < n; ++i) {
        if ((scoped && !has_key(req->scopes, i)) || (zipped && !has_key(req->zips, i)))
            continue;
        bool located = false;
        if (!street_in(env, i, req->streets, named, name, name + 151,
                       req->scopes ? &req->scopes[i] : nullptr, &located))
            continue;
        mdb_find_res *r = &t.res[std::size_t{i} * MDB_IDX_ADDR_PER];
        mdb_idx_addr_cand *c = &t.cand[std::size_t{i} * MDB_IDX_ADDR_PER];
        *count = 0;
        const int rc = fns().addr_find(req, r, env, i, c);
        if (located)
            mdb_obj_key_empty(&req->streets[i]);
        if (rc == 0)
            collect(&list, r, c, *count, MDB_IDX_ADDR_PER, (n - 1 - i) * MDB_IDX_ADDR_PER,
                    located ? 1 : 0);
        else if (rc != 3) {
            err_log("MDB: search index %u: address search failed (%d)\r\n", i, rc);
            failed = rc;
        }
        *count = 0;
    }
    // By score, a street located by name after one the index named, then by distance; equal
    // entries keep the merge order, in which later indexes come first.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a.cand.match.score != b.cand.match.score)
            return a.cand.match.score < b.cand.match.score;
        if (a.located != b.located)
            return a.located < b.located;
        if (a.cand.dist != b.cand.dist)
            return a.cand.dist < b.cand.dist;
        return a.order < b.order;
    });
    // A list that starts with an exact number keeps only the exact numbers.
    if (!list.empty() && !(list[0].cand.match.score & MDB_ADDR_INEXACT)) {
        std::size_t keep = 1;
        while (keep < list.size() && list[keep].cand.match.number >= 0 &&
               !(list[keep].cand.match.score & MDB_ADDR_INEXACT))
            ++keep;
        list.resize(keep);
    }
    for (std::size_t k = 0; k < list.size(); ++k)
        list.erase(std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(k) + 1, list.end(),
                                  [&](const auto &e) { return same_result(e.res, list[k].res); }),
                   list.end());
    deliver(list, results, req->cap, count);
    return fold_status(!list.empty(), failed);
}

int mdb_find_x07(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req07 *>(request);
    if (req && req->count)
        *req->count = 0;
    if (!req || !env || !results || req->n != env->n)
        return 1;
    const unsigned n = env->n;
    const std::uint32_t cap = req->cap & 0x7FFFFFFF;
    std::uint32_t own = 0;
    std::uint32_t *count = req->count ? req->count : &own;
    Tables<mdb_idx_isect_cand> t(n, MDB_IDX_ISECT_PER);
    char name1[302] = {}, name2[302] = {};
    const bool named1 = street_name(env, req->first, n, name1) == 0;
    const bool named2 = street_name(env, req->second, n, name2) == 0;
    const bool scoped = any_key(req->scopes, n), zipped = any_key(req->zips, n);
    std::vector<Entry<mdb_idx_isect_cand>> list;
    int failed = 0;
    for (unsigned i = 0; i < n; ++i) {
        if ((scoped && !has_key(req->scopes, i)) || (zipped && !has_key(req->zips, i)))
            continue;
        const mdb_find_res *scope = req->scopes ? &req->scopes[i] : nullptr;
        bool loc1 = false, loc2 = false;
        if (!street_in(env, i, req->first, named1, name1, name1 + 151, scope, &loc1))
            continue;
        if (!street_in(env, i, req->second, named2, name2, name2 + 151, scope, &loc2)) {
            if (loc1)
                mdb_obj_key_empty(&req->first[i]);
            continue;
        }
        mdb_find_res *r = &t.res[std::size_t{i} * MDB_IDX_ISECT_PER];
        mdb_idx_isect_cand *c = &t.cand[std::size_t{i} * MDB_IDX_ISECT_PER];
        *count = 0;
        const int rc = fns().isect_find(req, r, env, i, c);
        if (loc1)
            mdb_obj_key_empty(&req->first[i]);
        if (loc2)
            mdb_obj_key_empty(&req->second[i]);
        if (rc == 0)
            collect(&list, r, c, *count, MDB_IDX_ISECT_PER, i * MDB_IDX_ISECT_PER,
                    static_cast<std::uint8_t>((loc1 ? 2 : 0) | (loc2 ? 1 : 0)));
        else if (rc != 3) {
            err_log("MDB: search index %u: intersection search failed (%d)\r\n", i, rc);
            failed = rc;
        }
        *count = 0;
    }
    // By rank, streets located by name after named ones, then by distance; equal entries in the
    // merge order (earlier indexes first).
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a.cand.rank != b.cand.rank)
            return a.cand.rank < b.cand.rank;
        if (a.located != b.located)
            return a.located < b.located;
        if (a.cand.dist != b.cand.dist)
            return a.cand.dist < b.cand.dist;
        return a.order < b.order;
    });
    deliver(list, results, cap, count);
    return fold_status(!list.empty(), failed);
}
