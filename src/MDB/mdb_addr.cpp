// The address block of a road record, as far as the label choice reads it.

#include "MDB/mdb_addr.h"

#include "RTE/rte_net.h"

int mdb_net_addr_info(mdb_map_ctx *, const mdb_net_road_rec *road, mdb_addr_info *out) {
    const mdb_net_test_road *r = mdb_net_test_road_find(road->road);
    out->link_lo = out->link_hi = 0xFFFF;
    if (!r)
        return 1;
    if (r->further != 0xFFFFFFFF) {
        out->link_lo = static_cast<std::uint16_t>(r->further);
        out->link_hi = static_cast<std::uint16_t>(r->further >> 16);
    }
    return 0;
}
