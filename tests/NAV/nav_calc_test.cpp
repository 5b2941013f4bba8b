// The calculation driver with the real route search on a drawn map: the route's road points and
// totals, the result codes from the map and a short work area, a failure leaving the stored route
// alone, head and tail reuse, the calculated route loaded as a maneuver list, and partial
// recalculations that rejoin the previous route.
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
#include "NAV/mmp_main.h"
#include "NAV/nav_int.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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
        built_ = map_.build();
        built_.listed.flags |= 1u << 14; // routable
        scene::load(device_, {}, {built_}, &loaded_);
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
    scene::SceneMap built_;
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

// Each leg ends with its own end point beside its destination, also where two legs end on the
// same road at the same latitude: a via and the destination both on Main St.
TEST_F(EngineCalc, EveryLegEndsAtItsOwnEndPoint) {
    const auto a = map_.node('a'), b = map_.node('b'), c = map_.node('c');
    const std::uint16_t from = at('d');
    const std::uint16_t via = wpt("VIA", a.lat, a.lon + (b.lon - a.lon) / 2);
    const std::uint16_t dest = wpt("DEST", b.lat, b.lon + (c.lon - b.lon) / 2);
    ASSERT_EQ(calc(0, {from, via, dest}), 0);
    const auto r = stored();
    std::vector<std::uint32_t> lat_bits;
    for (std::uint16_t i = 2; i < r->count; ++i) {
        if (dbm_wpt_get_kind(r->vias[i]) == 10)
            continue;
        std::uint8_t key[16];
        ASSERT_TRUE(key_of(r->vias[i - 1], key)) << i;
        EXPECT_EQ(key[9] & 0x1F, 23) << i;
        utl_pos_sc end{}, stop{};
        dbm_wpt_get(11, r->vias[i - 1], &end);
        dbm_wpt_get(11, r->vias[i], &stop);
        EXPECT_LT(std::abs(end.lon - stop.lon), 0x800) << i;
        EXPECT_EQ(end.lat, a.lat) << i;
        lat_bits.push_back(std::uint32_t{key[10]} << 16 | utl_le_u16(key + 12));
    }
    // The first keeps the latitude's bits; the second, whose key would be the first's, the next.
    const auto bits = static_cast<std::uint32_t>(a.lat) >> 8 & 0xFFFFFF;
    EXPECT_EQ(lat_bits, (std::vector<std::uint32_t>{bits, bits + 1}));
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

// Partial recalculations, on a long major road east from a and a side street south of it:
//
//      a-------b-------c-------d         Pike (class 4): a b c d
//      |                                 Side Rd: a e
//      e
//
// The route search is a stand-in that lays out road points of lengths chosen here: a full route
// runs from a along Pike with ten stretches of about 10 km; a partial leg comes up Side Rd onto
// Pike.
class PartialCalc : public EngineCalc {
protected:
    struct Leg {
        std::uint8_t kind;
        std::uint16_t from, to;
        utl_pos_sc to_pos;
    };
    static inline PartialCalc *self_ = nullptr;
    static inline std::vector<Leg> legs_;
    static inline bool long_partial_ = false;
    static inline bool short_legs_ = false; // stretches of 1 km in place of 10 km

    PartialCalc() {
        map_ = scene::AsciiMap{};
        map_.drawing = {"a-------b-------c-------d", "|", "e"};
        map_.node_marks = true;
        scene::AsciiRoad pike{"abcd", "Pike", 0x02};
        pike.cls = 4;
        map_.roads = {pike, {"ae", "Side Rd"}};
    }
    void SetUp() override {
        EngineCalc::SetUp();
        self_ = this;
        legs_.clear();
        long_partial_ = false;
        short_legs_ = false;
        nav_calc_partial_reset();
        rx_.emplace();
        tessel::test::ReceiverFix fix{};
        fix.fix_type = 3;
        fix.speed_valid = fix.track_valid = fix.pos_valid = true;
        fix.speed = 20.0f;
        fix.track = 1.5707963f; // east
        fix.epe = 4.0f;
        const utl_pos_sc e = node('e');
        utl_cnvt_run(UTL_CNVT_POS, &fix.pos, &e, UTL_TO_DISPLAY);
        rx_->set(fix);
        nav_calc_set_leg(leg);
        dest_ = wpt("D", map_.node('d').lat, map_.node('d').lon + 0x1000);
    }
    void TearDown() override {
        nav_calc_partial_reset();
        rx_.reset();
        self_ = nullptr;
        EngineCalc::TearDown();
    }

    utl_pos_sc node(char c) const {
        const auto p = map_.node(c);
        return {p.lat, p.lon};
    }
    // The place of Pike's point k of the full route's 11 (0 at a, then east towards d).
    utl_pos_sc pike_at(double k) const {
        const utl_pos_sc a = node('a'), d = node('d');
        return {a.lat, a.lon + static_cast<std::int32_t>((d.lon - a.lon) * k / 11.0)};
    }
    // A road point as the calculation makes them: {map key, road, type 33 (no node), maneuver
    // type, latitude bits, length in units of 256 semicircles (byte 11 high, bytes 14-15 low)}.
    std::uint16_t road_pt(int road, std::uint8_t type, double metres, utl_pos_sc at) const {
        std::uint8_t key[16] = {};
        const auto units = static_cast<std::uint32_t>(metres * 107.17318796639678 / 256.0);
        utl_le_put32(key, built_.listed.key);
        utl_le_put32(key + 4, built_.road_refs[static_cast<std::size_t>(road)]);
        key[8] = MDB_OBJ_ROAD_POS;
        key[9] = type;
        key[10] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(at.lat) >> 24);
        key[11] = static_cast<std::uint8_t>(units >> 16);
        utl_le_put16(key + 12, static_cast<std::uint16_t>(static_cast<std::uint32_t>(at.lat) >> 8));
        utl_le_put16(key + 14, static_cast<std::uint16_t>(units));
        std::uint16_t idx = 0xFFFF;
        EXPECT_EQ(dbm_wpt_create(3, key, &idx), 1);
        std::uint16_t local = 0xFFFF;
        dbm_wpt_call(&local, &idx, 2, 0);
        mdb_wpt_desc desc{};
        desc.lat = at.lat;
        desc.lon = at.lon;
        mdb_wpt_obj(11, local, &desc);
        return idx;
    }

    static std::int32_t leg(const nav_leg_req *leg, udb_rte_rec *rec) {
        PartialCalc &t = *self_;
        Leg seen{leg->kind, leg->from, leg->to, {}};
        dbm_wpt_get(11, leg->to, &seen.to_pos);
        legs_.push_back(seen);
        const auto put = [&](std::uint16_t w) { rec->vias[rec->count++] = w; };
        if (leg->kind == 7) {
            put(t.road_pt(1, 22, 0, t.node('e')));
            put(t.road_pt(1, 2, 1000, t.node('e')));
            put(t.road_pt(0, 2, 3000, t.pike_at(2.5)));
            put(t.road_pt(0, 23, 200, seen.to_pos));
            put(leg->to);
            rec->distance = long_partial_ ? 1000000 : 4000;
            rec->time = 400;
            return 0;
        }
        put(t.road_pt(0, 22, 0, t.pike_at(0)));
        // A metre more each, so that no two keys are alike.
        for (int k = 1; k <= 10; ++k)
            put(t.road_pt(0, 2, (short_legs_ ? 1000 : 10000) + 10 * leg->index + k, t.pike_at(k)));
        put(t.road_pt(0, 23, 0, t.pike_at(11)));
        put(leg->to);
        rec->distance = 100000;
        rec->time = 5000;
        return 0;
    }

    // The stored route's road-point keys (the store keeps copies of the waypoints).
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        const auto r = stored();
        for (std::uint16_t i = 0; i < r->count; ++i) {
            std::uint8_t key[16];
            if (key_of(r->vias[i], key))
                out.emplace_back(reinterpret_cast<const char *>(key), 16);
        }
        return out;
    }

    std::optional<tessel::test::FixStandin> rx_;
    std::uint16_t dest_ = 0xFFFF;
};

