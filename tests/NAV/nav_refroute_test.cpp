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
#include "support/osmref/osmref.h"
#include "support/refroute/refroute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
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

// Monaco's roundabouts as the extract draws them ("junction=roundabout" ways, in their driving
// order): a route that enters one at a node and leaves it at another takes the exit numbered one
// more than the nodes between them where a car can leave it. The calculated route keeps that
// number in the maneuver byte of its roundabout point, for the voice and the turn texts.
TEST_F(DriverOnExtracts, MonacoRoundaboutPointsKeepTheExitNumber) {
    const std::string src = TESSEL_SOURCE_DIR;
    const std::string pbf = src + "/data/osm/monaco.osm.pbf";
    const std::string tags = src + "/tools/osm2img/tagmap";
    const route_ref::CarGraph car = route_ref::car_graph(pbf, tags);
    const tessel::test::osmref::Extract ex = tessel::test::osmref::read(pbf, tags);
    // The next node round the roundabout from each of its nodes.
    std::map<std::int64_t, std::int64_t> next;
    for (const auto &r : ex.roads) {
        if (!r.roundabout)
            continue;
        std::vector<std::int64_t> n = r.nodes;
        if (r.oneway < 0)
            std::reverse(n.begin(), n.end());
        for (std::size_t i = 0; i + 1 < n.size(); ++i)
            next[n[i]] = n[i + 1];
    }
    ASSERT_FALSE(next.empty());
    const auto vertex_of = [&](std::int64_t node) {
        const auto it = car.vertex.find(node);
        return it == car.vertex.end() ? car.osm.size() : it->second;
    };
    // Where a car leaves the roundabout at a node (a road off it), and where it comes in.
    const auto off_ring = [&](std::int64_t node, bool in) {
        std::vector<std::size_t> out;
        const std::size_t v = vertex_of(node);
        if (v == car.osm.size())
            return out;
        if (!in) {
            for (auto [e, end] = boost::out_edges(v, car.graph); e != end; ++e) {
                const std::size_t w = boost::target(*e, car.graph);
                if (!next.contains(car.osm[w]))
                    out.push_back(w);
            }
        } else {
            for (std::size_t u = 0; u < car.osm.size(); ++u)
                if (!next.contains(car.osm[u]) && boost::edge(u, v, car.graph).second)
                    out.push_back(u);
        }
        return out;
    };
    const auto close_to = [&](const utl_pos_sc &p, std::size_t v) {
        constexpr double kDeg = 180.0 / 2147483648.0;
        return std::hypot((p.lat * kDeg - car.lat[v]) * 111000.0,
                          (p.lon * kDeg - car.lon[v]) * 111000.0 * std::cos(car.lat[v] / 57.3)) <
               3.0;
    };
    int checked = 0, tries = 0;
    for (const auto &[entry, after] : next) {
        const std::vector<std::size_t> from = off_ring(entry, true);
        if (from.empty() || after == entry)
            continue;
        if (checked >= 8 || tries >= 60)
            break;
        // Round the ring from the entry: each node with a road off it is an exit.
        int passed = 0;
        std::int64_t at = next.at(entry);
        for (int step = 0; step < 40 && at != entry && next.contains(at) && checked < 8; ++step) {
            const std::vector<std::size_t> to = off_ring(at, false);
            if (!to.empty()) {
                if (passed >= 1 && tries < 60) {
                    ++tries;
                    const std::uint16_t a = wpt(car.lat[from[0]], car.lon[from[0]]);
                    const std::uint16_t b = wpt(car.lat[to[0]], car.lon[to[0]]);
                    if (driven(a, b) > 0) {
                        // The route's roundabout points, and whether it came in and went out
                        // where the drive was chosen.
                        std::uint16_t count = 0;
                        ASSERT_EQ(udb_rte_get(87, UDB_RTE_ACTIVE, &count), UDB_OK);
                        bool by_entry = false, by_exit = false;
                        std::vector<int> exits;
                        for (std::uint16_t i = 0; i < count; ++i) {
                            std::uint16_t io[2] = {i, 0xFFFF};
                            utl_pos_sc pos{};
                            mdb_obj_key key{};
                            if (udb_rte_get(86, UDB_RTE_ACTIVE, io) != UDB_OK ||
                                dbm_wpt_get(11, io[1], &pos) != 1)
                                continue;
                            by_entry = by_entry || close_to(pos, vertex_of(entry));
                            by_exit = by_exit || close_to(pos, vertex_of(at));
                            if (dbm_wpt_get_kind(io[1]) != 10 || dbm_wpt_get(7, io[1], &key) != 1)
                                continue;
                            const int type = key.data[0] & 0x1F, bits = key.data[0] >> 6;
                            if (type == 15 || type == 16)
                                exits.push_back(bits + 1);
                            else if (type == 18 || type == 19)
                                exits.push_back(bits + 5);
                        }
                        if (by_entry && by_exit && exits.size() == 1) {
                            SCOPED_TRACE("from node " + std::to_string(entry) + " to node " +
                                         std::to_string(at));
                            EXPECT_EQ(exits[0], passed + 1);
                            ++checked;
                        }
                    }
                }
                ++passed;
            }
            at = next.at(at);
        }
    }
    // Drives past at least one exit, through more than one roundabout.
    EXPECT_GE(checked, 3);
}

