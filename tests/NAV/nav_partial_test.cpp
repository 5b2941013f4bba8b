// Partial recalculations with the real route search, on a compiled map whose routes stretch well
// beyond the 16 km a partial recalculation looks ahead (tests/data/osm/long_pike.osm):
//
//      P0--P1-- ... --P6-- ... --P13--P14     Long Pike (trunk) P0-P6, East Pike (trunk) P6-P14:
//      |   |          |           |    |      56 km east, nodes 4 km apart, rising 10 m north
//      S0--S1-- ... --S6-- ... --S13--S14     per km; Side Road k joins Pk and Sk; Old Road runs
//                                             1 km south of them

#include "NAV/nav_int.h"
#include "RTE/rte_maps.h"
#include "UTL/utl_le.h"
#include "support/navigation/start.h"
#include "support/receiver/fix_standin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kPartialLat0 = 40.0, kPartialLon0 = -99.0;
constexpr double kKmLat = 1.0 / 111.2;
const double kKmLon = 1.0 / (111.32 * std::cos(kPartialLat0 * M_PI / 180.0));

utl_pos_sc partial_sc(double lat, double lon) {
    return {static_cast<std::int32_t>(std::lround(lat * 2147483648.0 / 180.0)),
            static_cast<std::int32_t>(std::lround(lon * 2147483648.0 / 180.0))};
}
// A place x km east of P0 and y km north of the trunk road.
utl_pos_sc at_km(double x, double y) {
    return partial_sc(kPartialLat0 + (y + 0.01 * x) * kKmLat, kPartialLon0 + x * kKmLon);
}
// How far east of P0 a place lies, and how far north of the trunk road.
double x_km(const utl_pos_sc &p) {
    return (p.lon * 180.0 / 2147483648.0 - kPartialLon0) / kKmLon;
}
double y_km(const utl_pos_sc &p) {
    return (p.lat * 180.0 / 2147483648.0 - kPartialLat0) / kKmLat - 0.01 * x_km(p);
}

class PartialOnLongPike : public rte_test::CompiledMaps {
protected:
    struct Leg {
        std::uint8_t kind;
        std::uint16_t from;
        utl_pos_sc to;
    };
    static inline std::vector<Leg> legs_;

    PartialOnLongPike() { folder_ = "long_pike"; }

    void SetUp() override {
        CompiledMaps::SetUp();
        tessel::test::start_route_modules();
        nav_cb().cancel = 0;
        // The start of the user data and the navigation forgot the map lists: linked again.
        mdb_lst_clear();
        for (unsigned s = 0; s < 2; ++s)
            ASSERT_GE(mdb_lst_link(s + 1, lists_[s].data(), lists_[s].size(), sets_[s].data(),
                                   sets_[s].size()),
                      0);
        nav_calc_partial_reset();
        legs_.clear();
        // Every leg is searched by the engine; the test only watches which legs were asked for.
        nav_calc_set_leg([](const nav_leg_req *leg, udb_rte_rec *rec) {
            legs_.push_back({leg->kind, leg->from, pos(leg->to)});
            return nav_calc_engine_leg(leg, rec);
        });
        rx_.emplace();
    }
    void TearDown() override {
        nav_calc_set_leg(nullptr);
        nav_calc_partial_reset();
        rx_.reset();
        nav_state_reset();
        cdp_settings_mutex_destroy();
        mdb_init_glbl();
        CompiledMaps::TearDown();
    }

    // The receiver's fix: a vehicle at a place, heading east at 20 m/s.
    void drive_east_at(const utl_pos_sc &p) {
        tessel::test::ReceiverFix fix{};
        fix.fix_type = 3;
        fix.speed_valid = fix.track_valid = fix.pos_valid = true;
        fix.speed = 20.0f;
        fix.track = 1.5707963f;
        fix.epe = 4.0f;
        utl_cnvt_run(UTL_CNVT_POS, &fix.pos, &p, UTL_TO_DISPLAY);
        rx_->set(fix);
    }
    static std::uint16_t wpt(const char *name, const utl_pos_sc &p) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = p;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << name;
        return slot;
    }
    static utl_pos_sc pos(std::uint16_t w) {
        utl_pos_sc p{};
        dbm_wpt_get(11, w, &p);
        return p;
    }
    static std::uint8_t calc(std::uint8_t kind, const std::vector<std::uint16_t> &points) {
        tsk_mhndl h = nav_make_list(kind, UDB_RTE_ACTIVE, 0, points.data(),
                                    static_cast<std::uint16_t>(points.size()));
        return nav_calc_arte(&h, UDB_RTE_ACTIVE, 1);
    }
    struct Route {
        std::vector<std::uint16_t> pts;
        std::uint32_t distance = 0;
    };
    static Route stored() {
        Route out;
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &h) != UDB_OK || h == 0)
            return out;
        const auto *r = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
        out.pts.assign(r->vias, r->vias + udb_rte_rec_vias(r, tsk_mem_get_size(h)));
        out.distance = r->distance;
        tsk_mem_free(&h);
        return out;
    }
    // A road point's map key and 22-bit road reference; nothing for other waypoints.
    static std::optional<std::uint64_t> road_of(std::uint16_t w) {
        std::uint8_t key[16];
        if (dbm_wpt_get_kind(w) != 10 || dbm_wpt_get(7, w, key) != 1)
            return std::nullopt;
        return std::uint64_t{utl_le_u32(key)} << 32 | (utl_le_u32(key + 4) & 0x3FFFFF);
    }

    std::optional<tessel::test::FixStandin> rx_;
};

