// Bearings along a road between route points. The road pieces between route points are not read
// yet: every request answers that it cannot be served, so callers keep their straight courses.

#include "RTE/rte.h"

int mdb_rte_pt_ahead(mdb_map_ctx *, mdb_rte_bear_req *req, std::uint32_t *depart,
                     std::uint32_t *arrive, std::uint32_t *len) {
    if (req == nullptr || len == nullptr || (depart == nullptr && arrive == nullptr))
        return 1;
    return 1;
}
