// Calculated routes made of road points, built here point by point in Monaco: the maneuver list
// a road route loads as (the last leg, a type-23 point inside, user vias near a road point), the
// reduction to key points, a route whose map is missing, and the route glue's detour segments
// and parameters.

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav_int.h"
#include "NVM/nvm.h"
#include "RTE/rte_prm.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/settings/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kRoadLat0 = 43.73, kRoadLon0 = 7.42, kRoadR = 6378137.0,
                 kRoadPi = 3.14159265358979323846;
constexpr float kClass8 = 8.9409447f; // the default speed of legs without a time

utl_pos_sc north_of(double metres) {
    const utl_pos_radf r{static_cast<float>(kRoadLat0 * kRoadPi / 180 + metres / kRoadR),
                         static_cast<float>(kRoadLon0 * kRoadPi / 180)};
    utl_pos_sc s{};
    utl_cnvt_run(UTL_CNVT_POS_F, &s, &r, UTL_TO_INTERNAL);
    return s;
}

class RoadRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        dbm_init();
        udb_rte_start();
        nav_state_init();
        nav_road_speeds_load(); // the defaults
        cdp_arte_init_lists();
    }
    void TearDown() override {
        cdp_arte_clr_avoid();
        nav_state_reset();
    }

    // A road point at `north` metres, of maneuver type `type`, whose leg to the next point is
    // `leg` metres long and takes `secs` seconds; on map `map`.
    std::uint16_t road(double north, std::uint8_t type, double leg, std::uint32_t secs = 0,
                       std::uint32_t map = 11000001) {
        const utl_pos_sc p = north_of(north);
        const auto units = static_cast<std::uint32_t>(leg * 107.17318796639678 / 256.0);
        std::uint8_t key[16] = {};
        utl_le_put32(key, map);
        utl_le_put32(key + 4, 0x1234 + seq_);
        key[8] = MDB_OBJ_ROAD_NODE;
        key[9] = type;
        key[10] = 0;
        key[11] = static_cast<std::uint8_t>(units >> 16);
        utl_le_put16(key + 12, static_cast<std::uint16_t>(100 + seq_++));
        utl_le_put16(key + 14, static_cast<std::uint16_t>(units));
        std::uint16_t idx = 0xFFFF;
        EXPECT_EQ(dbm_wpt_create(3, key, &idx), 1);
        std::uint16_t local = 0xFFFF;
        dbm_wpt_call(&local, &idx, 2, 0);
        auto d = std::make_unique<mdb_wpt_desc>();
        d->lat = p.lat;
        d->lon = p.lon;
        d->value = secs;
        EXPECT_EQ(mdb_wpt_obj(11, local, d.get()), 0);
        return idx;
    }
    std::uint16_t user(double north) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = north_of(north);
        std::snprintf(w.name, sizeof w.name, "U%d", seq_++);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
        return slot;
    }
    static std::unique_ptr<udb_rte_rec> route(const std::vector<std::uint16_t> &vias) {
        auto r = std::make_unique<udb_rte_rec>();
        r->track = 255;
        r->count = static_cast<std::uint16_t>(vias.size());
        std::copy(vias.begin(), vias.end(), r->vias);
        return r;
    }
    static std::vector<nav_mnvr_type> fill(const udb_rte_rec &r, std::uint16_t *shown = nullptr) {
        std::vector<nav_mnvr_type> list(r.count + 4u);
        const std::uint16_t n = nav_road_fill(list.data(), &r, r.count);
        if (shown)
            *shown = n;
        return list;
    }

    tessel::test::Device device_;
    tessel::test::EngineStart engine_;
    int seq_ = 0;
};

// The last leg from the last road point to the destination: merged below 100 m, its own leg
// (timed at the class-8 speed) from there on.
TEST_F(RoadRoutes, TheLastLegMergesBelowOneHundredMetres) {
    for (const double last : {60.0, 150.0}) {
        SCOPED_TRACE(last);
        const auto r = route({user(0), road(0, 22, 200, 20), road(200, 23, 0), user(200 + last)});
        const std::vector<nav_mnvr_type> list = fill(*r);
        EXPECT_NEAR(list[2].leg_len, 200 * 0.99, 3); // keys keep 256 semicircle units
        EXPECT_FLOAT_EQ(list[2].leg_time, 20.0f);
        if (last < 100) {
            EXPECT_EQ(list[3].leg_len, 0.0f);
            EXPECT_EQ(list[3].leg_time, 0.0f);
        } else {
            EXPECT_NEAR(list[3].leg_len, 150.0f, 1.0f);
            EXPECT_NEAR(list[3].leg_time, list[3].leg_len / kClass8, 0.01f);
        }
        EXPECT_TRUE(list[3].flags & NAV_MNVR_SHOWN);
    }
}

