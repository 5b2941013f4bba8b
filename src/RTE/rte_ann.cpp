// What the annotation of a route reads about a node and its roads: the junction at a routing
// node (its links against the arrival and the departure, marked turns, the kinds of competing
// roads), a road's kind, the property flags and road information of a stretch of road, and the
// exits a route passes on a roundabout.

#include "RTE/rte_jct.h"

#include "RTE/rte.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"

#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct aim_arg {
    const mdb_rte_map_ent *e;
    mdb_rte_state *st;
    utl_pos_sc at;
};

// The bearing from the node to a link's target; the stored bearing when the target cannot be read.
std::uint8_t aim(const mdb_rte_link_rec *l, void *arg) {
    auto *a = static_cast<aim_arg *>(arg);
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = l->target;
    if (mdb_rte_dcd_node(a->e, &g, &n, a->st) != 0)
        return l->bearing;
    const utl_pos_sc to{n.lat, n.lon};
    return mdb_rte_bearing(&a->at, &to);
}

std::uint8_t link_kind(const mdb_rte_link_rec *l, void *arg) {
    std::uint8_t k = 0;
    mdb_rte_road_kind(static_cast<mdb_map_ctx *>(arg), l->road, &k);
    return k;
}

// A restriction of the node that marks exactly the turn from one road onto the other.
bool marked_turn(const mdb_rte_map_ent *e, mdb_rte_state *st, const mdb_rte_grp_rec &g,
                 const mdb_rte_node_rec &n, std::uint32_t end_pos, const mdb_rte_jct_way *way) {
    std::uint32_t offs[MDB_RSTR_OFFSETS];
    unsigned count = 0;
    if (mdb_rte_rd_idx(e, end_pos, &g, offs, MDB_RSTR_OFFSETS, &count) != 0)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        mdb_rte_rstr_rec r{};
        if (mdb_rte_rd_rstr(e, g.pos, &r, offs[i], st) != 0)
            continue;
        if (r.kind == 7 && r.subkind != 0 && r.count == 3 && r.nodes[1] == n.offset &&
            r.roads[0] == way->in_road && r.roads[1] == way->out_road)
            return true;
    }
    return false;
}

} // namespace

int mdb_rte_road_kind(mdb_map_ctx *map, std::uint32_t road, std::uint8_t *kind) {
    *kind = 0;
    if (road == kNone || (road & MDB_RTE_NONE24) == MDB_RTE_NONE24)
        return 3;
    mdb_net_road_rec rec{};
    rec.road = road;
    if (int rc = mdb_net_road_read(map, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    return mdb_road_class(map, &rec, nullptr, nullptr, kind, nullptr);
}

int mdb_rte_jct_analyse(mdb_rte_state *st, const mdb_rte_map_ent *e, mdb_map_ctx *map,
                        std::uint32_t node, utl_pos_sc *pos, mdb_rte_jct_way *way,
                        mdb_rte_link_rec *links, unsigned *count, mdb_rte_jct_rec *out,
                        bool *in_ends, bool *out_starts) {
    *out = mdb_rte_jct_rec{};
    out->min_dev = 128;
    *count = 0;
    *in_ends = *out_starts = false;
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, st); rc != 0)
        return rc;
    if (pos != nullptr)
        *pos = utl_pos_sc{n.lat_r, n.lon_r};
    std::uint32_t end_pos = 0;
    int rc = mdb_rte_dcd_links(e, st, &n, &g, 0, links, MDB_RTE_JCT_LINKS, count, &end_pos, nullptr,
                               nullptr, true);
    // A node of more links than the table holds is judged by those that fit.
    if (rc == 2)
        rc = 0;
    if (rc != 0)
        return rc;
    // Only a restriction list read to its end tells where the offsets start.
    if ((n.flags & 0x10) && way->in_kind != 0 && end_pos != 0)
        way->marked = marked_turn(e, st, g, n, end_pos, way);
    aim_arg a{e, st, utl_pos_sc{n.lat, n.lon}};
    mdb_rte_jct_split_bearings(links, *count, aim, &a);
    mdb_rte_jct_links(links, *count, way, link_kind, map, out, in_ends, out_starts);
    return 0;
}

int mdb_rte_road_stretch(mdb_map_ctx *map, const mdb_net_road_rec *rec, std::uint32_t a,
                         std::uint32_t b, std::uint8_t mask, mdb_rte_stretch *out) {
    *out = mdb_rte_stretch{};
    std::uint16_t ia = 0, ib = 0;
    if (int rc = mdb_nod_road_ref(map, a, rec, &ia, nullptr); rc != 0)
        return rc;
    if (int rc = mdb_nod_road_ref(map, b, rec, &ib, nullptr); rc != 0)
        return rc;
    const bool swapped = ia > ib;
    out->index_a = swapped ? ib : ia;
    out->index_b = swapped ? ia : ib;
    std::uint32_t pos = 0;
    std::uint8_t kind = 0, has_info = 0;
    if (int rc = mdb_nod_road_next(map, rec, &pos, &kind, &has_info); rc != 0)
        return rc;
    if (kind != 0 && out->index_b > out->index_a) {
        std::uint8_t fa = 0, fb = 0;
        // The road's segment that leaves node a and the one that reaches node b.
        const std::uint16_t ka = swapped ? static_cast<std::uint16_t>(ia - 1) : ia;
        const std::uint16_t kb = swapped ? ib : static_cast<std::uint16_t>(ib - 1);
        if (mdb_nod_tbl_read(map, pos, kind, ka, &fa) == 0)
            out->flag_a = (fa & mask) != 0;
        if (mdb_nod_tbl_read(map, pos, kind, kb, &fb) == 0)
            out->flag_b = (fb & mask) != 0;
    }
    if (has_info) {
        mdb_nod_info_req q{};
        q.first = out->index_a;
        q.end = out->index_b;
        q.road = rec->road;
        out->has_info = mdb_net_rd_road(map, &q) == 0;
    }
    return 0;
}
