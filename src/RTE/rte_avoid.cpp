// Avoided roads and areas: the price of an arc that runs along an avoided stretch of road or
// through an avoided rectangle.

#include "RTE/rte.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "RTE/rte_res.h"
#include "RTE/rte_road.h"
#include "RTE/rte_srch.h"

#include "MDB/mdb_rgn.h"
#include "UDB/udb_avoid.h"
#include "UTL/utl.h"

#include <algorithm>

namespace {

// Doubles as the mark for "no node" and as the price that stands apart from finite ones, which is
// why computed prices are capped at one below it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::int32_t kGrow = 0x4000; // how near the straight line must come to read more

bool inside(const mdb_rect &r, const utl_pos_sc &p) {
    std::uint8_t in = 0;
    mdb_rect_has_pt(&r, &p, &in);
    return in != 0;
}

mdb_rect rect_of(const avoid_area_item &a) {
    return {a.north, a.east, a.south, a.west};
}

// Latitude sums are made in 64 bits and clamped: a north of 0x3FFFF000 plus 0x4000 would be
// 0x40003000 and is held at 0x3FFFFFFF. Longitudes are added as unsigned values, since passing the
// 180-degree line must wrap and signed overflow would be undefined.
mdb_rect grown(const mdb_rect &r) {
    auto sat = [](std::int64_t v) {
        return static_cast<std::int32_t>(v > 0x3FFFFFFF    ? 0x3FFFFFFF
                                         : v < -0x40000000 ? -0x40000000
                                                           : v);
    };
    // Longitudes wrap round; latitudes stop at the poles.
    return {sat(std::int64_t{r.north} + kGrow),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(r.east) + kGrow),
            sat(std::int64_t{r.south} - kGrow),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(r.west) - kGrow)};
}

} // namespace

// The ends are tested first, because a segment lying wholly inside crosses no edge. A segment that
// passes right through has both ends outside and is caught by the edge tests. end_inside is
// written just when an end lies inside, so the caller must set it to false beforehand.
bool mdb_rte_seg_rect(const utl_pos_sc *p1, const utl_pos_sc *p2, const mdb_rect *rect,
                      bool *end_inside) {
    if (inside(*rect, *p1) || inside(*rect, *p2)) {
        if (end_inside != nullptr)
            *end_inside = true;
        return true;
    }
    const utl_pos_sc nw{rect->north, rect->west}, ne{rect->north, rect->east},
        se{rect->south, rect->east}, sw{rect->south, rect->west};
    const utl_pos_sc edges[4][2] = {{nw, ne}, {ne, se}, {se, sw}, {sw, nw}};
    const utl_pos_sc seg[2] = {*p1, *p2};
    for (const auto &e : edges) {
        utl_pos_sc at{};
        if (mdb_seg_isect(seg, e, &at))
            return true;
    }
    return false;
}

