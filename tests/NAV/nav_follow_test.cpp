// Road following and guidance on a drawn map, fix by fix on the virtual clock: a route calculated
// by the real engine is driven from its start to the destination, the events of route start,
// prepare, announce and arrival come in order; driving beside the route on a parallel street
// raises off route by the product's off-route distance; a held U-turn asks for a new route; a
// later leg of the route is rejoined without a calculation; standing at the destination ends
// following after five minutes.
//
//      a-------b-------c         Main St: a b c     West Rd: a d    East Rd: c f
//      |               |         South St: d e f
//      |               |
//      d-------e-------f
//
//      g-------h                 Island Rd: g h (joins nothing)

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav_int.h"
#include "NAV/nav_stub.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"

#include "ce/clock.h"
#include "support/navigation/start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace scene = tessel::scene;

constexpr double kFollowPi = 3.14159265358979323846;

// What the matcher stand-in answers: the receiver's fix, on a road or not.
struct Match {
    std::uint8_t status = 1;
    utl_pos_sc road{};
    std::int32_t heading = 0;
    std::uint32_t map = 0, ref = 0xFFFFFFFF;
    utl_pos_sc fix{};
};
Match g_match;
std::vector<vpm_evt_code> g_events;

const nav_stub_hooks kMatcher = {
    [](mmp_pos_rec *out, bool) -> std::uint8_t {
        *out = mmp_pos_rec{};
        out->fix_valid = 1;
        out->fix = out->display = g_match.fix;
        out->fix_heading = g_match.heading;
        out->road = g_match.status >= 2 ? g_match.road : g_match.fix;
        out->road_heading = g_match.heading;
        out->on_road = g_match.status >= 2 ? 1 : 0;
        out->matched = 1;
        return g_match.status;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](std::uint32_t *map, std::uint32_t *road) -> std::uint8_t {
        *map = g_match.map;
        *road = g_match.ref;
        return g_match.status;
    },
    [] { return true; },
    nullptr,
};

class RoadFollow : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        tessel::test::start_route_modules();
        nav_guid_load();
        nav_cb().cancel = 0;
        g_events.clear();
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.alert = [](std::uint8_t) {};
        hub_.alert_clear = [](std::uint8_t) {};
        hub_.map_event = [](std::uint8_t, const void *) {};
        hub_.map_set = [](std::uint8_t, void *) {};
        hub_.say = [](std::uint8_t) {};
        hub_.signal = [](vpm_task, tsk_evnt_bits) {};
        vpm_hub_set(&hub_);
        vpm_set_event_watch([](vpm_evt_code c) {
            if (c >= 141 && c <= 185)
                g_events.push_back(c);
        });
        rx_.emplace();
        fix_ = tessel::test::ReceiverFix{};
        fix_.fix_type = 3;
        fix_.speed_valid = fix_.track_valid = fix_.pos_valid = true;
        fix_.epe = 4.0f;
        rx_->set(fix_);
        g_match = Match{};
        nav_stub_set(&kMatcher);
    }
    void TearDown() override {
        nav_stub_set(nullptr);
        rx_.reset();
        vpm_set_event_watch(nullptr);
        vpm_hub_set(nullptr);
        cdp_arte_clr_avoid();
        nav_state_reset();
        cdp_settings_mutex_destroy();
        mdb_init_glbl();
        FilTest::TearDown();
    }

    void load_map(std::uint16_t prod_kind) {
        scene::SceneMap built = map_.build();
        built.listed.flags |= 1u << 14; // routable
        built.listed.prod_kind = prod_kind;
        scene::load(device_, {}, {built}, &loaded_);
    }

    std::uint16_t at(char node) {
        const auto p = map_.node(node);
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = utl_pos_sc{p.lat, p.lon};
        std::snprintf(w.name, sizeof w.name, "%c%d", node - 32, seq_++);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
        return slot;
    }

    // Calculates the route through the nodes and follows it from the first node.
    void follow(const std::vector<char> &nodes) {
        std::vector<std::uint16_t> pts;
        for (const char c : nodes)
            pts.push_back(at(c));
        tsk_mhndl h = 0;
        tsk_mem_alloc(static_cast<std::uint32_t>(6 + 2 * pts.size()), TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = 0;
        b[1] = UDB_RTE_ACTIVE;
        utl_le_put16(b + 2, 0);
        utl_le_put16(b + 4, static_cast<std::uint16_t>(pts.size()));
        std::memcpy(b + 6, pts.data(), 2 * pts.size());
        ASSERT_EQ(nav_calc_arte(&h, UDB_RTE_ACTIVE, 1), 0);
        const auto p = map_.node(nodes.front());
        place(utl_pos_sc{p.lat, p.lon}, 0, 0.0f, true);
        nav_road_load(UDB_RTE_ACTIVE);
        nav_apply_request();
        ASSERT_EQ(nav_g().road.mode, 4);
        path_ = route_path();
    }

    // The legs of the followed list as a polyline: the start, then every entry that ends a leg.
    std::vector<utl_pos_sc> route_path() const {
        std::vector<utl_pos_sc> out;
        const nav_block &g = nav_g();
        for (std::uint16_t i = 0; i < g.road.count; ++i) {
            if (i > 0 && g.ctx.list[i].leg_len <= 0.0f)
                continue;
            const utl_pos_radf r{g.ctx.list[i].lat, g.ctx.list[i].lon};
            utl_pos_sc s{};
            utl_cnvt_run(UTL_CNVT_POS_F, &s, &r, UTL_TO_INTERNAL);
            if (out.empty() || out.back().lat != s.lat || out.back().lon != s.lon)
                out.push_back(s);
        }
        return out;
    }

    // The entries of the followed list shown as maneuvers.
    static std::vector<std::uint16_t> shown_entries() {
        const nav_block &g = nav_g();
        std::vector<std::uint16_t> out;
        for (std::uint16_t i = 0; i < g.road.count; ++i)
            if (g.ctx.list[i].flags & NAV_MNVR_SHOWN)
                out.push_back(i);
        return out;
    }

    // Puts the receiver (and the matcher's answer) at p, moving along heading h.
    void place(utl_pos_sc p, std::int32_t h, float speed, bool on_road,
               utl_pos_sc road = utl_pos_sc{}, std::uint32_t map = 0,
               std::uint32_t ref = 0xFFFFFFFF) {
        utl_pos_rad r{};
        utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
        fix_.pos = r;
        fix_.track = static_cast<float>(static_cast<double>(h) * kFollowPi / 2147483648.0);
        fix_.speed = speed;
        rx_->set(fix_);
        g_match.fix = p;
        g_match.heading = h;
        g_match.status = on_road ? 2 : 1;
        g_match.road = on_road ? road : p;
        g_match.map = map;
        g_match.ref = ref;
    }

    // One fix a second as NAV main handles it.
    void step() {
        ce::clock::advance(1000);
        nav_take_fix();
        if (nav_g().follow.pending)
            nav_apply_request();
        nav_fix_work();
    }

    // The road of the leg of the followed list that holds p: map key and reference.
    static void road_at(const utl_pos_sc &p, std::uint32_t *map, std::uint32_t *ref) {
        const nav_block &g = nav_g();
        *map = 0;
        *ref = 0xFFFFFFFF;
        float best = 1e9f;
        for (std::uint16_t i = 1; i < g.road.count; ++i) {
            const nav_mnvr_type &e = g.ctx.list[i];
            if (e.road == 0xFFFFFFFF || e.leg_len < 1.0f)
                continue;
            float cross = 0, along = 0, len = 0;
            std::int32_t hd = 0;
            if (nav_road_measure(static_cast<std::uint16_t>(i - 1), i, e.map_key, e.road, &p,
                                 &cross, &along, &len, &hd) &&
                cross < best) {
                best = cross;
                *map = e.map_key;
                *ref = e.road;
            }
        }
    }

    // Drives along the route's polyline at speed, metres per fix, matched to its roads, calling
    // each(fix number) after every fix; backwards when reverse.
    void drive(float speed, const std::function<bool(int)> &each = nullptr, double from_m = 0.0,
               double to_m = 1e9) {
        double walked = 0.0;
        int n = 0;
        for (std::size_t k = 1; k < path_.size(); ++k) {
            const utl_pos_sc a = path_[k - 1], b = path_[k];
            float len = 0.0f;
            nav_geo_dist(&a, &b, &len, nullptr);
            const std::int32_t h = static_cast<std::int32_t>(utl_sc_course(&a, &b));
            for (double s = 0.0; s < len; s += speed) {
                const double at = walked + s;
                if (at < from_m)
                    continue;
                if (at > to_m)
                    return;
                const double f = s / len;
                const utl_pos_sc p{static_cast<std::int32_t>(a.lat + (b.lat - a.lat) * f),
                                   static_cast<std::int32_t>(a.lon + (b.lon - a.lon) * f)};
                std::uint32_t map = 0, ref = 0;
                road_at(p, &map, &ref);
                place(p, h, speed, true, p, map, ref);
                step();
                if (each && !each(n++))
                    return;
            }
            walked += len;
        }
    }

    scene::AsciiMap map_ = scene::block_and_island();
    scene::Loaded loaded_;
    vpm_hub_callees hub_{};
    std::optional<tessel::test::FixStandin> rx_;
    tessel::test::ReceiverFix fix_;
    std::vector<utl_pos_sc> path_;
    static inline int seq_ = 0;
};

