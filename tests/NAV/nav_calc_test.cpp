// The calculation driver with the real route search on a drawn map: the route's road points and
// totals, the result codes from the map and a short work area, a failure leaving the stored route
// alone, head and tail reuse, and the calculated route loaded as a maneuver list.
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
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace scene = tessel::scene;

scene::AsciiMap drawn() {
    return scene::block_and_island();
}

// Semicircles to metres along a meridian.
constexpr double kMetrePerSc = 40075016.7 / 4294967296.0;

class EngineCalc : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        txt_init();
        cdp_settings_mutex_create();
        cdp_user_settings_load();
        cdp_arte_init_lists();
        dbm_init();
        udb_rte_start();
        nav_state_init();
        nav_cb().cancel = 0;
        scene::SceneMap built = map_.build();
        built.listed.flags |= 1u << 14; // routable
        scene::load(device_, {}, {built}, &loaded_);
    }
    void TearDown() override {
        nav_calc_set_leg(nullptr);
        nav_calc_set_area_limit(0x4d800);
        cdp_arte_clr_avoid();
        nav_state_reset();
        cdp_settings_mutex_destroy();
        mdb_init_glbl(); // closes what the shared map contexts opened while the files are open
        FilTest::TearDown();
    }

    std::uint16_t wpt(const char *name, std::int32_t lat, std::int32_t lon) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = utl_pos_sc{lat, lon};
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << name;
        return slot;
    }
    std::uint16_t at(char node) {
        const auto p = map_.node(node);
        return wpt(std::string(1, static_cast<char>(node - 32)).c_str(), p.lat, p.lon);
    }

    static tsk_mhndl list(std::uint8_t kind, const std::vector<std::uint16_t> &points,
                          std::uint16_t arg = 0) {
        tsk_mhndl h = 0;
        tsk_mem_alloc(static_cast<std::uint32_t>(6 + 2 * points.size()), TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = kind;
        b[1] = 50;
        utl_le_put16(b + 2, arg);
        utl_le_put16(b + 4, static_cast<std::uint16_t>(points.size()));
        std::memcpy(b + 6, points.data(), 2 * points.size());
        return h;
    }
    std::uint8_t calc(std::uint8_t kind, const std::vector<std::uint16_t> &points,
                      std::uint16_t arg = 0) {
        tsk_mhndl h = list(kind, points, arg);
        const std::uint8_t r = nav_calc_arte(&h, 50, 1);
        EXPECT_EQ(h, 0u);
        return r;
    }
    static std::unique_ptr<udb_rte_rec> stored() {
        auto out = std::make_unique<udb_rte_rec>();
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, 50, &h) != UDB_OK || h == 0)
            return out;
        std::memcpy(static_cast<void *>(out.get()), tsk_mem_lock(h),
                    std::min<std::size_t>(sizeof *out, tsk_mem_get_size(h)));
        tsk_mem_free(&h);
        return out;
    }
    static std::vector<std::uint16_t> vias(const udb_rte_rec &r) {
        return {r.vias, r.vias + r.count};
    }
    // A road point's key bytes.
    static bool key_of(std::uint16_t w, std::uint8_t key[16]) {
        return dbm_wpt_get_kind(w) == 10 && dbm_wpt_get(7, w, key) == 1;
    }

    scene::AsciiMap map_ = drawn();
    scene::Loaded loaded_;
};

// A route around the block: a start point on Main St, one point per road stretch, an end point
// and the destination; the keys' lengths add up to the route's distance.
TEST_F(EngineCalc, RoadPointsAlongTheStreets) {
    const std::uint16_t a = at('a'), f = at('f');
    ASSERT_EQ(calc(0, {a, f}), 0);
    const auto r = stored();
    ASSERT_GE(r->count, 5);
    EXPECT_EQ(r->auto_name, 1);
    EXPECT_EQ(r->last_leg, 0);
    // The snapped start, a type-22 start point, segments, a type-23 end point, the destination.
    EXPECT_NE(dbm_wpt_get_kind(r->vias[0]), 10);
    std::uint8_t key[16];
    ASSERT_TRUE(key_of(r->vias[1], key));
    EXPECT_EQ(key[9] & 0x1F, 22);
    ASSERT_TRUE(key_of(r->vias[r->count - 2], key));
    EXPECT_EQ(key[9] & 0x1F, 23);
    utl_pos_sc dest{}, want{};
    dbm_wpt_get(11, r->vias[r->count - 1], &dest);
    dbm_wpt_get(11, f, &want);
    EXPECT_EQ(dest.lat, want.lat);
    EXPECT_EQ(dest.lon, want.lon);
    // Two sides of the block.
    const double cell = 16 * 256 * kMetrePerSc;
    const double side = 3 * cell + 16 * cell * std::cos(47.0 * M_PI / 180.0);
    EXPECT_NEAR(r->distance, side, 0.03 * side + 5);
    double keys = 0;
    int turns = 0;
    for (std::uint16_t i = 1; i + 1 < r->count; ++i) {
        ASSERT_TRUE(key_of(r->vias[i], key)) << i;
        keys += (static_cast<std::uint32_t>(key[11]) << 16 | utl_le_u16(key + 14)) * 256.0 *
                0.0093306918;
        const unsigned t = key[9] & 0x1F;
        if (t != 22 && t != 23 && nav_rte_road_pt_kind_shown(static_cast<std::uint8_t>(t)))
            ++turns;
    }
    EXPECT_NEAR(keys, r->distance, 0.01 * r->distance + 3);
    EXPECT_GE(turns, 1); // the corner at c or d
    EXPECT_GT(r->time, 0u);
    // A second leg continues the same record.
    const std::uint16_t b = at('b');
    ASSERT_EQ(calc(0, {a, f, b}), 0);
    const auto two = stored();
    EXPECT_EQ(two->last_leg, 1);
    EXPECT_GT(two->distance, r->distance);
}