namespace {

// Makes the avoidances' open map hold the entry's map: false when it cannot.
bool use_map(mdb_rte_srch *s, const mdb_rte_map_ent *e) {
    mdb_map_ctx *m = s->avoid_map;
    if (m == nullptr || e == nullptr)
        return false;
    // A key of 0 does not count as a loaded map, so an entry with key 0 is opened anew on each
    // call.
    if (m->key == e->key && m->key != 0)
        return true;
    mdb_map_close(m);
    if (mdb_map_open(m, e->id) != 0)
        return false;
    mdb_map_level_sel(m, 24, 0);
    return true;
}

// The avoided stretch of road the arc from node n to node t runs along, by the node-point
// indexes: its cost, or 0.
std::uint32_t road_cost(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t n,
                        const mdb_rte_link_rec *l) {
    const mdb_rte_prm *p = s->prm;
    for (std::uint16_t i = 0; i < p->avoid_road_count; ++i) {
        // Taken by reference because the node-point indexes found below are kept in work, so later
        // arcs need not look them up again. 0xFFFF there means not found yet, and such an item is
        // tried again on the next call.
        avoid_road_item &it = s->avoid_roads[i];
        if (it.road != l->road || it.map_key != e->key)
            continue;
        if (it.work[0] == 0xFFFF || it.work[1] == 0xFFFF)
            mdb_rte_road_pos(s, e, it.road, it.start_node, it.end_node, &it.work[0], &it.work[1]);
        if (it.work[0] == 0xFFFF || it.work[1] == 0xFFFF)
            continue;
        std::uint16_t in = n == it.start_node ? it.work[0] : n == it.end_node ? it.work[1] : 0xFFFF;
        std::uint16_t it_ = l->target == it.start_node ? it.work[0]
                            : l->target == it.end_node ? it.work[1]
                                                       : 0xFFFF;
        // An arc end that is also an end of the avoided stretch already has its index; the road is
        // read just when at least one end is still unplaced.
        if (in == 0xFFFF || it_ == 0xFFFF) {
            std::uint16_t a = 0xFFFF, b = 0xFFFF;
            if (mdb_rte_road_pos(s, e, l->road, n, l->target, &a, &b) != 0)
                continue;
            if (in == 0xFFFF)
                in = a;
            if (it_ == 0xFFFF)
                it_ = b;
        }
        if (in == 0xFFFF || it_ == 0xFFFF)
            continue;
        const std::uint16_t ilo = std::min(it.work[0], it.work[1]);
        const std::uint16_t ihi = std::max(it.work[0], it.work[1]);
        const std::uint16_t alo = std::min(in, it_), ahi = std::max(in, it_);
        // Strict comparisons, so touching at one node is no overlap. With an avoided stretch from
        // 4 to 7, an arc from 7 to 9 fails 7 < 7 and costs nothing, while an arc from 6 to 9
        // passes both tests. The direction of travel plays no part, and the first overlapping item
        // sets the price.
        if (alo < ihi && ilo < ahi)
            return it.cost;
    }
    return 0;
}

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t r = std::uint64_t{a} + b;
    return r >= kNone ? kNone - 1 : static_cast<std::uint32_t>(r);
}

} // namespace