std::vector<vpm_evt_code> guidance_only(const std::vector<vpm_evt_code> &all) {
    std::vector<vpm_evt_code> out;
    for (const vpm_evt_code c : all)
        if (c != 141 && c != 146 && (out.empty() || out.back() != c))
            out.push_back(c);
    return out;
}

// Driving the route from a over c to f: the route start, the prepare and the announcement of
// the turn at c, and the arrival come in that order, each once; the target steps along; nothing
// is off route.
TEST_F(RoadFollow, ADriveAlongTheRouteAnnouncesStartPrepareTurnAndArrival) {
    map_.cell = 64; // Main St 2.4 km, East Rd 460 m
    load_map(0x11);
    follow({'a', 'f'});
    const std::uint16_t first_target = nav_g().road.cur;
    bool arrived = false;
    drive(12.0f, [&](int) {
        EXPECT_FALSE(nav_g().fol.alarm);
        arrived = arrived || nav_g().arrived;
        return true;
    });
    EXPECT_TRUE(arrived);
    EXPECT_GT(nav_g().road.cur, first_target);
    const std::vector<vpm_evt_code> seen = guidance_only(g_events);
    // The start, "continue" once the start is 10 s old on the long first leg, the prepare and the
    // announcement of the turn at c, "continue" on the leg after it, and the arrival.
    const std::vector<vpm_evt_code> want = {150, 151, 148, 143, 151, 145};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{147}), 0);
}

// The simulator along the route a-c-f: east along Main St towards the point a second ahead on
// the road; within a second of c it slows to reach c with the next fix and holds the turn, which
// it then takes south onto East Rd; standing, it faces along the road arriving at its target.
TEST_F(RoadFollow, TheSimulatorSteersAlongTheRoadAndTurnsAtTheEndOfIt) {
    map_.cell = 16;
    load_map(0x11);
    follow({'a', 'f'});
    nav_block &g = nav_g();
    std::uint16_t turn_at = NAV_NONE; // c, the target once driving
    bool along = false, turned = false;
    drive(9.0f, [&](int n) {
        if (n == 0)
            turn_at = g.road.cur;
        if (g.road.cur != turn_at)
            return false;
        g.steer.turn_pending = 0;
        nav_road_sim_steer();
        EXPECT_EQ(g.steer.valid, 1);
        if (!g.steer.turn_pending) {
            EXPECT_NEAR(g.steer.heading, kFollowPi / 2, 0.1) << "east along Main St";
            along = true;
            return true;
        }
        EXPECT_EQ(g.steer.pending_entry, turn_at);
        EXPECT_NEAR(g.steer.heading, kFollowPi / 2, 0.1) << "on to c first";
        nav_road_sim_steer(); // the next fix, at c
        EXPECT_NEAR(std::fabs(g.steer.heading), kFollowPi, 0.1) << "south onto East Rd";
        EXPECT_EQ(g.steer.pending_entry, NAV_NONE);
        EXPECT_EQ(g.steer.turn_pending, 1) << "held until the next leg is entered";
        turned = true;
        return false;
    });
    EXPECT_TRUE(along);
    EXPECT_TRUE(turned);
    fix_.speed = 0.0f;
    rx_->set(fix_);
    nav_road_sim_steer();
    EXPECT_EQ(g.steer.valid, 0);
    EXPECT_NEAR(g.steer.heading, kFollowPi / 2, 0.1) << "standing along Main St";
}

