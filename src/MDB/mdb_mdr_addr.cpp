// Address and intersection searches across the maps of a product: the street chosen in the
// product's index becomes road candidates in the maps that hold it, narrowed by the chosen place
// and postal code; the single-map searches run on each candidate map and their matches are
// merged by score (or rank) and ordered by distance from the reference position.

#include "MDB/mdb_addr_idx.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte_geo.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMdrAddrNone = 0xFFFFFFFF;
constexpr std::uint16_t kPoints = 257;

// A road candidate: a map of the product and the street's label there.
struct Cand {
    std::uint32_t map;
    std::uint32_t label;
    std::uint8_t run;    // the record names the street by its whole name
    std::uint8_t prefix; // the record names it without its prefix part
};

// The place and postal code of a find, resolved to runs of index records.
struct Scope {
    std::uint8_t kind = 0; // 0 none, 1 city, 2 region, 3 country
    std::uint32_t first = 0, count = 0;
    bool zip = false;
    std::uint32_t zip_first = 0, zip_count = 0;
    std::vector<std::uint32_t> maps;   // maps of the city and postal code (both when both given)
    std::vector<std::uint32_t> cities; // the city's index in each map of `maps` (city only)
    bool restricted = false;           // a city or postal code narrows the maps
};

std::uint32_t key_rec(const mdb_find_res &k) {
    return mdb_street_key_rec(k);
}

bool has(const mdb_find_res *keys, unsigned i) {
    return keys && keys[i].map_key != 0;
}

// The street list of a key fits the place: a city's streets for a city, and so on.
bool place_fits(const mdb_find_res *place, const mdb_find_res &street, const mdb_find_res *second) {
    if (second && mdb_street_key_list(*second) != mdb_street_key_list(street))
        return false;
    if (!place || place->map_key == 0)
        return true;
    const std::uint8_t list = mdb_street_key_list(street);
    switch (place->type) {
    case 4:
        return list == 1;
    case 0x16:
        return list == 2;
    case 6:
        return list == 3;
    default:
        return false;
    }
}

// The runs of the place and postal code and the maps they allow.
int scope_of(mdb_mdr_ctx *x, const mdb_find_res *place, const mdb_find_res *zip, Scope *s) {
    if (place && place->map_key != 0) {
        const std::uint32_t rec = key_rec(*place);
        switch (place->type) {
        case 4: {
            s->kind = 1;
            if (mdb_find_same_place(x, rec, &s->first, &s->count) != 0)
                s->first = rec, s->count = 1;
            s->restricted = true;
            for (std::uint32_t n = s->first; n < s->first + s->count; ++n) {
                mdb_mdr_k4 r{};
                if (int rc = mdb_mdr_rd_k4(x, &r, n))
                    return rc;
                s->maps.push_back(r.map);
                s->cities.push_back(r.local);
            }
            break;
        }
        case 0x16:
            s->kind = 2;
            if (int rc = mdb_mdr_region_range(x, rec, &s->first, &s->count))
                return rc;
            break;
        case 6:
            s->kind = 3;
            if (int rc = mdb_mdr_country_range(x, rec, &s->first, &s->count))
                return rc;
            break;
        default:
            break;
        }
    }
    if (zip && zip->map_key != 0) {
        s->zip = true;
        if (int rc = mdb_mdr_postal_range(x, key_rec(*zip), &s->zip_first, &s->zip_count))
            return rc;
        std::vector<std::uint32_t> zmaps;
        for (std::uint32_t n = s->zip_first; n < s->zip_first + s->zip_count; ++n) {
            mdb_mdr_k17 r{};
            if (int rc = mdb_mdr_rd_k17(x, &r, n))
                return rc;
            zmaps.push_back(r.map);
        }
        if (s->kind != 1) {
            s->maps = zmaps;
        } else {
            // Only the maps where both the city and the postal code lie.
            std::vector<std::uint32_t> maps, cities;
            for (std::size_t k = 0; k < s->maps.size(); ++k)
                if (std::find(zmaps.begin(), zmaps.end(), s->maps[k]) != zmaps.end()) {
                    maps.push_back(s->maps[k]);
                    cities.push_back(s->cities[k]);
                }
            s->maps = std::move(maps);
            s->cities = std::move(cities);
        }
        s->restricted = true;
    }
    return 0;
}

