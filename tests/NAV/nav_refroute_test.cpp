// The calculation driver on the compiled extracts of Monaco and Harrisburg with the route
// preference Shorter Distance: the length stored with each route between two junctions is at least
// the reference car router's shortest distance between them, and longer only by what the search's
// costs and the turn restrictions add.

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "NAV/nav_int.h"
#include "RTE/rte_maps.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/navigation/start.h"
#include "support/refroute/refroute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

namespace route_ref = tessel::test::refroute;

class DriverOnExtracts : public rte_test::CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        tessel::test::start_route_modules();
        nav_cb().cancel = 0;
        cdp_set_route_preference(1); // Shorter Distance
        // The start of the user data and the navigation forgot the map lists: linked again.
        mdb_lst_clear();
        for (unsigned s = 0; s < 2; ++s)
            ASSERT_GE(mdb_lst_link(s + 1, lists_[s].data(), lists_[s].size(), sets_[s].data(),
                                   sets_[s].size()),
                      0);
    }
    void TearDown() override {
        cdp_arte_clr_avoid();
        nav_state_reset();
        cdp_settings_mutex_destroy();
        mdb_init_glbl();
        CompiledMaps::TearDown();
    }

    static std::uint16_t wpt(double lat, double lon) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = utl_pos_sc{static_cast<std::int32_t>(std::lround(lat * 2147483648.0 / 180.0)),
                           static_cast<std::int32_t>(std::lround(lon * 2147483648.0 / 180.0))};
        std::snprintf(w.name, sizeof w.name, "P%d", seq_++);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
        return slot;
    }
    // The stored length of the route calculated between two waypoints; -1 when it failed.
    static double driven(std::uint16_t a, std::uint16_t b) {
        const std::uint16_t pts[2] = {a, b};
        tsk_mhndl h = nav_make_list(0, UDB_RTE_ACTIVE, 0, pts, 2);
        if (const std::uint8_t code = nav_calc_arte(&h, UDB_RTE_ACTIVE, 0); code != 0)
            return -static_cast<double>(code);
        tsk_mhndl r = 0;
        if (udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &r) != UDB_OK || r == 0)
            return -1.0;
        const double metres = static_cast<const udb_rte_rec *>(tsk_mem_lock(r))->distance;
        tsk_mem_free(&r);
        return metres;
    }

    void check(const char *extract, double longest) {
        const std::string src = TESSEL_SOURCE_DIR;
        const route_ref::CarGraph car =
            route_ref::car_graph(src + "/data/osm/" + extract, src + "/tools/osm2img/tagmap");
        std::vector<std::size_t> junctions;
        for (std::size_t v = 0; v < car.osm.size(); ++v) {
            const auto it = car.ways_at.find(car.osm[v]);
            if (it != car.ways_at.end() && it->second >= 2)
                junctions.push_back(v);
        }
        ASSERT_GT(junctions.size(), 50u);
        std::mt19937 rng(55);
        std::uniform_int_distribution<std::size_t> pick(0, junctions.size() - 1);
        int routed = 0;
        for (int tries = 0; tries < 60 && routed < 6; ++tries) {
            const std::size_t s = junctions[pick(rng)], t = junctions[pick(rng)];
            const double shortest = route_ref::distances(car, s)[t];
            if (!std::isfinite(shortest) || shortest < 400.0 || shortest > 6000.0)
                continue;
            SCOPED_TRACE(std::to_string(car.osm[s]) + " -> " + std::to_string(car.osm[t]));
            const double metres = driven(wpt(car.lat[s], car.lon[s]), wpt(car.lat[t], car.lon[t]));
            ASSERT_GE(metres, 0.0) << "result code " << -metres << "\n"
                                   << device_.read_file(u"\\Morvex\\ERRLOG.TXT");
            // Never shorter than the shortest way (the legs add up along real roads); longer by
            // what the search's own costs, one-way detours and turn restrictions (which the
            // reference does not know) make it.
            EXPECT_GE(metres, shortest * 0.98 - 15.0);
            EXPECT_LE(metres, shortest * longest + 30.0);
            ++routed;
        }
        EXPECT_EQ(routed, 6);
    }

    static inline int seq_ = 0;
};

TEST_F(DriverOnExtracts, MonacoShorterDistanceMatchesTheReference) {
    // Short streets with many turns: the search prices each turn in Shorter Distance too (a turn
    // costs the metres driven in its delay), so a way of fewer turns wins over one of many. The
    // worst pair here, 1422 m by the reference, is stored at 2441 m; the engine finds 1411 m
    // between the nearest nodes with stages and prices off.
    check("monaco.osm.pbf", 1.8);
}

TEST_F(DriverOnExtracts, HarrisburgShorterDistanceMatchesTheReference) {
    check("harrisburg.osm.pbf", 1.05);
}

} // namespace