// Beside the route on the parallel street: with product code 0x11 the route's off-route distance
// is 100 m and the street 115 m away is off route; with another code (200 m) it is not.
TEST_F(RoadFollow, AParallelStreetIsOffRouteByTheProductsDistance) {
    for (const std::uint16_t code : {std::uint16_t{0x11}, std::uint16_t{0x06}}) {
        SCOPED_TRACE(code);
        load_map(code);
        follow({'a', 'b', 'c'});
        g_events.clear();
        // South St, from d towards f, matched to it.
        const auto d = map_.node('d'), f = map_.node('f');
        const utl_pos_sc pd{d.lat, d.lon}, pf{f.lat, f.lon};
        const std::int32_t h = static_cast<std::int32_t>(utl_sc_course(&pd, &pf));
        for (int i = 1; i <= 15; ++i) {
            const double t = i / 20.0;
            const utl_pos_sc p{static_cast<std::int32_t>(pd.lat + (pf.lat - pd.lat) * t),
                               static_cast<std::int32_t>(pd.lon + (pf.lon - pd.lon) * t)};
            place(p, h, 12.0f, true, p, nav_g().fol.cur_map, 0x3FFFFF);
            step();
        }
        const bool off = std::count(g_events.begin(), g_events.end(), vpm_evt_code{147}) > 0;
        EXPECT_EQ(off, code == 0x11);
        EXPECT_EQ(nav_g().fol.off_dist, code == 0x11 ? 100.0f : 200.0f);
        TearDown();
        SetUp();
    }
}

// A vehicle that stops on the route never goes off route, however long it stands.
TEST_F(RoadFollow, StandingOnTheRouteIsNeverOffRoute) {
    load_map(0x11);
    follow({'a', 'b', 'c'});
    drive(10.0f, nullptr, 0.0, 60.0);
    const utl_pos_sc here = g_match.road;
    for (int i = 0; i < 30; ++i) {
        place(here, g_match.heading, 0.0f, false);
        step();
    }
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{147}), 0);
}

// Driving against the route on its own road above 10 m/s: after more than ten fixes a new route
// is asked for through the remaining vias (event 149).
TEST_F(RoadFollow, AHeldUTurnAsksForANewRoute) {
    map_.cell = 64;
    load_map(0x11);
    follow({'a', 'c'});
    std::vector<utl_pos_sc> fwd;
    drive(
        11.0f,
        [&](int) {
            fwd.push_back(g_match.road);
            return true;
        },
        0.0, 600.0);
    ASSERT_GT(fwd.size(), 40u);
    ASSERT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{149}), 0);
    int fixes = 0;
    for (std::size_t i = fwd.size() - 1; i > 0 && fixes < 20; --i) {
        std::uint32_t map = 0, ref = 0;
        road_at(fwd[i], &map, &ref);
        place(fwd[i], static_cast<std::int32_t>(utl_sc_course(&fwd[i], &fwd[i - 1])), 11.0f, true,
              fwd[i], map, ref);
        step();
        ++fixes;
        if (std::count(g_events.begin(), g_events.end(), vpm_evt_code{149}) > 0)
            break;
    }
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{149}), 1);
    EXPECT_EQ(fixes, 11); // the eleventh fix against the route
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{147}), 0);
}

// A route calculated from the vehicle on Main St, but by the time guidance starts on it the
// vehicle is matched to South St beside it: the route is calculated again from there, once
// (event 149 and a new calculation through the remaining vias). A route from a waypoint is not.
TEST_F(RoadFollow, ARouteFromTheVehicleThatSetUpFindsOffItIsCalculatedAgain) {
    load_map(0x11);
    follow({'a', 'c'});
    const auto node = [&](char n) {
        const auto p = map_.node(n);
        return utl_pos_sc{p.lat, p.lon};
    };
    const utl_pos_sc a = node('a'), c = node('c'), d = node('d'), e = node('e');
    std::uint32_t main_map = 0, main_ref = 0;
    road_at(a, &main_map, &main_ref);
    for (const bool from_vehicle : {true, false}) {
        SCOPED_TRACE(from_vehicle);
        place(a, static_cast<std::int32_t>(utl_sc_course(&a, &c)), 0.0f, true, a, main_map,
              main_ref);
        const std::uint16_t pts[2] = {from_vehicle ? std::uint16_t{0xFFFF} : at('a'), at('c')};
        tsk_mhndl h = 0;
        tsk_mem_alloc(10, TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = 0;
        b[1] = UDB_RTE_ACTIVE;
        utl_le_put16(b + 2, 0);
        utl_le_put16(b + 4, 2);
        std::memcpy(b + 6, pts, sizeof pts);
        ASSERT_EQ(nav_calc_arte(&h, UDB_RTE_ACTIVE, 1), 0);
        // On South St, a third of the way from d to e.
        const utl_pos_sc p{d.lat + (e.lat - d.lat) / 3, d.lon + (e.lon - d.lon) / 3};
        place(p, static_cast<std::int32_t>(utl_sc_course(&d, &e)), 0.0f, true, p, main_map,
              0x3FFFFF);
        g_events.clear();
        nav_road_load(UDB_RTE_ACTIVE);
        step();
        EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{149}),
                  from_vehicle ? 1 : 0);
    }
}

// Standing still at the destination after arrival: following ends after five minutes; moving
// off before restarts the five minutes.
TEST_F(RoadFollow, FiveMinutesStandingAtTheDestinationEndFollowing) {
    load_map(0x11);
    follow({'a', 'b', 'c'});
    drive(12.0f);
    ASSERT_TRUE(nav_g().arrived);
    ASSERT_EQ(nav_g().resume.kind, 0);
    const utl_pos_sc here = g_match.road;
    const auto stand = [&](int secs, float speed) {
        for (int i = 0; i < secs && nav_g().follow.kind != 0; ++i) {
            place(here, g_match.heading, speed, true, here, g_match.map, g_match.ref);
            step();
        }
    };
    stand(200, 0.0f);
    stand(1, 2.0f); // moved off: the five minutes start again
    stand(200, 0.0f);
    EXPECT_NE(nav_g().follow.kind, 0);
    stand(110, 0.0f);
    EXPECT_EQ(nav_g().follow.kind, 0);
}