// A vehicle that left the route for Old Road near its start: only the leg up to a point of the
// route beyond 16 km on a major road is searched, and where the new leg takes the previous
// route's road the previous route goes on as it was, through its via to the destination.
TEST_F(PartialOnLongPike, ALegToTheTrunkBeyond16KmJoinsThePreviousRoute) {
    drive_east_at(at_km(0.3, 0));
    const std::uint16_t via = wpt("V", at_km(40, 0)), dest = wpt("D", at_km(55.5, 0));
    ASSERT_EQ(calc(0, {0xFFFF, via, dest}), 0);
    const Route before = stored();
    ASSERT_EQ(legs_.size(), 2u);
    // Long Pike from the start, East Pike from P6 on.
    const auto long_pike = road_of(before.pts[1]);
    ASSERT_TRUE(long_pike.has_value());
    std::size_t rejoin = 2;
    while (rejoin < before.pts.size() && road_of(before.pts[rejoin]) == long_pike)
        ++rejoin;
    ASSERT_LT(rejoin, before.pts.size());
    const auto east_pike = road_of(before.pts[rejoin]);
    ASSERT_TRUE(east_pike.has_value());
    EXPECT_NEAR(x_km(pos(before.pts[rejoin])), 24.0, 0.05);

    // Off the route, on Old Road.
    drive_east_at(at_km(2, -1));
    legs_.clear();
    ASSERT_EQ(calc(1, {0xFFFF, via, dest}), 0);
    // One leg, of the partial kind, from the vehicle to where East Pike begins: the first point
    // of the route more than 16 km along it (Long Pike's stretch begins under 16 km from the
    // start).
    ASSERT_EQ(legs_.size(), 1u) << "no full recalculation";
    EXPECT_EQ(legs_[0].kind, 7);
    EXPECT_EQ(legs_[0].from, 0xFFFF);
    EXPECT_EQ(legs_[0].to.lat, pos(before.pts[rejoin]).lat);
    EXPECT_EQ(legs_[0].to.lon, pos(before.pts[rejoin]).lon);

    // The joined route: the new leg up to where it takes Long Pike (the road of the previous
    // route's point before the rejoin point, in the same direction), then the previous route
    // from the rejoin point on, the via and the destination among them.
    const Route now = stored();
    const std::size_t tail = before.pts.size() - rejoin;
    ASSERT_GT(now.pts.size(), tail);
    const std::size_t head = now.pts.size() - tail;
    EXPECT_TRUE(std::equal(now.pts.begin() + static_cast<std::ptrdiff_t>(head), now.pts.end(),
                           before.pts.begin() + static_cast<std::ptrdiff_t>(rejoin)));
    std::vector<double> stops; // the waypoints of the tail that are no road points
    for (std::size_t i = head; i < now.pts.size(); ++i)
        if (!road_of(now.pts[i]))
            stops.push_back(x_km(pos(now.pts[i])));
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_NEAR(stops[0], 40.0, 0.01) << "the via";
    EXPECT_NEAR(stops[1], 55.5, 0.01) << "the destination";
    // The head starts on Old Road, turns north and ends with its point on Long Pike at P1.
    std::vector<std::uint16_t> head_roads;
    for (std::size_t i = 0; i < head; ++i)
        if (road_of(now.pts[i]))
            head_roads.push_back(now.pts[i]);
    ASSERT_GE(head_roads.size(), 3u);
    EXPECT_NEAR(y_km(pos(head_roads.front())), -1.0, 0.05) << "Old Road";
    EXPECT_EQ(now.pts[head - 1], head_roads.back());
    EXPECT_EQ(road_of(head_roads.back()), long_pike);
    EXPECT_NEAR(x_km(pos(head_roads.back())), 4.0, 0.05);
    for (std::size_t i = 0; i + 1 < head_roads.size(); ++i)
        EXPECT_NE(road_of(head_roads[i]), long_pike) << i;
    // About 2 km on Old Road, 1 km north and 51.5 km east along the trunk.
    EXPECT_NEAR(now.distance, 54500.0, 1000.0);
}

} // namespace