// The road candidates of a street key (mdb_mdr_road_cands): the key's run of the same street
// first, then the rest of its name run; one record without prefix part per map, maps outside a
// restricting scope left out. A key of a place's, region's or country's street list is read within
// that place's group: the find's place, or, when it names none, the place whose group holds the
// key's record.
int road_cands(mdb_mdr_ctx *x, const mdb_find_res &key, bool full_name, const mdb_find_res *place,
               const Scope &scope, std::vector<Cand> *out) {
    out->clear();
    if (scope.restricted && scope.maps.empty())
        return 0;
    const unsigned list = mdb_street_key_list(key);
    const std::uint32_t r = key_rec(key);
    mdb_mdr_place_sel sel{-1, 0};
    if (list != 0) {
        std::uint32_t owner = 0;
        if (place && place->map_key != 0)
            owner = key_rec(*place);
        else if (int rc = mdb_find_c_owner(x, list, r, &owner))
            return rc;
        sel = {static_cast<std::int32_t>(owner), static_cast<std::uint8_t>(list)};
    }
    std::uint32_t room = 0, count = 0;
    if (int rc = mdb_mdr_road_cand_cnt(x, r, &sel, full_name, &room))
        return rc;
    // Every record of the name run fits, whatever the count of maps says.
    std::vector<mdb_mdr_road_cand> cands(room + 1);
    const auto maps = static_cast<std::uint32_t>(scope.maps.size());
    int rc = 0;
    while ((rc = mdb_mdr_road_cands(x, r, cands.data(), &count,
                                    static_cast<std::uint32_t>(cands.size()), scope.maps.data(),
                                    scope.restricted ? maps : 0, &sel, full_name)) == 2)
        cands.resize(cands.size() * 2);
    if (rc)
        return rc;
    for (std::uint32_t k = 0; k < count; ++k)
        out->push_back({cands[k].map, cands[k].label, cands[k].street_run, cands[k].prefix});
    return 0;
}

// The place and postal code of the scope in one map: false when the scope names them and the map
// has none.
bool scope_in_map(mdb_mdr_ctx *x, const Scope &s, std::uint32_t map, std::uint32_t *place,
                  std::uint32_t *zip) {
    *place = *zip = kMdrAddrNone;
    static constexpr unsigned kKinds[] = {0, 1, 9, 10};
    if (s.kind != 0) {
        std::int32_t ref = MDB_MDR_NONE;
        if (mdb_mdr_place_in_map(x, map, s.first, s.count, &ref, kKinds[s.kind]) != 0 ||
            ref == MDB_MDR_NONE)
            return false;
        *place = static_cast<std::uint32_t>(ref) & (s.kind == 1 ? 0xFFFFFFFFu : 0xFFFFu);
    }
    if (s.zip) {
        std::int32_t ref = MDB_MDR_NONE;
        if (mdb_mdr_place_in_map(x, map, s.zip_first, s.zip_count, &ref, 3) != 0 ||
            ref == MDB_MDR_NONE)
            return false;
        *zip = static_cast<std::uint32_t>(ref);
    }
    return true;
}

// Opens map number `map` of the product whole in the find's map context.
int open_map(mdb_find_env *env, mdb_mdr_ctx *x, std::uint32_t map, mdb_map_key *key) {
    *key = 0;
    if (int rc = mdb_mdr_rd_idx(x, map, key))
        return rc;
    const mdb_map_id id = mdb_map_id_of_key(*key);
    if (id == MDB_NO_MAP || !env->ctx)
        return 1;
    // Label reads of the index leave the context's labels to its slots.
    if (env->ctx->key == 0)
        env->ctx->lbl.hdl = nullptr;
    return mdb_map_open(env->ctx, id) != 0 ? 1 : 0;
}