// A type-23 point inside the route ends its road: the next leg is dropped and it is not shown.
// A user via 30 m before a shown road point two entries on is not shown; 60 m before, it is.
TEST_F(RoadRoutes, ShownManeuvers) {
    const auto r = route({user(0), road(0, 22, 300, 30), road(300, 23, 50), road(350, 2, 400),
                          road(750, 23, 0), user(900)});
    const std::vector<nav_mnvr_type> list = fill(*r);
    EXPECT_FALSE(list[2].flags & NAV_MNVR_SHOWN);
    EXPECT_EQ(list[3].leg_len, 0.0f);
    EXPECT_EQ(list[3].leg_time, 0.0f);
    EXPECT_TRUE(list[3].flags & NAV_MNVR_SHOWN); // a shown type
    EXPECT_FALSE(list[0].flags & NAV_MNVR_SHOWN);

    for (const double gap : {30.0, 60.0}) {
        SCOPED_TRACE(gap);
        // The via, then a hidden continuation, then a shown turn `gap` metres on.
        const auto v =
            route({user(0), road(0, 22, 500), road(500, 2, 10), user(500 - gap + 10),
                   road(500 - gap + 10, 0, gap), road(510, 2, 300), road(810, 23, 0), user(900)});
        const std::vector<nav_mnvr_type> l = fill(*v);
        EXPECT_TRUE(l[3].flags & NAV_MNVR_VIA);
        EXPECT_EQ((l[3].flags & NAV_MNVR_SHOWN) != 0, gap > 50) << gap;
    }
}

// A route of 300 road points of shown types keeps 254 vias for leg-by-leg following, its last
// via the destination.
TEST_F(RoadRoutes, KeyPointsAreCutTo254WithTheLastKept) {
    std::vector<std::uint16_t> vias{user(0)};
    for (int i = 0; i < 300; ++i)
        vias.push_back(road(10.0 * i, 2, 10));
    vias.push_back(user(3100));
    const auto r = route(vias);
    nav_road_keypoints(r.get(), r->count, NAV_NONE);
    tsk_mhndl h = 0;
    ASSERT_EQ(udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &h), UDB_OK);
    const auto *got = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    EXPECT_EQ(got->count, 254);
    utl_pos_sc last{}, want{};
    dbm_wpt_get(11, got->vias[got->count - 1], &last);
    dbm_wpt_get(11, vias.back(), &want);
    EXPECT_EQ(last.lat, want.lat);
    tsk_mem_free(&h);
}

// A road point on a map that is not loaded makes the route one of key points.
TEST_F(RoadRoutes, AMissingMapIsReported) {
    const auto r = route({user(0), road(0, 22, 100), road(100, 23, 0), user(120)});
    bool missing = false;
    EXPECT_TRUE(nav_road_is_road(r.get(), r->count, &missing));
    EXPECT_TRUE(missing); // no map is loaded here
    const auto plain = route({user(0), user(100)});
    EXPECT_FALSE(nav_road_is_road(plain.get(), plain->count, &missing));
    EXPECT_FALSE(missing);
}

// The name the route question shows: a waypoint's own, an unnamed map feature's position in the
// user's format, nothing for no waypoint.
TEST_F(RoadRoutes, AnUnnamedDestinationIsNamedByItsPosition) {
    char name[64];
    const std::uint16_t u = user(0);
    cdp_arte_dest_name(u, name, sizeof name);
    EXPECT_STREQ(name, "U0");
    cdp_arte_dest_name(road(0, 22, 100), name, sizeof name);
    EXPECT_STREQ(name, "N 43\xB0 43.800' E007\xB0 25.200'");
    cdp_arte_dest_name(0xFFFF, name, sizeof name);
    EXPECT_STREQ(name, "");
}

// A new route request remembers what was followed before it; the recalculation it asks for
// (nothing followed meanwhile) keeps that.
TEST_F(RoadRoutes, ARouteRequestRemembersThePendingRouteAction) {
    const std::uint16_t dest = user(0);
    nav_rte_go_via(dest);
    nav_apply_request();
    ASSERT_EQ(nav_get_rte_kind(), 2);
    cdp_arte_recalc(false, nullptr);
    nav_apply_request();
    EXPECT_EQ(nav_get_rte_kind(), 0);
    cdp_arte_take_vias(true, nullptr);
    std::uint8_t kind = 0;
    std::uint16_t pending = 0xFFFF;
    cdp_app_get_pend_rte_act(&kind, &pending);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(pending, dest);
}

