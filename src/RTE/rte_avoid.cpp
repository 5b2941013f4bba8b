// Avoided roads and areas: the price of an arc that runs along an avoided stretch of road or
// through an avoided rectangle.

#include "RTE/rte_srch.h"

#include "MDB/mdb_rgn.h"
#include "UDB/udb_avoid.h"
#include "UTL/utl.h"

namespace {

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

std::uint32_t mdb_rte_avoid_cost(mdb_rte_srch *s, const mdb_rte_map_ent *entry, std::uint32_t node,
                                 const mdb_rte_link_rec *link, const utl_pos_sc *target,
                                 const utl_pos_sc *node_pos) {
    (void)node;
    const mdb_rte_prm *p = s->prm;
    std::uint32_t result = 0;
    if (s->avoid_areas != nullptr) {
        utl_pos_sc t = *target;
        bool decoded = false;
        for (std::uint16_t i = 0; i < p->avoid_area_count; ++i) {
            const mdb_rect r = rect_of(s->avoid_areas[i]);
            bool hit = inside(r, *node_pos);
            if (!hit) {
                const mdb_rect g = grown(r);
                if (mdb_rte_seg_rect(node_pos, &t, &g, nullptr)) {
                    // The estimate came near: the target's own position decides.
                    if (!decoded && entry != nullptr && s->state != nullptr) {
                        decoded = true;
                        mdb_rte_grp_rec tg{};
                        mdb_rte_node_rec tn{};
                        tn.offset = link->target;
                        if (mdb_rte_dcd_node(entry, &tg, &tn, s->state) == 0)
                            t = utl_pos_sc{tn.lat, tn.lon};
                    }
                    hit = mdb_rte_seg_rect(node_pos, &t, &r, nullptr);
                }
            }
            if (!hit)
                continue;
            if (p->avoid_area_pen == kNone)
                return kNone;
            result = result + p->avoid_area_pen < result ? kNone - 1 : result + p->avoid_area_pen;
            break;
        }
    }
    if (result != 0 && !p->fastest) {
        const std::uint64_t m = std::uint64_t{result} * p->heur_speed;
        result = m >= kNone ? kNone - 1 : static_cast<std::uint32_t>(m);
    }
    return result;
}