// The candidates by the distance of their maps' areas from the position, the farthest first (a
// map holding the position counts 0), so that on equal scores the nearer map's matches, merged
// later, stand first. A map whose area cannot be read keeps the order unchanged.
void map_order(const mdb_mdr_ctx *x, const utl_pos_sc &pos, std::vector<Cand> *cand) {
    if (cand->size() < 2)
        return;
    std::vector<std::pair<std::uint32_t, Cand>> keyed;
    for (const Cand &c : *cand) {
        std::uint32_t key = 0;
        std::uint8_t raw[MDB_INFO_SIZE] = {};
        const mdb_map_id id =
            mdb_mdr_rd_idx(x, c.map, &key) == 0 ? mdb_map_id_of_key(key) : MDB_NO_MAP;
        if (id == MDB_NO_MAP || mdb_prod_info_get(id, raw) != 0)
            return;
        mdb_map_info info{};
        mdb_map_info_unpack(raw, &info);
        std::uint8_t in = 0;
        mdb_rect_has_pt(&info.bounds, &pos, &in);
        keyed.push_back({in ? 0 : mdb_seg_dist(&pos, &info.bounds), c});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (std::size_t k = 0; k < keyed.size(); ++k)
        (*cand)[k] = keyed[k].second;
}

// A reference position counts unless its latitude is the no-position marker.
bool has_pos(const utl_pos_sc *pos) {
    return pos && static_cast<std::uint32_t>(pos->lat) != 0xBFFFFFFF;
}

std::uint32_t dist_to(const utl_pos_sc &ref, std::int32_t lat, std::int32_t lon) {
    std::int32_t c = mth_sc_cos((ref.lat >> 1) + (lat >> 1));
    if (c == 0)
        c = 1;
    const auto d = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                         static_cast<std::uint32_t>(b));
    };
    return mth_q31_hypot(d(ref.lon, lon), d(ref.lat, lat), c);
}

// Runs of equal class in the first n hits ordered by distance.
template <class Hit, class Cls>
void by_distance(Hit *hits, unsigned n, const utl_pos_sc &ref, Cls cls) {
    for (unsigned i = 0; i < n; ++i)
        hits[i].dist = dist_to(ref, hits[i].lat(), hits[i].lon());
    unsigned start = 0;
    while (start < n) {
        unsigned end = start + 1;
        while (end < n && cls(hits[end]) == cls(hits[start]))
            ++end;
        std::stable_sort(hits + start, hits + end,
                         [](const Hit &a, const Hit &b) { return a.dist < b.dist; });
        start = end;
    }
}

// Inserts the matches of a later candidate: each at the first hit from after the previous one
// whose key is not better; hits fall off the end.
template <class Hit, class Better>
void merge_in(std::vector<Hit> &hits, const std::vector<Hit> &add, Better worse_or_equal) {
    std::size_t from = 0;
    for (const Hit &m : add) {
        std::size_t at = from;
        while (at < hits.size() && !worse_or_equal(hits[at], m))
            ++at;
        if (at >= hits.size())
            return;
        hits.insert(hits.begin() + static_cast<std::ptrdiff_t>(at), m);
        hits.pop_back();
        from = at + 1;
    }
}

// The matches of a candidate into the hits: the first candidate's in order, a later one's
// merged in.
template <class Hit, class Worse>
void mdr_addr_take(std::vector<Hit> &hits, const std::vector<Hit> &add, bool *any,
                   Worse worse_or_equal) {
    if (!*any) {
        std::copy(add.begin(),
                  add.begin() + static_cast<std::ptrdiff_t>(std::min(add.size(), hits.size())),
                  hits.begin());
        *any = !add.empty();
    } else {
        merge_in(hits, add, worse_or_equal);
    }
}

struct AddrHit {
    std::uint32_t dist, map;
    mdb_addr_match match;
    bool valid() const { return match.number >= 0; }
    std::int32_t lat() const { return match.lat; }
    std::int32_t lon() const { return match.lon; }
};

struct IsectHit {
    std::uint32_t dist, map;
    mdb_isect_match match;
    bool valid() const { return match.rank != 0xFF && map != 0; }
    std::int32_t lat() const { return match.lat; }
    std::int32_t lon() const { return match.lon; }
};

} // namespace