// Off the route near its start, the vehicle rejoins the route at its first long stretch of major
// road beyond 16 km: only the leg there is searched, and from the road the two share the
// previous route goes on as it was.
TEST_F(PartialCalc, ARecalculationRejoinsThePreviousRoute) {
    ASSERT_EQ(calc(0, {0xFFFF, dest_}), 0);
    const std::vector<std::string> before = keys();
    ASSERT_EQ(before.size(), 12u);
    legs_.clear();
    ASSERT_EQ(calc(1, {0xFFFF, dest_}), 0);
    ASSERT_EQ(legs_.size(), 1u);
    EXPECT_EQ(legs_[0].kind, 7);
    EXPECT_EQ(legs_[0].from, 0xFFFF);
    // The rejoin point: Pike's third point, 20 km along (the first beyond 16 km).
    EXPECT_EQ(legs_[0].to_pos.lon, pike_at(3).lon);
    // The new leg up to Pike, then the previous route after the rejoin point, to the same
    // destination.
    const std::vector<std::string> now = keys();
    ASSERT_EQ(now.size(), 3u + (before.size() - 4u));
    EXPECT_TRUE(std::equal(now.begin() + 3, now.end(), before.begin() + 4));
    const auto r = stored();
    utl_pos_sc last{};
    dbm_wpt_get(11, r->vias[r->count - 1], &last);
    EXPECT_EQ(last.lon, map_.node('d').lon + 0x1000);
    EXPECT_LT(r->distance, 100000u);
    EXPECT_GT(r->distance, 70000u);
}

