// Road snapping: until the road network's records are read, no stretch of road is found.

#include "RTE/rte.h"

int mdb_road_snap(mdb_map_ctx *, std::uint16_t, std::uint32_t, const utl_pos_sc *,
                  const utl_pos_sc *, std::uint8_t *, mdb_road_snap_rec *out) {
    if (out != nullptr)
        *out = mdb_road_snap_rec{};
    return 3;
}

int mdb_road_snap_pt(mdb_map_ctx *, std::uint16_t, mdb_road_snap_rec *, mdb_rgn_ref_obj *) {
    return 3;
}

int mdb_road_snap_do(mdb_map_ctx *, std::uint16_t, mdb_road_snap_rec *, mdb_rgn_ref_obj *) {
    return 3;
}