// Following a saved route of waypoints a, c, f leg by leg: past the via at c, once the car is
// more than 50 m down the new leg heading for f, "continue" is said once; driving away from f
// after passing c says nothing.
TEST_F(RoadFollow, DirectNavigationSaysContinueAfterAVia) {
    map_.cell = 64;
    auto rec = std::make_unique<udb_rte_rec>();
    std::snprintf(rec->name, sizeof rec->name, "Corner");
    rec->track = 255;
    rec->count = 3;
    rec->vias[0] = at('a');
    rec->vias[1] = at('c');
    rec->vias[2] = at('f');
    std::uint8_t route = 255;
    ASSERT_EQ(udb_rte_save(62, rec.get(), &route), UDB_OK);
    const auto node = [&](char n) {
        const auto p = map_.node(n);
        return utl_pos_sc{p.lat, p.lon};
    };
    // Drives from a to b in steps of 12 m a second, heading the other way when away.
    const auto walk = [&](utl_pos_sc a, utl_pos_sc b, bool away) {
        float len = 0.0f;
        nav_geo_dist(&a, &b, &len, nullptr);
        auto h = static_cast<std::int32_t>(utl_sc_course(&a, &b));
        if (away)
            h = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) + 0x80000000u);
        for (float s = 0.0f; s <= len; s += 12.0f) {
            const double f = s / len;
            const utl_pos_sc p{static_cast<std::int32_t>(a.lat + (b.lat - a.lat) * f),
                               static_cast<std::int32_t>(a.lon + (b.lon - a.lon) * f)};
            place(p, h, 12.0f, false);
            step();
        }
    };
    utl_pos_sc past_c{};
    const utl_pos_sc c = node('c');
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away);
        place(node('a'), 0, 0.0f, false);
        nav_go_saved_rte(route);
        step();
        ASSERT_EQ(nav_g().road.mode, 3);
        walk(node('a'), c, false);
        nav_geo_offset(&c, 15.0f, static_cast<float>(kFollowPi), &past_c); // just round the corner
        place(past_c, 0, 12.0f, false);
        step();
        ASSERT_EQ(nav_g().road.cur, 2) << "the target steps on to f";
        g_events.clear();
        // Down the leg towards f (or backing along it with the car turned away from f).
        utl_pos_sc mid{};
        nav_geo_offset(&c, 200.0f, static_cast<float>(kFollowPi), &mid);
        walk(past_c, mid, away);
        EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{151}), away ? 0 : 1);
    }
}

// Automatic alert times: 49 s at 20 m/s on a road route; the prompt distances by class and kind.
TEST(Guidance, AutomaticTimesAndPromptDistances) {
    nav_state_reset();
    nav_block &g = nav_g();
    g.guid.dest_mode = g.guid.turn_mode = 3;
    g.road.mode = 4;
    struct Case {
        float v;
        std::uint32_t road, direct;
    };
    for (const Case c :
         {Case{20.0f, 49, 29}, Case{10.0f, 30, 15}, Case{30.0f, 90, 60}, Case{-1.0f, 30, 15}}) {
        SCOPED_TRACE(c.v);
        g.road.mode = 4;
        nav_guid_auto_times(c.v);
        EXPECT_EQ(g.guid.turn_time, c.road);
        EXPECT_EQ(g.guid.dest_time, c.road);
        g.road.mode = 1;
        nav_guid_auto_times(c.v);
        EXPECT_EQ(g.guid.turn_time, c.direct);
    }
    struct Prompt {
        std::uint8_t s, c;
        float d;
    };
    for (const Prompt p :
         {Prompt{0, 0, 120}, Prompt{2, 1, 150}, Prompt{3, 1, 150}, Prompt{3, 2, 180},
          Prompt{4, 2, 180}, Prompt{4, 3, 450}, Prompt{5, 3, 450}, Prompt{5, 4, 550},
          Prompt{7, 0, 550}, Prompt{8, 0, 120}}) {
        EXPECT_EQ(nav_guid_prompt_dist(p.s, p.c, false), p.d) << int(p.s) << " " << int(p.c);
        EXPECT_EQ(nav_guid_prompt_dist(p.s, p.c, true), p.d * 1.5f);
    }
    nav_state_reset();
}

} // namespace

namespace {

struct Req {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::uint16_t out_size;
};

// Runs requests in one walk; each answer's status and output bytes.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
walk(std::uint8_t route, const std::vector<Req> &reqs, std::uint16_t tries = 1) {
    std::vector<std::uint32_t> status(reqs.size(), 9);
    std::vector<std::vector<std::uint8_t>> out(reqs.size());
    std::vector<nav_rintf_req> r(reqs.size());
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        out[i].assign(std::max<std::size_t>(reqs[i].out_size, 20), 0xEE);
        r[i] = nav_rintf_req{reqs[i].code, &status[i], reqs[i].in.data(), out[i].data(),
                             reqs[i].out_size};
    }
    nav_rintf_hdl h = nullptr;
    nav_rintf_begin(&h, route);
    nav_rintf_walk(h, tries, static_cast<std::uint16_t>(r.size()), r.data());
    nav_rintf_end(&h);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> res;
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        out[i].resize(reqs[i].out_size);
        res.emplace_back(status[i], out[i]);
    }
    return res;
}

std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> v) {
    std::vector<std::uint8_t> b;
    for (const std::uint16_t x : v) {
        b.push_back(static_cast<std::uint8_t>(x));
        b.push_back(static_cast<std::uint8_t>(x >> 8));
    }
    return b;
}

std::uint16_t u16_at(const std::vector<std::uint8_t> &b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}

} // namespace