// A partial leg that comes out too long is tried again to a point beyond 64 km; when that is
// no better the request's own list is calculated in full.
TEST_F(PartialCalc, ATooLongPartialLegRetriesFartherThenCalculatesInFull) {
    ASSERT_EQ(calc(0, {0xFFFF, dest_}), 0);
    const std::vector<std::string> before = keys();
    long_partial_ = true;
    legs_.clear();
    ASSERT_EQ(calc(2, {0xFFFF, dest_}), 0);
    ASSERT_EQ(legs_.size(), 3u);
    EXPECT_EQ(legs_[0].kind, 7);
    EXPECT_EQ(legs_[0].to_pos.lon, pike_at(3).lon);
    EXPECT_EQ(legs_[1].kind, 7);
    EXPECT_EQ(legs_[1].to_pos.lon, pike_at(8).lon) << "the first point beyond 64 km";
    EXPECT_EQ(legs_[2].kind, 2);
    EXPECT_EQ(legs_[2].to, dest_);
    EXPECT_EQ(keys().size(), before.size());
}

// At most three partial recalculations in a row; then a full one, after which partial ones may
// run again. Background calculations and other kinds never calculate partially.
TEST_F(PartialCalc, NoMoreThanThreePartialRecalculationsInARow) {
    ASSERT_EQ(calc(0, {0xFFFF, dest_}), 0);
    std::vector<std::uint8_t> kinds;
    for (int i = 0; i < 5; ++i) {
        legs_.clear();
        tsk_mhndl h = list(1, {0xFFFF, dest_});
        ASSERT_EQ(nav_calc_arte(&h, 50, 1), 0);
        ASSERT_FALSE(legs_.empty());
        kinds.push_back(legs_[0].kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{7, 7, 7, 1, 7}));
    legs_.clear();
    tsk_mhndl h = list(1, {0xFFFF, dest_});
    ASSERT_EQ(nav_calc_arte(&h, 50, 0), 0);
    ASSERT_EQ(legs_.size(), 1u);
    EXPECT_EQ(legs_[0].kind, 1) << "in the background";
}