// Result codes from the map and from the work area; no failure touches the stored route.
TEST_F(EngineCalc, ResultCodesLeaveTheStoredRoute) {
    const std::uint16_t a = at('a'), c = at('c'), g = at('g');
    ASSERT_EQ(calc(0, {a, c}), 0);
    const std::vector<std::uint16_t> before = vias(*stored());
    const auto p = map_.node('a');
    const std::uint16_t far = wpt("FAR", p.lat + 0x200000, p.lon);
    struct Case {
        const char *what;
        std::vector<std::uint16_t> points;
        std::uint32_t area;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"no road near the start", {far, a}, 0x4d800, 1},
        {"no road near the destination", {a, far}, 0x4d800, 2},
        {"no road joins them", {a, g}, 0x4d800, 4},
        {"a work area below 10240 bytes", {a, c}, 10000, 4},
        {"a work area the search outgrows", {a, c}, 10240 + 2048, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        nav_calc_set_area_limit(k.area);
        EXPECT_EQ(calc(0, k.points), k.result);
        EXPECT_EQ(vias(*stored()), before);
    }
}

// A list of more than 1500 points ends with code 3.
TEST_F(EngineCalc, MoreThan1500PointsIsTooLarge) {
    const std::uint16_t a = at('a'), c = at('c');
    nav_calc_set_leg([](const nav_leg_req *leg, udb_rte_rec *rec) -> std::int32_t {
        for (int i = 0; i < 749 && rec->count < UDB_RTE_VIAS; ++i)
            rec->vias[rec->count++] = leg->to;
        return 0;
    });
    // 1498 points with the four the next leg needs.
    EXPECT_EQ(calc(0, {a, c, a}), 3);
}

// Head and tail of the previous route that a new request shares stay as they were: only the legs
// between are calculated.
TEST_F(EngineCalc, HeadAndTailOfThePreviousRouteAreReused) {
    static std::vector<std::pair<std::uint16_t, std::uint16_t>> legs;
    legs.clear();
    nav_calc_set_leg([](const nav_leg_req *leg, udb_rte_rec *rec) -> std::int32_t {
        legs.emplace_back(leg->from, leg->to);
        if (leg->index == 0)
            rec->vias[rec->count++] = leg->from;
        rec->vias[rec->count++] = leg->to;
        return 0;
    });
    std::vector<std::uint16_t> w;
    for (char n : {'a', 'b', 'c', 'f', 'e', 'd'})
        w.push_back(at(n));
    ASSERT_EQ(calc(0, {w[0], w[1], w[2], w[3], w[4]}), 0);
    const std::vector<std::uint16_t> prev = vias(*stored()); // the store's copies
    ASSERT_EQ(prev.size(), 5u);
    // The second via replaced: the legs up to the second common via from the end are new.
    legs.clear();
    ASSERT_EQ(calc(0, {prev[0], w[5], prev[2], prev[3], prev[4]}), 0);
    ASSERT_EQ(legs.size(), 3u);
    EXPECT_EQ(legs.back().second, prev[3]);
    const std::vector<std::uint16_t> now = vias(*stored());
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now.back(), prev[4]);
    // A via inserted at position 3: the head up to the via before it stays, and only the legs
    // from there are calculated.
    legs.clear();
    std::vector<std::uint16_t> ins(now);
    ins.insert(ins.begin() + 3, w[1]);
    ASSERT_EQ(calc(5, ins, 3), 0);
    ASSERT_FALSE(legs.empty());
    EXPECT_EQ(legs.front().first, now[2]);
    const std::vector<std::uint16_t> after = vias(*stored());
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0], now[0]);
    EXPECT_EQ(after[1], now[1]);
}

// The calculated route as a maneuver list: legs and times from the road points, the start and
// the snapped start not shown, the destination shown, boxes around the legs.
TEST_F(EngineCalc, TheCalculatedRouteLoadsAsRoadLegs) {
    const std::uint16_t a = at('a'), f = at('f');
    ASSERT_EQ(calc(0, {a, f}), 0);
    const auto r = stored();
    std::vector<nav_mnvr_type> list(r->count + 4u);
    bool missing = true;
    ASSERT_TRUE(nav_road_is_road(r.get(), r->count, &missing));
    EXPECT_FALSE(missing);
    const std::uint16_t shown = nav_road_fill(list.data(), r.get(), r->count);
    EXPECT_GE(shown, 2);
    EXPECT_FALSE(list[0].flags & NAV_MNVR_SHOWN);
    EXPECT_TRUE(list[r->count - 1].flags & NAV_MNVR_SHOWN);
    float total = 0;
    for (std::uint16_t i = 0; i < r->count; ++i) {
        total += list[i].leg_len;
        if (list[i].leg_len > 1.0f) {
            EXPECT_GT(list[i].leg_time, 0.0f) << i;
            EXPECT_GT(list[i].box[0], list[i].box[2]) << i;
            EXPECT_NE(list[i].road, 0xFFFFFFFFu) << i;
        }
    }
    EXPECT_NEAR(total, r->distance, 0.02f * r->distance + 5);
}

} // namespace