// Route walks of the live route: the maneuver count, ordinals to entries and waypoints, the next
// maneuver, the group drawn with an entry, leg sums; an unknown code stays unanswered; a wrong
// output size still answers.
TEST_F(RoadFollow, WalksOfTheLiveRoute) {
    load_map(0x11);
    follow({'a', 'f'});
    const nav_block &g = nav_g();
    // Shown entries of the list: 1 (the start), 3 (the turn at c) and the destination.
    const std::vector<std::uint16_t> shown = shown_entries();
    ASSERT_EQ(shown.size(), 3u);
    const std::uint16_t last = static_cast<std::uint16_t>(g.road.count - 1);
    const auto r = walk(UDB_RTE_NONE, {{7, {}, 2},
                                       {2, {0, 0, 0, 0, 1, 0}, 2},
                                       {3, {0, 0, 0, 0, 2, 0}, 2},
                                       {9, u16s({0, g.ctx.list[last].wpt}), 2},
                                       {5, u16s({shown[0]}), 4},
                                       {5, u16s({last}), 4},
                                       {0, u16s({0, 1}), 8},
                                       {4, u16s({0}), 6},
                                       {12, u16s({0}), 2},
                                       {7, {}, 4}});
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(u16_at(r[0].second, 0), 3);
    EXPECT_EQ(u16_at(r[1].second, 0), shown[1]);
    EXPECT_EQ(u16_at(r[2].second, 0), g.ctx.list[last].wpt);
    EXPECT_EQ(u16_at(r[3].second, 0), last);
    EXPECT_EQ(r[4].first, 0u);
    EXPECT_EQ(u16_at(r[4].second, 0), 2); // one shown entry at or before, plus one
    EXPECT_EQ(u16_at(r[4].second, 2), shown[1]);
    EXPECT_EQ(r[5].first, 1u);
    EXPECT_EQ(u16_at(r[5].second, 2), NAV_NONE);
    float metres = 0;
    std::memcpy(&metres, r[6].second.data(), 4);
    float want = 0;
    for (std::uint16_t k = 1; k <= shown[1]; ++k)
        want += g.ctx.list[k].leg_len;
    EXPECT_FLOAT_EQ(metres, want);
    EXPECT_EQ(r[7].first, 0u);
    EXPECT_EQ(r[7].second[0], 0); // not grouped
    EXPECT_EQ(r[8].first, 1u);    // unknown code
    EXPECT_EQ(r[8].second, std::vector<std::uint8_t>(2, 0xEE));
    EXPECT_EQ(r[9].first, 0u);
    EXPECT_EQ(u16_at(r[9].second, 0), 3);
}

// The turn data of several live entries at once, from one reading of the route record, are those
// each entry gets alone; an entry beyond the list answers false and the others are still filled.
TEST_F(RoadFollow, TurnDataOfSeveralLiveEntriesAreThoseOfEachAlone) {
    load_map(0x11);
    follow({'a', 'f'});
    nav_block &g = nav_g();
    ASSERT_GE(g.road.count, 4);
    const auto forget = [&g] {
        for (std::uint16_t m = 0; m < g.road.count; ++m)
            g.ctx.list[m].flags &= static_cast<std::uint8_t>(~NAV_MNVR_TURNS);
    };
    forget();
    std::vector<nav_mnvr_type> alone;
    for (std::uint16_t m = 0; m < g.road.count; ++m) {
        EXPECT_TRUE(nav_road_turn_data_live(m)) << m;
        alone.push_back(g.ctx.list[m]);
    }
    forget();
    std::vector<std::uint16_t> ms{NAV_NONE};
    for (std::uint16_t m = g.road.count; m-- > 0;)
        ms.push_back(m);
    ms.push_back(1); // again, once it has them
    EXPECT_FALSE(nav_road_turn_data_live_n(ms.data(), static_cast<unsigned>(ms.size())));
    EXPECT_TRUE(nav_road_turn_data_live_n(ms.data() + 1, static_cast<unsigned>(ms.size() - 1)));
    for (std::uint16_t m = 0; m < g.road.count; ++m) {
        const nav_mnvr_type &e = g.ctx.list[m];
        EXPECT_TRUE(e.flags & NAV_MNVR_TURNS) << m;
        EXPECT_EQ(e.flags, alone[m].flags) << m;
        EXPECT_EQ(e.arr_angle, alone[m].arr_angle) << m;
        EXPECT_EQ(e.dep_angle, alone[m].dep_angle) << m;
        EXPECT_FLOAT_EQ(e.turn, alone[m].turn) << m;
        EXPECT_FLOAT_EQ(e.heading, alone[m].heading) << m;
    }
}

// With nothing followed every request of a live walk stays unanswered; while another thread
// holds the navigation state, every request answers busy and nothing is written.
TEST_F(RoadFollow, LiveWalksWithoutARouteOrWhileBusy) {
    const auto none = walk(UDB_RTE_NONE, {{7, {}, 2}, {5, u16s({0}), 4}});
    for (const auto &[status, out] : none)
        EXPECT_EQ(status, 1u);
    load_map(0x11);
    follow({'a', 'f'});
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        tsk_sem_take(&nav_g().sem);
        {
            std::lock_guard<std::mutex> l(m);
            held = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
        tsk_sem_give(&nav_g().sem);
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    const auto busy = walk(UDB_RTE_NONE, {{7, {}, 2}, {2, {0, 0, 0, 0, 0, 0}, 2}}, 1);
    {
        std::lock_guard<std::mutex> l(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    for (const auto &[status, out] : busy) {
        EXPECT_EQ(status, 2u);
        EXPECT_EQ(out, std::vector<std::uint8_t>(2, 0xEE));
    }
}

// Walks of a saved route work on a private copy kept for the next walk of the same route until
// the route changes; a route that cannot be loaded leaves every request unanswered.
TEST_F(RoadFollow, WalksOfASavedRouteUseOneCachedCopy) {
    load_map(0x11);
    follow({'a', 'f'});
    tsk_mhndl h = 0;
    ASSERT_EQ(udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &h), UDB_OK);
    auto rec = std::make_unique<udb_rte_rec>();
    std::memcpy(static_cast<void *>(rec.get()), tsk_mem_lock(h),
                std::min<std::size_t>(sizeof *rec, tsk_mem_get_size(h)));
    tsk_mem_free(&h);
    ASSERT_EQ(udb_rte_put(64, UDB_RTE_DETOUR, rec.get()), UDB_OK);
    nav_rintf_flush();
    const std::uint32_t before = nav_rintf_loads();
    for (int i = 0; i < 2; ++i) {
        const auto r = walk(UDB_RTE_DETOUR, {{7, {}, 2}, {3, {0, 0, 0, 0, 0, 0}, 2}});
        EXPECT_EQ(r[0].first, 0u);
        EXPECT_EQ(u16_at(r[0].second, 0), 3);
        EXPECT_EQ(r[1].first, 0u);
    }
    EXPECT_EQ(nav_rintf_loads(), before + 1);
    // The route changed since: copied again.
    rec->count = static_cast<std::uint16_t>(rec->count - 1);
    ASSERT_EQ(udb_rte_put(64, UDB_RTE_DETOUR, rec.get()), UDB_OK);
    walk(UDB_RTE_DETOUR, {{7, {}, 2}});
    EXPECT_EQ(nav_rintf_loads(), before + 2);
    const auto missing = walk(7, {{7, {}, 2}}); // no such route
    EXPECT_EQ(missing[0].first, 1u);
    EXPECT_EQ(missing[0].second, std::vector<std::uint8_t>(2, 0xEE));
}

// Leaving the route and coming back onto a later leg of it, more than 20 m from where guidance
// last started: guidance starts again at that leg without a new calculation.
TEST_F(RoadFollow, ALaterLegIsRejoinedWithoutANewRoute) {
    map_.cell = 64;
    load_map(0x11);
    follow({'a', 'c', 'f', 'd'});
    drive(15.0f, nullptr, 0.0, 300.0);
    const nav_block &g = nav_g();
    // The leg along South St (from f to d).
    const auto f = map_.node('f'), d = map_.node('d');
    const utl_pos_sc pf{f.lat, f.lon}, pd{d.lat, d.lon};
    const utl_pos_sc on_south{pf.lat, static_cast<std::int32_t>(pf.lon + (pd.lon - pf.lon) / 2)};
    std::uint32_t map = 0, ref = 0;
    road_at(on_south, &map, &ref);
    std::uint16_t south_leg = NAV_NONE;
    for (std::uint16_t i = 1; i < g.road.count; ++i)
        if (g.ctx.list[i].road == ref && g.ctx.list[i].leg_len > 1.0f)
            south_leg = i;
    ASSERT_NE(south_leg, NAV_NONE);
    ASSERT_LT(g.road.cur, south_leg);
    g_events.clear();
    for (int i = 0; i < 3; ++i) {
        const utl_pos_sc p{on_south.lat,
                           static_cast<std::int32_t>(on_south.lon + (pd.lon - pf.lon) / 50 * i)};
        place(p, static_cast<std::int32_t>(utl_sc_course(&pf, &pd)), 15.0f, true, p, map, ref);
        step();
    }
    EXPECT_EQ(g.road.cur, south_leg);
    EXPECT_EQ(g.road.mode, 4);
    EXPECT_FALSE(g.fol.off_leg);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{149}), 0);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), vpm_evt_code{147}), 0);
}