// A via ahead is never left out: the rejoin point lies before it. Two legs of 10 km have no
// point beyond 16 km before their via, so the request is calculated in full.
TEST_F(PartialCalc, NoRejoinBeyondAViaAhead) {
    short_legs_ = true;
    const std::uint16_t via = wpt("V", node('d').lat, node('d').lon);
    ASSERT_EQ(calc(0, {0xFFFF, via, dest_}), 0);
    const auto r = stored();
    ASSERT_EQ(r->count, 26);
    ASSERT_NE(dbm_wpt_get_kind(r->vias[12]), 10) << "the via after the first leg's points";
    legs_.clear();
    ASSERT_EQ(calc(1, {0xFFFF, r->vias[12], dest_}), 0);
    ASSERT_EQ(legs_.size(), 2u);
    EXPECT_EQ(legs_[0].kind, 1);
    EXPECT_EQ(legs_[1].kind, 1);
}

// Bridge Rd passes over Main St at + without meeting it; South St, West Rd and East Rd close
// the block below.
//
//              c
//              |
//      a-------+-------b         Main St: a b      Bridge Rd: c d (over Main St)
//      |       |       |         West Rd: a e      East Rd: b f
//      |       |       |         South St: e d f
//      e-------d-------f
class OverpassCalc : public EngineCalc {
protected:
    OverpassCalc() {
        map_ = scene::AsciiMap{};
        map_.drawing = {"        c",         "        |",         "a-------+-------b",
                        "|       |       |", "|       |       |", "e-------d-------f"};
        map_.node_marks = true;
        map_.roads = {{"ab", "Main St"},
                      {"cd", "Bridge Rd"},
                      {"ae", "West Rd"},
                      {"bf", "East Rd"},
                      {"edf", "South St"}};
    }
    void SetUp() override {
        EngineCalc::SetUp();
        rx_.emplace();
        fix_.fix_type = 3;
        fix_.speed_valid = fix_.track_valid = fix_.pos_valid = true;
        fix_.epe = 4.0f;
        rx_->set(fix_);
        mmp_set_matching(true);
    }
    void TearDown() override {
        mmp_stop();
        mmp_set_matching(true);
        rx_.reset();
        EngineCalc::TearDown();
    }
    // One receiver fix at p, heading south at a speed, matched as "MMP main" matches it.
    void fix_at(utl_pos_sc p, float speed) {
        utl_pos_rad r{};
        utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
        fix_.pos = r;
        fix_.track = 3.14159265f;
        fix_.speed = speed;
        rx_->set(fix_);
        mmp_match_fix();
    }
    std::optional<tessel::test::FixStandin> rx_;
    tessel::test::ReceiverFix fix_;
};

// A car that came down Bridge Rd and stands on the bridge right above Main St asks for a route
// to d: the search is given the matched road, the route goes straight down Bridge Rd to d, not
// along Main St around the block, and it is known to start on the vehicle's road.
TEST_F(OverpassCalc, ARouteFromTheVehicleStartsOnTheRoadItIsMatchedTo) {
    const auto c = map_.node('c'), d = map_.node('d'), a = map_.node('a');
    // Where Bridge Rd crosses Main St's line.
    const utl_pos_sc over{a.lat, c.lon};
    for (int i = 0; i <= 4; ++i) {
        const utl_pos_sc p{c.lat + (over.lat - c.lat) * i / 4, c.lon};
        fix_at(p, i < 4 ? 10.0f : 0.0f);
    }
    mdb_obj_key net{};
    ASSERT_GE(mmp_get_net_road_key(&net), MMP_ON_DETAIL_ROAD);
    ASSERT_EQ(calc(0, {0xFFFF, at('d')}), 0);
    const double straight = (over.lat - d.lat) * kMetrePerSc;
    const std::unique_ptr<udb_rte_rec> r = stored();
    EXPECT_LT(r->distance, 1.5 * straight) << "straight down Bridge Rd: " << straight << " m";
    // Guidance is told that the route starts on the vehicle's road.
    EXPECT_EQ(nav_g().fol.start_on_road, 1);
}

} // namespace