int mdb_mdr_addr_find(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                      mdb_idx_addr_cand *cands) {
    std::uint32_t own = 0;
    std::uint32_t *count = req && req->count ? req->count : &own;
    *count = 0;
    if (!req || !results || !env)
        return 1;
    if (!env->idx || i >= env->n || !has(req->streets, i))
        return 3; // no index to search
    mdb_mdr_ctx *x = &env->idx[i];
    const unsigned cap = std::min<unsigned>(req->cap, MDB_IDX_ADDR_PER);
    const mdb_find_res *place = has(req->scopes, i) ? &req->scopes[i] : nullptr;
    const mdb_find_res *zip = has(req->zips, i) ? &req->zips[i] : nullptr;
    if (x->sect[20].count > 0 && !place_fits(place, req->streets[i], nullptr))
        return 3;
    mdb_obj_key_empty(&results[0]);
    Scope scope;
    if (int rc = scope_of(x, place, zip, &scope))
        return rc;
    std::vector<Cand> cand;
    if (int rc = road_cands(x, req->streets[i], (req->full_name & 0xFF) == 1, place, scope, &cand))
        return rc;
    if (scope.restricted && scope.maps.empty())
        return 0;
    if (has_pos(req->pos))
        map_order(x, *req->pos, &cand);
    AddrHit empty{};
    mdb_addr_match_clear(&empty.match);
    std::vector<AddrHit> hits(MDB_IDX_ADDR_PER, empty);
    std::vector<utl_pos_sc> pts(kPoints + 1);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = pts.data();
    bool any = false;
    for (const Cand &c : cand) {
        std::uint32_t pl = kMdrAddrNone, zp = kMdrAddrNone;
        if (!scope_in_map(x, scope, c.map, &pl, &zp))
            continue;
        mdb_map_key key = 0;
        if (open_map(env, x, c.map, &key) != 0)
            continue; // a map that cannot be opened holds no address
        mdb_addr_req q{};
        q.text = req->text;
        q.street = c.label;
        q.place = pl;
        q.place_kind = pl == kMdrAddrNone ? 0 : scope.kind;
        q.zip = zp;
        q.label_check = c.run;
        std::vector<mdb_addr_match> m(MDB_IDX_ADDR_PER);
        const int rc =
            mdb_addr_find(env->ctx, &q, &obj, kPoints, m.data(), MDB_IDX_ADDR_PER, c.prefix);
        mdb_map_close(env->ctx);
        if (rc == 3)
            continue;
        if (rc != 0) {
            mdb_obj_key_empty(&results[0]);
            return rc;
        }
        std::vector<AddrHit> add;
        for (const mdb_addr_match &a : m)
            if (a.number >= 0)
                add.push_back({0, c.map, a});
        mdr_addr_take(hits, add, &any, [](const AddrHit &h, const AddrHit &a) {
            return !h.valid() || h.match.score >= a.match.score;
        });
    }
    // A list that starts with an exact number ends before its first inexact one.
    if (hits[0].valid() && !(hits[0].match.score & MDB_ADDR_INEXACT))
        for (unsigned k = 1; k < cap; ++k)
            if (!hits[k].valid() || (hits[k].match.score & MDB_ADDR_INEXACT)) {
                hits[k].match.number = -1;
                break;
            }
    unsigned valid = 0;
    while (valid < cap && hits[valid].valid())
        ++valid;
    if (valid > 0 && has_pos(req->pos))
        by_distance(hits.data(), valid, *req->pos,
                    [](const AddrHit &h) { return (h.match.score >> 24) & 0x3F; });
    for (unsigned k = 0; k < valid; ++k) {
        const AddrHit &h = hits[k];
        const mdb_addr_match &m = h.match;
        mdb_find_res &r = results[*count];
        mdb_obj_key_empty(&r);
        if (mdb_mdr_rd_idx(x, h.map, &r.map_key) != 0)
            continue;
        r.ref = m.road;
        r.type = 1;
        unsigned city = 0;
        if (scope.kind == 1)
            for (unsigned e = 0; e < 3 && city == 0; ++e) {
                if (m.extra_cities[e] == kMdrAddrNone)
                    break;
                if (std::find(scope.cities.begin(), scope.cities.end(),
                              m.extra_cities[e] & 0x3FFFFFFF) != scope.cities.end())
                    city = e + 1;
            }
        r.data[0] =
            static_cast<std::uint8_t>((m.label_index & 0x1F) | city << 5 | (m.side & 1) << 7);
        r.data[1] = static_cast<std::uint8_t>(m.segment);
        r.data[2] = static_cast<std::uint8_t>(m.segment >> 8);
        const std::uint32_t w = (m.along & 0x0FFFFFFF) | std::uint32_t{m.sub_range} << 28;
        for (unsigned b = 0; b < 4; ++b)
            r.data[3 + b] = static_cast<std::uint8_t>(w >> (8 * b));
        cands[*count] = {h.dist, h.map, m};
        ++*count;
    }
    for (unsigned k = *count; k < cap; ++k)
        mdb_obj_key_empty(&results[k]);
    return 0;
}