// The guidance queries while a road route is followed: not ready right after loading, the
// distance to the current target along its road, ordinal 1501, the final straight leg, the
// current road only at 3 mph or more.
TEST_F(RoadFollow, GuidanceQueries) {
    map_.cell = 64;
    load_map(0x11);
    follow({'a', 'f'});
    nav_block &g = nav_g();
    drive(12.0f, nullptr, 0.0, 400.0);
    EXPECT_EQ(nav_road_get_cur_mnvr(), g.road.mnvr_count);
    float prev = 0, hdg = 0, turn = 0, dist = 0;
    std::uint32_t t = 0;
    ASSERT_TRUE(nav_road_get_mnvr_dist(g.road.mnvr_ord, &prev, &hdg, &turn, &dist, &t));
    EXPECT_EQ(g.road.mnvr_entry, g.road.cur); // the turn at c ends the current leg
    EXPECT_NEAR(dist, g.fol.to_go, 1.0f);
    EXPECT_NEAR(
        static_cast<float>(t),
        std::floor(g.ctx.list[g.road.cur].leg_time * g.fol.to_go / (g.fol.done + g.fol.to_go)),
        1.0f);
    EXPECT_FALSE(nav_road_get_mnvr_dist(NAV_NONE, &prev, &hdg, &turn, &dist, &t));
    EXPECT_EQ(dist, NAV_MISSING_DIST);
    std::uint32_t map = 0, road = 0;
    EXPECT_TRUE(nav_road_get_cur_road(0, &map, &road));
    EXPECT_EQ(road, g.fol.cur_road);
    fix_.speed = 1.0f;
    rx_->set(fix_);
    EXPECT_FALSE(nav_road_get_cur_road(0, &map, &road));
    EXPECT_EQ(road, 0xFFFFFFFFu);
    EXPECT_FALSE(nav_road_at_last_mnvr());
    // Not ready: every maneuver query answers none.
    g.follow.not_ready = 1;
    EXPECT_EQ(nav_road_get_cur_mnvr(), NAV_NONE);
    EXPECT_FALSE(nav_road_get_mnvr_dist(0, &prev, &hdg, &turn, &dist, &t));
    EXPECT_EQ(nav_road_via_to_mnvr(0), NAV_NONE);
    g.follow.not_ready = 0;
    // On the final straight leg the off-road flag is set, and the last maneuver is not yet
    // reached.
    g.fol.off_leg = 1;
    const std::uint16_t cur = g.road.cur;
    g.road.cur = static_cast<std::uint16_t>(g.road.count - 1);
    const float before = g.ctx.list[g.road.cur - 1].leg_len;
    g.ctx.list[g.road.cur - 1].leg_len = 50.0f;
    EXPECT_FALSE(nav_road_at_last_mnvr());
    g.ctx.list[g.road.cur - 1].leg_len = 0.0f;
    EXPECT_TRUE(nav_road_at_last_mnvr());
    g.ctx.list[g.road.cur - 1].leg_len = before;
    g.road.cur = cur;
}

// The anchor alarm goes off beyond the radius and clears only inside 0.8 times it; the accuracy
// alarm says nothing within 30 s of the first fix.
TEST_F(RoadFollow, AnchorAndAccuracyAlarms) {
    const auto p0 = map_.node('a');
    const utl_pos_sc a{p0.lat, p0.lon};
    const auto at = [&](double north) {
        utl_pos_sc p{};
        nav_geo_offset(&a, static_cast<float>(north), 0.0f, &p);
        place(p, 0, 0.0f, false);
        step();
    };
    at(0);
    nav_guid_set_alarm(1, 100.0f, 1); // anchored here
    const auto count = [](vpm_evt_code c) {
        return std::count(g_events.begin(), g_events.end(), c);
    };
    struct Case {
        double north;
        int on, off; // events 175 and 163 seen so far
    };
    g_events.clear();
    for (const Case c : {Case{90, 0, 0}, Case{110, 1, 0}, Case{120, 1, 0}, Case{85, 1, 0},
                         Case{75, 1, 1}, Case{110, 2, 1}}) {
        SCOPED_TRACE(c.north);
        at(c.north);
        EXPECT_EQ(count(175), c.on);
        EXPECT_EQ(count(163), c.off);
    }
    // Accuracy: the first fix was taken at the start of this test.
    nav_guid_set_alarm(2, 10.0f, 1);
    fix_.epe = 20.0f;
    rx_->set(fix_);
    g_events.clear();
    at(0);
    EXPECT_EQ(count(172), 0); // within 30 s of the first fix
    for (int i = 0; i < 30 && count(172) == 0; ++i)
        at(0);
    EXPECT_EQ(count(172), 1);
    fix_.epe = 4.0f;
    rx_->set(fix_);
    at(0);
    EXPECT_FALSE(nav_g().fol.accuracy_active);
}

