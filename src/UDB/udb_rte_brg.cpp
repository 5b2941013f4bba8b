// The course at which a route reaches a via and the change of course across it: from the vias'
// positions for a route of stops, along the road legs of a calculated route where road points
// lie near the via.

#include "UDB/udb_rte_int.h"

#include "DBM/dbm.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "TSK/tsk.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t kNoTurn = 0x7FFFFFFF;
constexpr std::uint32_t kLook = 5358; // 50 m in semicircles of latitude
constexpr double kLookExact = 5358.659398319839;
constexpr std::uint32_t kNear = 2143;  // about 20 m
constexpr std::uint32_t kFar = 10717;  // about 100 m
constexpr std::uint32_t kNoise = 1071; // about 10 m
constexpr std::size_t kObjPoints = 259;

bool rte_brg_pos_of(std::uint16_t wpt, utl_pos_sc *p) {
    return dbm_wpt_get(11, wpt, p) == 1;
}

} // namespace

std::uint8_t udb_rte_via_bearing(std::uint8_t route, std::uint16_t wpt, void *map,
                                 std::int32_t *course, std::int32_t *turn) {
    *turn = kNoTurn;
    *course = 0;
    tsk_mhndl h = 0;
    const std::uint8_t rc = udb_rte_get(UDB_RTE_HDR, route, &h);
    if (rc != UDB_OK)
        return rc;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t count = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    std::vector<std::uint16_t> vias(rec ? rec->vias : nullptr, rec ? rec->vias + count : nullptr);
    auto copy = std::make_unique<udb_rte_rec>();
    if (rec != nullptr)
        std::memcpy(static_cast<void *>(copy.get()), rec,
                    std::min<std::size_t>(sizeof *copy, tsk_mem_get_size(h)));
    copy->count = count;
    tsk_mem_free(&h);

    // Where the waypoint stands, and whether the route has road points.
    std::size_t p = 0;
    bool found = false, road = false;
    for (std::size_t i = 0; i < vias.size() && !(found && road); ++i) {
        if (vias[i] == wpt) {
            p = i;
            found = true;
        }
        road = road || udb_rte_is_road_pt(vias[i]);
    }
    if (!found || p == 0)
        return UDB_OK;
    if (!road) {
        // Without road points the scan ran to the end: the last place of the waypoint counts.
        utl_pos_sc a{}, b{};
        if (!rte_brg_pos_of(vias[p - 1], &a) || !rte_brg_pos_of(vias[p], &b))
            return 0;
        *course = utl_sc_course(&a, &b);
        return UDB_OK;
    }
    if (!udb_rte_is_road_pt(vias[p])) {
        utl_pos_sc a{}, b{};
        if (!rte_brg_pos_of(vias[p - 1], &a) || !rte_brg_pos_of(vias[p], &b))
            return 0;
        *course = utl_sc_course(&a, &b);
        const std::uint32_t d = mdb_dist_pts(&a, &b);
        if ((d > kNear && p + 2 < vias.size()) || d > kFar)
            return UDB_OK;
        // Walk back to road points far enough apart that their course is not noise.
        bool far = false, last_read = true;
        while (p > 2 && !far) {
            if (last_read)
                b = a;
            --p;
            last_read = false;
            if (udb_rte_is_road_pt(vias[p]) && udb_rte_is_road_pt(vias[p - 1]) &&
                rte_brg_pos_of(vias[p - 1], &a)) {
                last_read = true;
                far = mdb_dist_pts(&a, &b) > kNoise;
            }
        }
    }
    // Along the road legs, skipping legs shorter than the look-ahead.
    std::vector<std::uint8_t> obj(kObjPoints * 16);
    auto *ctx = static_cast<mdb_map_ctx *>(map);
    for (std::size_t j = 0;; ++j) {
        mdb_rte_bear_req req{static_cast<std::uint16_t>(p - j), kLook, copy.get(), obj.data()};
        std::uint32_t depart = 0, arrive = 0, len = 0;
        if (mdb_rte_pt_ahead(ctx, &req, &depart, &arrive, &len) != 0)
            return UDB_OK;
        *course = static_cast<std::int32_t>(arrive);
        if (!(static_cast<double>(len) < kLookExact && p > j + 1))
            break;
    }
    if (p + 1 < vias.size()) {
        for (std::size_t k = 1;; ++k) {
            mdb_rte_bear_req req{static_cast<std::uint16_t>(p + k), kLook, copy.get(), obj.data()};
            std::uint32_t depart = 0, arrive = 0, len = 0;
            if (mdb_rte_pt_ahead(ctx, &req, &depart, &arrive, &len) != 0)
                return UDB_OK;
            *turn = static_cast<std::int32_t>(depart - static_cast<std::uint32_t>(*course));
            if (!(static_cast<double>(len) < kLookExact && p + k + 1 < vias.size()))
                break;
        }
    }
    return UDB_OK;
}