// Both outputs are set to 0xFFFF before anything can fail. If neither node is given they stay so
// although the status is 0, so callers have to check the indexes too, as road_cost does.
int mdb_rte_road_pos(mdb_rte_srch *s, const mdb_rte_map_ent *entry, std::uint32_t road,
                     std::uint32_t a, std::uint32_t b, std::uint16_t *index_a,
                     std::uint16_t *index_b) {
    std::uint16_t ia = 0xFFFF, ib = 0xFFFF;
    if (index_a != nullptr)
        *index_a = ia;
    if (index_b != nullptr)
        *index_b = ib;
    if (!use_map(s, entry))
        return 1;
    mdb_net_road_rec rec{};
    rec.road = road;
    if (int rc = mdb_net_road_read(s->avoid_map, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    if (a != kNone)
        if (int rc = mdb_nod_road_ref(s->avoid_map, a & MDB_RTE_NONE24, &rec, &ia, nullptr);
            rc != 0)
            return rc;
    if (b != kNone)
        if (int rc = mdb_nod_road_ref(s->avoid_map, b & MDB_RTE_NONE24, &rec, &ib, nullptr);
            rc != 0)
            return rc;
    // One node alone stands for a stretch of one step around it.
    if (a == kNone && b != kNone) {
        // Index 5 alone gives the stretch 4 to 6; index 0 has nothing before it and gives 0 to 1.
        // The neighbour must be derived before the index itself is moved.
        ia = ib == 0 ? 1 : static_cast<std::uint16_t>(ib - 1);
        if (ib != 0)
            ++ib;
    } else if (b == kNone && a != kNone) {
        ib = ia == 0 ? 1 : static_cast<std::uint16_t>(ia - 1);
        if (ia != 0)
            ++ia;
    }
    if (index_a != nullptr)
        *index_a = ia;
    if (index_b != nullptr)
        *index_b = ib;
    return 0;
}

bool mdb_rte_area_hit(mdb_rte_srch *s, const mdb_rte_map_ent *entry, const mdb_rte_link_rec *link,
                      const utl_pos_sc *node_pos, const utl_pos_sc *target_pos,
                      const mdb_rect *rect) {
    // When the road's course cannot be examined, here or at the snap below, the answer is a hit:
    // mdb_rte_avoid_cost asks only after the straight line came near the rectangle.
    if (!use_map(s, entry) || s->avoid_buf == nullptr)
        return true;
    constexpr std::uint16_t kCap = 257;
    mdb_rgn_ref_obj obj{};
    obj.obj.points = s->avoid_buf;
    utl_pos_sc ends[2] = {*node_pos, *target_pos};
    mdb_road_piece piece{};
    if (mdb_road_snap(s->avoid_map, &obj, MDB_RTE_RD_FLAGS, link->road, ends, nullptr, &piece) != 0)
        return true;
    const mdb_road_piece_item item{1, *node_pos, *target_pos, link->road, &piece};
    mdb_road_piece_it it{};
    for (int rc = mdb_road_snap_pt(s->avoid_map, &obj, kCap, &item, &it); rc == 0;
         rc = mdb_road_snap_do(s->avoid_map, &obj, kCap, &item, &it)) {
        const utl_pos_sc *pt = obj.obj.points;
        // Starts at the second point, so a polyline of fewer than two points tests nothing.
        for (unsigned k = 1; k < obj.obj.count; ++k)
            if (mdb_rte_seg_rect(&pt[k - 1], &pt[k], rect, nullptr))
                return true;
    }
    return false;
}

std::uint32_t mdb_rte_avoid_cost(mdb_rte_srch *s, const mdb_rte_map_ent *entry, std::uint32_t node,
                                 const mdb_rte_link_rec *link, const utl_pos_sc *target,
                                 const utl_pos_sc *node_pos) {
    const mdb_rte_prm *p = s->prm;
    std::uint32_t result = 0;
    if (s->avoid_roads != nullptr && entry != nullptr)
        result = road_cost(s, entry, node & s->node_mask, link);
    if (s->avoid_areas != nullptr) {
        // Starts as the caller's estimate; once the node is decoded, the better position also
        // serves the remaining areas.
        utl_pos_sc t = *target;
        bool decoded = false;
        for (std::uint16_t i = 0; i < p->avoid_area_count; ++i) {
            const mdb_rect r = rect_of(s->avoid_areas[i]);
            bool hit = inside(r, *node_pos);
            if (!hit) {
                const mdb_rect g = grown(r);
                // The widened rectangle is a cheap filter that spares most distant arcs the node
                // decoding and the road walk.
                if (mdb_rte_seg_rect(node_pos, &t, &g, nullptr)) {
                    // The estimate came near: the target's own position and the road decide.
                    if (!decoded && entry != nullptr && s->state != nullptr) {
                        // Set before the attempt, so a failed decoding is not repeated for each
                        // further area and the estimate stays in use.
                        decoded = true;
                        mdb_rte_grp_rec tg{};
                        mdb_rte_node_rec tn{};
                        tn.offset = link->target;
                        if (mdb_rte_dcd_node(entry, &tg, &tn, s->state) == 0)
                            t = utl_pos_sc{tn.lat, tn.lon};
                    }
                    // With a map at hand the road's real course decides, since a bend may enter or
                    // miss an area that the straight line does not; otherwise the straight line is
                    // tested against the rectangle itself, not the widened one.
                    hit = inside(r, t) || (entry != nullptr && s->avoid_map != nullptr
                                               ? mdb_rte_area_hit(s, entry, link, node_pos, &t, &r)
                                               : mdb_rte_seg_rect(node_pos, &t, &r, nullptr));
                }
            }
            if (!hit)
                continue;
            // Returned at once, so neither the road price nor the scaling below can alter this
            // value.
            if (p->avoid_area_pen == kNone)
                return kNone;
            result = sat_add(result, p->avoid_area_pen);
            // One penalty is charged however many areas the arc touches.
            break;
        }
    }
    // Unless the fastest route is wanted, the price is multiplied by heur_speed: 300 at a
    // heur_speed of 20 becomes 6000. The product is formed in 64 bits and capped below kNone, and
    // a result of kNone itself is left unscaled.
    if (result != 0 && result != kNone && !p->fastest) {
        const std::uint64_t m = std::uint64_t{result} * p->heur_speed;
        result = m >= kNone ? kNone - 1 : static_cast<std::uint32_t>(m);
    }
    return result;
}
