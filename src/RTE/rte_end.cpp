// Placing route ends on roads: the choice among the candidate maps, the nearest roads in growing
// rings, and where on its road an end lies with the directions the route may take from it.

#include "RTE/rte.h"

#include <cstring>

bool mdb_rte_end_place(mdb_rte_ctx *, mdb_rte_place *, mdb_rte_map_cand *, std::uint16_t,
                       mdb_map_ctx *, bool, bool) {
    return false;
}

int mdb_rte_end_in_map(mdb_map_ctx *, const mdb_rte_place_req *, utl_pos_sc *, std::uint16_t,
                       mdb_road_near *, mdb_rte_cand *) {
    return 3;
}

int mdb_rte_near_roads(mdb_map_ctx *, const mdb_rte_place_req *, utl_pos_sc *, std::uint16_t,
                       mdb_road_near *, std::uint16_t) {
    return 3;
}

int mdb_rte_end_on_road(mdb_map_ctx *, const mdb_rte_place_req *, utl_pos_sc *, std::uint16_t,
                        const mdb_road_near *, mdb_rte_cand *) {
    return 3;
}

int mdb_rte_end_nodes(mdb_map_ctx *, const mdb_net_road_rec *, std::uint16_t, mdb_rte_cand *) {
    return 1;
}

int mdb_rte_end_node_dir(mdb_map_ctx *, std::uint32_t, const mdb_net_road_rec *,
                         const mdb_rte_cand *, utl_pos_sc *, std::uint16_t, std::uint8_t *,
                         mdb_nod_node_pos *) {
    return 1;
}

void mdb_rte_box(const utl_pos_sc *pt, std::uint32_t, mdb_rect *out) {
    *out = {pt->lat, pt->lon, pt->lat, pt->lon};
}

std::uint8_t mdb_rte_bearing(const utl_pos_sc *, const utl_pos_sc *) {
    return 0;
}

int mdb_rte_map_cand_cmp(const void *, const void *) {
    return 0;
}

int mdb_rte_road_cand_cmp(const void *, const void *) {
    return 0;
}