int mdb_mdr_isect_find(mdb_find_req07 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                       mdb_idx_isect_cand *cands) {
    std::uint32_t own = 0;
    std::uint32_t *count = req && req->count ? req->count : &own;
    *count = 0;
    if (!req || !results || !env)
        return 1;
    if (!env->idx || i >= env->n || !has(req->first, i) || !has(req->second, i))
        return 3; // no index to search
    mdb_mdr_ctx *x = &env->idx[i];
    const mdb_find_res *place = has(req->scopes, i) ? &req->scopes[i] : nullptr;
    const mdb_find_res *zip = has(req->zips, i) ? &req->zips[i] : nullptr;
    if (x->sect[20].count > 0 && !place_fits(place, req->first[i], &req->second[i]))
        return 3;
    // The crossing bit serves every map of the product and is left in the request.
    const bool crossing = (req->cap & MDB_ISECT_CROSSING) != 0;
    const unsigned cap = std::min<unsigned>(req->cap & ~MDB_ISECT_CROSSING, MDB_IDX_ISECT_PER);
    mdb_obj_key_empty(&results[0]);
    if (cap == 0)
        return 0;
    Scope scope;
    if (int rc = scope_of(x, place, zip, &scope))
        return rc;
    const bool full = (req->full_name & 0xFF) == 1;
    std::vector<Cand> c1, c2;
    if (int rc = road_cands(x, req->first[i], full, place, scope, &c1))
        return rc;
    if (int rc = road_cands(x, req->second[i], full, place, scope, &c2))
        return rc;
    if (scope.restricted && scope.maps.empty())
        return 0;
    IsectHit empty{};
    std::memset(&empty.match, 0xFF, sizeof empty.match);
    std::vector<IsectHit> hits(cap, empty);
    bool any = false;
    for (const Cand &a : c1)
        for (const Cand &b : c2) {
            if (a.map != b.map)
                continue;
            std::uint32_t pl = kMdrAddrNone, zp = kMdrAddrNone;
            if (!scope_in_map(x, scope, a.map, &pl, &zp))
                continue;
            mdb_map_key key = 0;
            if (open_map(env, x, a.map, &key) != 0)
                continue;
            mdb_isect_req q{a.label, b.label,
                            pl,      static_cast<std::uint8_t>(pl == kMdrAddrNone ? 0 : scope.kind),
                            zp,      static_cast<std::uint8_t>(a.run | b.run << 1)};
            std::vector<mdb_isect_match> m(cap);
            const int rc = mdb_isect_roads(env->ctx, &q, m.data(),
                                           cap | (crossing ? MDB_ISECT_CROSSING : 0), 0);
            mdb_map_close(env->ctx);
            if (rc == 3)
                continue;
            if (rc != 0) {
                mdb_obj_key_empty(&results[0]);
                return rc;
            }
            std::vector<IsectHit> add;
            for (const mdb_isect_match &e : m)
                if (e.rank != 0xFF)
                    add.push_back({0, a.map, e});
            mdr_addr_take(hits, add, &any, [](const IsectHit &h, const IsectHit &e) {
                return !h.valid() || h.match.rank >= e.match.rank;
            });
        }
    unsigned valid = 0;
    while (valid < cap && hits[valid].valid())
        ++valid;
    if (valid > 0 && has_pos(req->pos))
        by_distance(hits.data(), valid, *req->pos, [](const IsectHit &h) { return h.match.rank; });
    for (unsigned k = 0; k < valid; ++k) {
        const IsectHit &h = hits[k];
        const mdb_isect_match &m = h.match;
        mdb_map_key map_key = 0;
        if (mdb_mdr_rd_idx(x, h.map, &map_key) != 0)
            continue;
        mdb_isect_key(&results[*count], map_key, m, crossing && m.crossing ? 0x1E : 0x0F, 0);
        mdb_idx_isect_cand &out = cands[*count];
        out = {};
        out.dist = h.dist;
        std::memcpy(out.data, &h.map, 4);
        std::memcpy(out.data + 4, &m, std::min(sizeof m, sizeof out.data - 4));
        out.rank = m.rank;
        ++*count;
    }
    for (unsigned k = *count; k < cap; ++k)
        mdb_obj_key_empty(&results[k]);
    return 0;
}
