// The annotation of a route's segments: node positions, segment times, maneuver codes, merged
// continuations of one road and the transition records where the route changes maps.

#include "RTE/rte_jct.h"
#include "RTE/rte_run.h"

#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::uint32_t scale(std::uint32_t v, std::uint32_t factor) {
    const std::uint64_t r = ((std::uint64_t{v} * factor) >> 10) + 1;
    return r >= kNone ? kNone - 1 : static_cast<std::uint32_t>(r);
}

std::uint32_t add(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t r = std::uint64_t{a} + b;
    return r >= kNone ? kNone - 1 : static_cast<std::uint32_t>(r);
}

bool dir_of(const mdb_rte_seg &g) {
    return (g.turn & 0x40) != 0;
}

// The transition kind of a change from map a to map b: 0 none needed.
std::uint8_t trans_kind(mdb_rte_srch *s, mdb_map_key a, mdb_map_key b) {
    if (a == b)
        return 0;
    const mdb_rte_map_ent *ea = mdb_rte_map_by_key(s->state, a, false);
    const mdb_rte_map_ent *eb = mdb_rte_map_by_key(s->state, b, false);
    if (ea == nullptr || eb == nullptr)
        return 0;
    if (s->base != nullptr && ea->key == s->base->key)
        return 2;
    if (s->base != nullptr && eb->key == s->base->key)
        return 1;
    return ea->product != eb->product ? 3 : 0;
}

} // namespace

std::uint16_t mdb_rte_trans_count(mdb_rte_srch *s, const mdb_rte_res *res) {
    unsigned n = 0;
    for (std::uint32_t i = 1; i < res->seg_count; ++i)
        if (trans_kind(s, res->segs[i - 1].key, res->segs[i].key) != 0)
            ++n;
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

int mdb_rte_bld_legs(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t capacity,
                     const mdb_rte_cand *start, const mdb_rte_cand *dest, std::uint32_t) {
    if (res->seg_count > capacity)
        return 2;
    const std::uint32_t n = res->seg_count;
    if (n == 0)
        return 0;
    mdb_rte_seg *g = res->segs;
    for (std::uint32_t i = 0; i < n; ++i) {
        g[i].man = 0;
        g[i].lat = g[i].lon = 0;
    }
    const std::uint32_t first = mdb_rte_seg_node(&g[0]);
    if (first != (start->node_a & MDB_RTE_NONE24) && first != (start->node_b & MDB_RTE_NONE24))
        return 1;
    mdb_rte_seg_set_road(&g[n - 1], dest->road & MDB_RTE_NONE24);

    std::uint16_t t = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        mdb_rte_seg &x = g[i];
        mdb_rte_map_ent *e = mdb_rte_map_by_key(s->state, x.key, true);
        if (e == nullptr)
            return 1;
        const std::uint32_t node = mdb_rte_seg_node(&x);
        if (node != MDB_RTE_NONE24) {
            mdb_rte_grp_rec gr{};
            mdb_rte_node_rec nd{};
            nd.offset = node;
            if (int rc = mdb_rte_dcd_node(e, &gr, &nd, s->state); rc != 0)
                return rc;
            x.lat = nd.lat_r;
            x.lon = nd.lon_r;
        }
        // The segment's time from the speed class of its road.
        unsigned sc = mdb_cand_speed(dest->flags);
        const std::uint32_t road = mdb_rte_seg_road(&x);
        if (i + 1 < n && road != MDB_RTE_NONE24 && node != MDB_RTE_NONE24) {
            mdb_rte_link_rec l{};
            if (mdb_rte_find_link_dir(s->state, e, node, road, dir_of(x), &l) == 0)
                sc = mdb_link_speed(l.flags);
            else
                sc = mdb_cand_speed(start->flags);
        }
        x.time = add(x.time, x.length == 0 && i + 1 < n ? 0 : scale(x.length, s->time_factor[sc]));
        const std::uint8_t a = mdb_rte_seg_angle(&x);
        x.man = i == 0 ? 0 : mdb_rte_turn_bucket(a);
        if (i > 0) {
            const std::uint8_t k = trans_kind(s, g[i - 1].key, x.key);
            if (k != 0 && res->trans != nullptr && t < res->trans_count) {
                mdb_rte_trans_pt &p = res->trans[t++];
                p.lat = x.lat;
                p.lon = x.lon;
                p.piece = road;
                p.index = 0;
                p.turn = 0;
                p.zero = 0;
                x.man = k == 2 || k == 4 ? MDB_MAN_TRANS_IN : MDB_MAN_TRANS_OUT;
            }
        }
    }
    // A straight continuation of the same road in the same map is one segment.
    std::uint32_t w = n == 0 ? 0 : 1;
    for (std::uint32_t i = 1; i < n; ++i) {
        mdb_rte_seg &prev = g[w - 1];
        const mdb_rte_seg &x = g[i];
        if (i + 1 < n && w > 1 && x.man == MDB_MAN_CONTINUE && x.key == prev.key &&
            mdb_rte_seg_road(&x) == mdb_rte_seg_road(&prev) && dir_of(x) == dir_of(prev)) {
            prev.length = add(prev.length, x.length);
            prev.time = add(prev.time, x.time);
            continue;
        }
        if (w != i)
            g[w] = x;
        ++w;
    }
    res->seg_count = w;
    mdb_rte_keep_drop(res);
    return 0;
}