// Class speeds learned from driving: on the class being learned a speed above half its default
// joins the running average; on a road of another class the old class's learned speed takes an
// eighth of the average (after more than five samples) and learning moves to the new class; a
// road whose class cannot be read teaches nothing.
TEST_F(RoadFollow, ClassSpeedsAreLearnedFromDriving) {
    load_map(0x11);
    follow({'a', 'c'});
    nav_block &g = nav_g();
    // The class of Main St, the road driven.
    std::uint8_t cls = 8, kind = 6;
    for (std::uint16_t i = 1; i < g.road.count && cls == 8; ++i)
        nav_road_class_of(g.ctx.list[i].map_key, g.ctx.list[i].road, &cls, &kind);
    ASSERT_LT(cls, 7);
    const std::uint8_t other = 7;
    g.fol.learn_class = other;
    g.fol.learn_avg = 20.0f;
    g.fol.learn_count = 6;
    const float before = g.speeds[other];
    const auto on = [&](std::uint32_t road, float speed) {
        const utl_pos_sc p = g_match.road;
        place(p, g_match.heading, speed, true, p, g.fol.cur_map, road);
        step();
    };
    drive(12.0f, nullptr, 0.0, 30.0); // onto the road of class cls
    EXPECT_FLOAT_EQ(g.speeds[other], 0.875f * before + 0.125f * 20.0f);
    EXPECT_EQ(g.fol.learn_class, cls);
    const float start = g.speeds[cls];
    EXPECT_NEAR(g.fol.learn_avg, start + (12.0f - start) / 300.0f * g.fol.learn_count,
                0.05f * (g.fol.learn_count + 1));
    const std::uint16_t n = g.fol.learn_count;
    on(g.fol.cur_road, nav_road_default_speed(cls) * 0.4f); // too slow to count
    EXPECT_EQ(g.fol.learn_count, n);
    on(0x3FFFFE, 30.0f); // no class: nothing learned, nothing switched
    EXPECT_EQ(g.fol.learn_class, cls);
    EXPECT_EQ(g.fol.learn_count, n);
}

// The maneuver queries by ordinal, entry and waypoint while a road route is followed, and their
// none answers right after a route is loaded; the measures of any entry beside those of its
// maneuver; the steering bearing's kinds; a route's state by its points and maps.
TEST_F(RoadFollow, QueriesOfManeuversEntriesAndRoutes) {
    map_.cell = 64;
    load_map(0x11);
    follow({'a', 'f'});
    nav_block &g = nav_g();
    drive(12.0f, nullptr, 0.0, 400.0);
    const std::vector<std::uint16_t> shown = shown_entries();
    ASSERT_EQ(shown.size(), 3u);
    const std::uint16_t last = static_cast<std::uint16_t>(g.road.count - 1);
    for (std::uint16_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(nav_road_mnvr_to_via(k), g.ctx.list[shown[k]].wpt);
        std::uint16_t ord = 0;
        const std::uint16_t before = shown[k] > 0 ? static_cast<std::uint16_t>(shown[k] - 1) : 0;
        if (shown[k] > 0) {
            EXPECT_EQ(nav_road_get_next_via(before, &ord), shown[k]);
            EXPECT_EQ(ord, k);
        }
        EXPECT_EQ(nav_road_find_wpt_mnvr(g.ctx.list[shown[k]].wpt), shown[k]);
    }
    EXPECT_EQ(nav_road_mnvr_to_via(static_cast<std::uint16_t>(shown.size())), 0xFFFF);
    std::uint16_t ord = 0;
    EXPECT_EQ(nav_road_get_next_via(last, &ord), NAV_NONE);
    EXPECT_EQ(ord, NAV_NONE);
    EXPECT_EQ(nav_road_find_wpt_mnvr(0xFFFE), NAV_NONE);

    std::int16_t arr = 1, dep = 1;
    ASSERT_TRUE(nav_road_get_mnvr_ids(shown[1], &arr, &dep));
    EXPECT_EQ(arr, g.ctx.list[shown[1]].arr_angle);
    EXPECT_EQ(dep, g.ctx.list[shown[1]].dep_angle);
    EXPECT_NE(static_cast<std::int16_t>(dep - arr), 0) << "the turn at c";
    // The road class of the road the turn at c leads onto; none for the destination.
    std::uint8_t cls = 8, kind = 6;
    nav_road_class_of(g.ctx.list[shown[1] + 1].map_key, g.ctx.list[shown[1] + 1].road, &cls, &kind);
    EXPECT_LT(cls, 8);
    EXPECT_EQ(nav_road_entry_class(shown[1]), cls);
    EXPECT_EQ(nav_road_entry_class(last), 8);
    EXPECT_FALSE(nav_road_get_mnvr_ids(g.road.count, &arr, &dep));
    EXPECT_EQ(arr, 0);
    EXPECT_EQ(dep, 0);

    // The entry being approached: its own leg first, the rest as its maneuver's measures.
    float a[5], b[5];
    std::uint32_t ta = 0, tb = 0;
    ASSERT_TRUE(nav_road_get_via_dist(shown[1], &a[0], &a[1], &a[2], &a[3], &ta));
    ASSERT_TRUE(nav_road_get_mnvr_dist(1, &b[0], &b[1], &b[2], &b[3], &tb));
    EXPECT_FLOAT_EQ(a[0], g.ctx.list[shown[1]].leg_len);
    EXPECT_FLOAT_EQ(a[1], b[1]);
    EXPECT_FLOAT_EQ(a[2], b[2]);
    EXPECT_NEAR(a[3], b[3], 0.5f);
    EXPECT_EQ(ta, tb);
    EXPECT_FALSE(nav_road_get_via_dist(g.road.count, &a[0], &a[1], &a[2], &a[3], &ta));
    EXPECT_EQ(a[3], NAV_MISSING_DIST);

    // Steering: kinds 2-4 answer nothing, unknown kinds 0, kind 0 the maneuver's bearing (no
    // turn rate on a road route) wrapped, kind 5 less the matched heading.
    struct BrgCase {
        std::uint8_t kind;
        bool ok;
        float want;
    };
    place(g_match.road, 0x20000000, 12.0f, true, g_match.road, g_match.map, g_match.ref); // 45 deg
    const float to_mnvr = nav_wrap_pi(g.course.mnvr_brg);
    const BrgCase brg[] = {{2, false, 0.0f},
                           {4, false, 0.0f},
                           {7, true, 0.0f},
                           {0, true, to_mnvr},
                           {5, true, nav_wrap_pi(g.course.mnvr_brg - 0.25f * 3.14159265f)}};
    for (const BrgCase &c : brg) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        float v = 99.0f;
        EXPECT_EQ(nav_road_get_brg(c.kind, &v), c.ok);
        EXPECT_NEAR(v, c.want, 1e-4f);
    }
    utl_pos_radf mnvr{};
    EXPECT_TRUE(nav_road_mnvr_pos(&mnvr));
    EXPECT_FLOAT_EQ(mnvr.lat, g.ctx.list[g.road.mnvr_entry].lat);

    // Right after loading (not ready) every query answers none.
    g.follow.not_ready = 1;
    EXPECT_EQ(nav_road_mnvr_to_via(0), 0xFFFF);
    EXPECT_EQ(nav_road_get_next_via(0, &ord), NAV_NONE);
    EXPECT_EQ(nav_road_find_wpt_mnvr(g.ctx.list[last].wpt), NAV_NONE);
    EXPECT_FALSE(nav_road_get_mnvr_ids(shown[1], &arr, &dep));
    EXPECT_FALSE(nav_road_get_via_dist(shown[1], &a[0], &a[1], &a[2], &a[3], &ta));
    float v = 1.0f;
    EXPECT_FALSE(nav_road_get_brg(0, &v));
    g.follow.not_ready = 0;

    // Route states: the followed road route on its loaded map; a route of plain waypoints; no
    // route at all.
    EXPECT_EQ(nav_road_get_route_state(UDB_RTE_ACTIVE), 0);
    auto plain = std::make_unique<udb_rte_rec>();
    plain->count = 2;
    plain->vias[0] = at('a');
    plain->vias[1] = at('f');
    ASSERT_EQ(udb_rte_put(64, UDB_RTE_DETOUR, plain.get()), UDB_OK);
    EXPECT_EQ(nav_road_get_route_state(UDB_RTE_DETOUR), 2);
    EXPECT_EQ(nav_road_get_route_state(7), 2);
}