// Harrisburg's ramps ("*_link" ways, line types 8 and 9 of the tag table): a route that starts on
// one marks the legs that run along ramps, so that guidance holds its "continue" prompt there;
// every leg so marked leaves its point along a ramp of the extract.
TEST_F(DriverOnExtracts, HarrisburgRampLegsAreMarked) {
    const std::string src = TESSEL_SOURCE_DIR;
    const std::string pbf = src + "/data/osm/harrisburg.osm.pbf";
    const std::string tags = src + "/tools/osm2img/tagmap";
    const tessel::test::osmref::Extract ex = tessel::test::osmref::read(pbf, tags);
    std::vector<const tessel::test::osmref::Road *> ramps;
    for (const auto &r : ex.roads)
        if ((r.type == 8 || r.type == 9) && r.pts.size() >= 3)
            ramps.push_back(&r);
    ASSERT_GT(ramps.size(), 5u);
    // Metres from a point to the nearest ramp (flat at the point's latitude).
    const auto to_ramp = [&](double lat, double lon) {
        const double ky = 111320.0, kx = 111320.0 * std::cos(lat * 3.14159265358979 / 180.0);
        double best = 1e9;
        for (const auto *r : ramps)
            for (std::size_t i = 0; i + 1 < r->pts.size(); ++i) {
                const double ax = (r->pts[i].lon - lon) * kx, ay = (r->pts[i].lat - lat) * ky;
                const double bx = (r->pts[i + 1].lon - lon) * kx,
                             by = (r->pts[i + 1].lat - lat) * ky;
                const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
                const double t = len > 0 ? std::clamp(-(ax * dx + ay * dy) / len, 0.0, 1.0) : 0.0;
                best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
            }
        return best;
    };
    std::mt19937 rng(7);
    int routes = 0, marked = 0;
    for (int tries = 0; tries < 30 && routes < 5; ++tries) {
        const auto *ramp = ramps[rng() % ramps.size()];
        const auto &from = ramp->pts[ramp->pts.size() / 2];
        // A place about two kilometres away along a diagonal.
        const std::uint16_t a = wpt(from.lat, from.lon);
        const std::uint16_t b =
            wpt(from.lat + (rng() % 2 ? 0.013 : -0.013), from.lon + (rng() % 2 ? 0.018 : -0.018));
        if (driven(a, b) <= 0)
            continue;
        ++routes;
        tsk_mhndl h = 0;
        std::uint16_t count = 0;
        ASSERT_EQ(udb_rte_get(87, UDB_RTE_ACTIVE, &count), UDB_OK);
        ASSERT_TRUE(nav_road_load_private(UDB_RTE_ACTIVE, &h));
        const auto *list = static_cast<const nav_mnvr_type *>(tsk_mem_lock(h));
        for (std::uint16_t e = 1; e < count; ++e) {
            if (!(list[e].flags & NAV_MNVR_RAMP))
                continue;
            ++marked;
            const double lat = list[e - 1].lat * 180.0 / 3.14159265358979;
            const double lon = list[e - 1].lon * 180.0 / 3.14159265358979;
            EXPECT_LT(to_ramp(lat, lon), 10.0) << "entry " << e << " at " << lat << "," << lon;
        }
        tsk_mem_free(&h);
    }
    EXPECT_GE(routes, 3);
    EXPECT_GE(marked, routes);
}

} // namespace