// Detour segments of route 52: the records of one request share the weight 1800, the last of a
// distance-limited detour holds the part before the distance ends, and the 49th record pushes
// the oldest out.
TEST_F(RoadRoutes, DetourSegmentsAndTheirWeights) {
    std::vector<std::uint16_t> vias{user(0)};
    for (int i = 0; i < 8; ++i)
        vias.push_back(road(300.0 * i, i == 0 ? 22 : 2, 300));
    vias.push_back(road(2400, 23, 0));
    vias.push_back(user(2500));
    auto r = route(vias);
    ASSERT_EQ(udb_rte_put(64, UDB_RTE_DETOUR, r.get()), UDB_OK);

    // 1100 m from point 1: three whole 300 m segments, then 200 m of the fourth.
    ASSERT_TRUE(cdp_arte_calc_detour(1100.0f, NAV_NONE, NAV_NONE, CDP_ARTE_DETOUR52));
    ASSERT_EQ(cdp_arte_list_count(CDP_ARTE_DETOUR52), 4);
    cdp_arte_seg s{};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cdp_arte_list_get(CDP_ARTE_DETOUR52, i, &s));
        EXPECT_EQ(s.weight, 450u);
        EXPECT_EQ(s.map_key, 11000001u);
        // The last: 1100 m less the 1194 m covered, off its 298.6 m (300 m in 256-unit steps).
        EXPECT_NEAR(s.partial, i < 3 ? 0u : 204u, 1u) << i;
    }
    cdp_arte_free_avoid_lst(CDP_ARTE_DETOUR52);
    // Between two points without a distance: every segment between them, seven of 257.
    ASSERT_TRUE(cdp_arte_calc_detour(CDP_ARTE_NO_DIST, 1, 8, CDP_ARTE_DETOUR52));
    ASSERT_EQ(cdp_arte_list_count(CDP_ARTE_DETOUR52), 7);
    cdp_arte_seg fifth{}, oldest{};
    ASSERT_TRUE(cdp_arte_list_get(CDP_ARTE_DETOUR52, 5, &fifth));
    ASSERT_TRUE(cdp_arte_list_get(CDP_ARTE_DETOUR52, 6, &oldest));
    EXPECT_EQ(oldest.weight, 257u);
    EXPECT_NE(fifth.to_node, oldest.to_node);
    for (int k = 0; k < 6; ++k)
        ASSERT_TRUE(cdp_arte_calc_detour(CDP_ARTE_NO_DIST, 1, 8, CDP_ARTE_DETOUR52));
    // 49 records made: the oldest fell off the end.
    EXPECT_EQ(cdp_arte_list_count(CDP_ARTE_DETOUR52), CDP_ARTE_DETOUR_MAX);
    ASSERT_TRUE(cdp_arte_list_get(CDP_ARTE_DETOUR52, 47, &s));
    EXPECT_EQ(s.to_node, fifth.to_node);

    // The calculation of route 52 avoids them; the followed route's detours need a route.
    {
        tessel::test::Settings settings;
        mdb_rte_prm b{};
        cdp_arte_set_rte_parms(&b, UDB_RTE_DETOUR);
        EXPECT_EQ(b.avoid_road_count, CDP_ARTE_DETOUR_MAX);
        EXPECT_NE(b.avoid_roads, 0u);
    }
    EXPECT_FALSE(cdp_arte_calc_detour(500.0f, NAV_NONE, NAV_NONE, CDP_ARTE_DETOUR));
    EXPECT_EQ(cdp_arte_list_count(CDP_ARTE_DETOUR), 0);
}

// Segment records: the ends of a segment by their subtypes, refusals, and the merge's weights.
TEST_F(RoadRoutes, SegmentRecordsAndMerging) {
    const auto key = [](std::uint8_t type, std::uint8_t sub, std::uint32_t map) {
        mdb_obj_key k{};
        k.map_key = map;
        k.ref = 0xC01234; // link bits above the 22-bit road
        k.type = type;
        k.data[0] = sub;
        k.data[1] = 0x01;
        k.data[2] = 0x00;
        k.data[3] = 0x02;
        k.data[4] = 0x00;
        k.data[5] = 0x00;
        k.data[6] = 0x10; // 0x1000 x 256 semicircles: 9784 m
        return k;
    };
    cdp_arte_seg s{};
    const mdb_obj_key turn = key(31, 2, 7), first = key(31, 22, 7), last = key(31, 23, 7);
    ASSERT_TRUE(cdp_arte_make_seg(&turn, &turn, &s, 1.0f));
    EXPECT_EQ(s.road, 0x001234u);
    EXPECT_EQ(s.from_node, 0x010002u);
    EXPECT_EQ(s.to_node, 0x010002u);
    EXPECT_EQ(s.partial, 0u);
    ASSERT_TRUE(cdp_arte_make_seg(&first, &last, &s, -784.0f));
    EXPECT_EQ(s.from_node, 0xFFFFFFFFu);
    EXPECT_EQ(s.to_node, 0xFFFFFFFFu);
    EXPECT_NEAR(s.partial, 9000u, 2u);
    struct Refused {
        mdb_obj_key from, to;
    };
    const Refused refused[] = {{key(31, 20, 7), key(31, 2, 7)}, {key(31, 23, 7), key(31, 2, 7)},
                               {key(31, 2, 7), key(31, 21, 7)}, {key(31, 2, 7), key(31, 22, 7)},
                               {key(31, 2, 0), key(31, 2, 7)},  {key(33, 2, 7), key(31, 2, 7)}};
    for (const Refused &r : refused)
        EXPECT_FALSE(cdp_arte_make_seg(&r.from, &r.to, &s, 1.0f));
    // Merging into an empty list, then spreading over nothing (no handle) answers false.
    EXPECT_FALSE(cdp_arte_merge_list(false, true, CDP_ARTE_COMBINED, CDP_ARTE_DETOUR));
}