// The road a maneuver leads onto needs road information the drawn map does not carry: not
// found, the record left at its none words, in the query and in a walk (code 8).
TEST_F(RoadFollow, TheRoadAManeuverLeadsOntoWithoutRoadInformation) {
    load_map(0x11);
    follow({'a', 'f'});
    nav_road_cache_clear();
    nav_road_net_rec rec{};
    for (int round = 0; round < 2; ++round) { // the second from the cache
        EXPECT_FALSE(nav_road_get_mnvr_road(1, &rec));
        EXPECT_EQ(rec.road, 0xFFFFFFFFu);
    }
    const auto r = walk(UDB_RTE_NONE, {{8, u16s({1}), 20}});
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[0].second[0], 0);
    EXPECT_EQ(u16_at(r[0].second, 8), 0xFFFF);
}

// A leg driven faster than its stored time teaches the route a shorter one: the road point that
// starts the leg stores it, and the route's total time shrinks by as much.
TEST_F(RoadFollow, LearnedLegTimesAreStored) {
    map_.cell = 64;
    load_map(0x11);
    follow({'a', 'f'});
    const auto header_time = [] {
        tsk_mhndl h = 0;
        EXPECT_EQ(udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &h), UDB_OK);
        const std::uint32_t t = static_cast<const udb_rte_rec *>(tsk_mem_lock(h))->time;
        tsk_mem_free(&h);
        return t;
    };
    const auto stored = [](std::uint16_t wpt) {
        std::uint16_t slot = 0xFFFF;
        dbm_wpt_call(&slot, &wpt, 2, 0);
        auto d = std::make_unique<mdb_wpt_desc>();
        EXPECT_EQ(mdb_wpt_get(7, slot, d.get()), 0);
        return d->value;
    };
    const nav_block &g = nav_g();
    // The road points that start legs with a stored time.
    std::vector<std::uint16_t> starts;
    for (std::uint16_t i = 0; i + 1 < g.road.count; ++i)
        if (g.ctx.list[i + 1].leg_len > 1.0f && dbm_wpt_get_kind(g.ctx.list[i].wpt) == 10 &&
            stored(g.ctx.list[i].wpt) > 1)
            starts.push_back(g.ctx.list[i].wpt);
    ASSERT_FALSE(starts.empty());
    std::vector<std::uint32_t> before;
    for (const std::uint16_t w : starts)
        before.push_back(stored(w));
    const std::uint32_t total = header_time();
    drive(40.0f); // far above any class speed
    std::int64_t saved = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::uint32_t after = stored(starts[k]);
        EXPECT_LE(after, before[k]);
        saved += static_cast<std::int64_t>(before[k]) - after;
    }
    EXPECT_GT(saved, 0);
    EXPECT_EQ(static_cast<std::int64_t>(total) - header_time(), saved);
}

// The matcher favours the current leg's road and, only once the vehicle is near its end, the next
// leg's, each with its maneuver type.
TEST_F(RoadFollow, TheMatcherIsToldTheRouteRoads) {
    map_.cell = 64; // Main St 2.4 km
    load_map(0x11);
    follow({'a', 'f'});
    const nav_block &g = nav_g();
    drive(12.0f, nullptr, 0.0, 400.0);
    std::uint32_t road = 0;
    std::uint8_t cls = 99;
    ASSERT_TRUE(nav_mmp_route_road(0, &road, &cls));
    EXPECT_EQ(road, g.fol.cur_road & 0x3FFFFF);
    EXPECT_EQ(cls, g.fol.cur_type & 0x1F);
    EXPECT_FALSE(nav_mmp_route_road(1, &road, &cls)) << "2 km before the turn";
    EXPECT_EQ(road, 0xFFFFFFFFu);
    EXPECT_EQ(cls, 0);
    drive(12.0f, nullptr, 400.0, 2390.0);
    ASSERT_LT(g.fol.to_go, g.fol.off_half);
    ASSERT_TRUE(nav_mmp_route_road(1, &road, &cls));
    EXPECT_EQ(road, g.fol.next_road & 0x3FFFFF);
    EXPECT_EQ(cls, g.fol.next_type & 0x1F);
}