// The parameter block of a leg, field by field, from the route settings and the leg's length.
TEST_F(RoadRoutes, ParametersFromTheRouteSettings) {
    tessel::test::Settings settings;
    mdb_rte_prm dflt{};
    mdb_rte_prm_dflt(&dflt);
    struct Case {
        const char *what;
        void (*set)();
        bool (*check)(const mdb_rte_prm &);
        bool answer;
    };
    const Case cases[] = {
        {"faster time",
         [] {
             cdp_set_route_preference(0);
             cdp_set_avoid_toll_roads(true);
             cdp_set_avoid_unpaved_roads(true);
             cdp_set_avoid_highways(true);
         },
         [](const mdb_rte_prm &b) {
             return b.fastest == 1 && b.toll_factor == 3 && b.unpaved_factor == 20 &&
                    b.avoid_highways == 1 && b.meet_expansions == 768;
         },
         true},
        {"shorter distance",
         [] {
             cdp_set_route_preference(1);
             cdp_set_avoid_toll_roads(false);
             cdp_set_avoid_unpaved_roads(false);
         },
         [](const mdb_rte_prm &b) {
             return b.fastest == 0 && b.toll_factor == 1 && b.unpaved_factor == 1;
         },
         true},
        {"custom road preferences",
         [] {
             cdp_set_route_preference(3);
             cdp_set_road_preference(1, -50);
             cdp_set_road_preference(0, -90);
             cdp_set_road_preference(7, 90);
         },
         [](const mdb_rte_prm &b) {
             return b.fastest == 1 && b.route_speed[1] == 29 && b.route_speed[0] == 10 &&
                    b.route_speed[7] == 357 + 357 * 90 / 100 && b.route_speed[2] == 111;
         },
         true},
        {"off road", [] { cdp_set_route_preference(2); },
         [](const mdb_rte_prm &b) { return b.fastest == 0; }, false},
        {"vehicle", [] { cdp_set_route_vehicle(5); },
         [](const mdb_rte_prm &b) { return b.travel_mode == 5; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        mdb_rte_prm b{};
        EXPECT_EQ(cdp_arte_set_rte_parms(&b, UDB_RTE_ACTIVE), c.answer);
        EXPECT_TRUE(c.check(b));
        EXPECT_EQ(b.profile, cdp_get_route_search());
        // The device's clock gives the departure date.
        ASSERT_NE(b.date, nullptr);
        EXPECT_EQ(b.no_time_restr, 0);
        EXPECT_EQ(b.pen_kind56, dflt.pen_kind56 * 10);
    }
    // The leg's length: 30 km doubles the meeting count and sets the short-route byte; 700 km
    // changes neither; U-turns raise the count by half.
    struct Leg {
        float metres;
        std::uint8_t uturns;
        std::uint8_t heur, meets, short_route;
    };
    const Leg legs[] = {{30000, 0, 33, 12, 1},
                        {30000, 1, 33, 18, 1},
                        {100000, 0, 29, 9, 0},
                        {700000, 0, 25, 6, 0},
                        {2000000, 0, 25, 4, 0}};
    for (const Leg &l : legs) {
        mdb_rte_prm b = dflt;
        b.uturns_ok = l.uturns;
        cdp_arte_adjust_rte_parms(&b, l.metres);
        EXPECT_EQ(b.heur_speed, l.heur) << l.metres;
        EXPECT_EQ(b.meet_count, l.meets) << l.metres;
        EXPECT_EQ(b.short_route, l.short_route) << l.metres;
        EXPECT_EQ(b.node_cache_count, 75);
        EXPECT_EQ(b.road_cache_count, 96);
    }
}

} // namespace
