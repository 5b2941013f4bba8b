// Following routes and waypoints leg by leg on a fresh device: the follow requests, placing the
// vehicle on a saved route, the target's steps, route edits, and the stored records.

#include "DBM/dbm.h"
#include "NAV/nav_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kStateLat0 = 43.73, kStateLon0 = 7.42, kStateR = 6378137.0,
                 kStatePi = 3.14159265358979323846;

// A position given in metres east and north of a reference point in Monaco.
utl_pos_radf at(double east, double north) {
    const double lat = kStateLat0 * kStatePi / 180 + north / kStateR;
    return {static_cast<float>(lat),
            static_cast<float>(kStateLon0 * kStatePi / 180 +
                               east / (kStateR * std::cos(kStateLat0 * kStatePi / 180)))};
}
utl_pos_sc sc_at(double east, double north) {
    const utl_pos_radf r = at(east, north);
    utl_pos_sc s{};
    utl_cnvt_run(UTL_CNVT_POS_F, &s, &r, UTL_TO_INTERNAL);
    return s;
}

std::vector<int> &events() {
    static std::vector<int> e;
    return e;
}

class Following : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.map_event = [](std::uint8_t, const void *) {};
        hub_.map_set = [](std::uint8_t, void *) {};
        hub_.say = [](std::uint8_t) {};
        vpm_hub_set(&hub_);
        nvm_init();
        dbm_init();
        udb_rte_start();
        init();
        nav_main_reset_counters();
        events().clear();
    }
    void TearDown() override {
        nav_state_reset();
        vpm_hub_set(nullptr);
    }

    // The navigation's start without its task: the test does NAV main's work itself.
    static void init() {
        nav_init();
        nav_main_kill();
    }
    static std::uint16_t wpt(const char *name, double east, double north) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = sc_at(east, north);
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << name;
        return slot;
    }
    static std::uint8_t route(const std::vector<std::uint16_t> &vias, const char *name) {
        auto r = std::make_unique<udb_rte_rec>();
        std::snprintf(r->name, sizeof r->name, "%s", name);
        r->track = 255;
        r->count = static_cast<std::uint16_t>(vias.size());
        std::copy(vias.begin(), vias.end(), r->vias);
        std::uint8_t idx = 255;
        EXPECT_EQ(udb_rte_save(62, r.get(), &idx), UDB_OK);
        return idx;
    }
    // The waypoints of a route's vias (saved routes keep their vias as route points).
    static std::vector<std::uint16_t> vias(std::uint8_t r) {
        tsk_mhndl h = 0;
        EXPECT_EQ(udb_rte_get(UDB_RTE_HDR, r, &h), UDB_OK);
        if (h == 0)
            return {};
        const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
        std::vector<std::uint16_t> v(rec->vias, rec->vias + rec->count);
        tsk_mem_free(&h);
        return v;
    }
    // NAV main's handling of a follow request, with the vehicle at a position.
    static void apply(double east, double north) {
        nav_g().fix_pos = at(east, north);
        nav_g().fix_tick = tsk_get_tick();
        nav_apply_request();
    }
    // A fix: the vehicle at a position, the per-fix processing.
    static void fix(double east, double north) {
        nav_g().fix_pos = at(east, north);
        nav_g().fix_tick += 1000;
        nav_per_fix();
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    tessel::test::Device device_;
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
    vpm_hub_callees hub_{};
};

TEST_F(Following, GoToAWaypointOrTheViaItIsOnTheFollowedRoute) {
    const std::uint16_t a = wpt("A", 0, 0), b = wpt("B", 0, 1000), c = wpt("C", 1000, 1000),
                        d = wpt("D", 2000, 1000);
    nav_block &g = nav_g();
    // A waypoint of no route: a go-to from the vehicle's position.
    nav_rte_go_via(d);
    EXPECT_EQ(g.follow.kind, 2);
    EXPECT_EQ(g.follow.pending, 1);
    apply(-300, 0);
    EXPECT_EQ(g.road.mode, 2);
    EXPECT_EQ(g.road.count, 1);
    EXPECT_EQ(g.road.tgt_wpt, d);
    EXPECT_EQ(g.follow.not_ready, 0);
    utl_pos_sc origin{};
    ASSERT_TRUE(nav_get_goto_pos(&origin));
    const utl_pos_sc want = sc_at(-300, 0);
    EXPECT_NEAR(origin.lat, want.lat, 200);
    EXPECT_NEAR(origin.lon, want.lon, 200);
    float dist = 0;
    std::uint32_t time = 0;
    EXPECT_TRUE(nav_get_time_to_dest(0, &dist, &time));
    EXPECT_NEAR(dist, std::hypot(2300.0, 1000.0), 20);
    // 0xFFFF asks for nothing.
    const nav_follow_rec before = g.follow;
    nav_rte_go_via(0xFFFF);
    EXPECT_TRUE(before == g.follow);
    // On a followed route the waypoint is a via: the route is followed from the last such via
    // before its first road point.
    const std::uint8_t r = route({a, c, b, c, d}, "Loop");
    const std::vector<std::uint16_t> v = vias(r);
    ASSERT_EQ(v.size(), 5u);
    nav_go_saved_rte(r);
    apply(0, 500);
    nav_rte_go_via(v[3]);
    EXPECT_EQ(g.follow.kind, 1);
    EXPECT_EQ(g.follow.via, 3);
    apply(0, 500);
    EXPECT_EQ(g.road.mode, 1);
    EXPECT_EQ(g.road.cur, 3);
    EXPECT_EQ(g.road.tgt_wpt, v[3]);
    EXPECT_EQ(g.road.count, 5);
}

TEST_F(Following, PlacingOnTheNearestLegOfASavedRoute) {
    const std::uint16_t a = wpt("A", 0, 0), b = wpt("B", 0, 1000), c = wpt("C", 1000, 1000);
    const std::uint8_t r = route({a, b, c}, "Corner");
    nav_block &g = nav_g();
    struct Case {
        const char *what;
        double east, north;
        std::uint16_t entry;
    };
    const Case cases[] = {
        {"beside the first leg", -30, 500, 1},
        // Nearer the corner than to the middle of any leg but beside the first: the leg wins.
        {"beside the first leg near its end", -40, 960, 1},
        {"past the corner on the first leg's line", -5, 1010, 2},
        {"before the first point", 0, -50, 1},
        {"beyond the last point", 1100, 1000, 2},
        {"beside the second leg", 500, 1020, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        nav_go_saved_rte(r);
        apply(k.east, k.north);
        EXPECT_EQ(g.road.mode, 3);
        EXPECT_EQ(g.road.cur, k.entry);
        EXPECT_EQ(g.follow.kind, 3);
        EXPECT_EQ(g.follow.via, k.entry);
        EXPECT_EQ(g.road.mnvr_count, 3);
        EXPECT_EQ(g.road.mnvr_entry, k.entry);
    }
    // A route of one via cannot be followed leg by leg.
    const std::uint8_t one = route({a}, "Single");
    nav_go_saved_rte(one);
    apply(0, 0);
    EXPECT_EQ(g.road.mode, 0);
    EXPECT_EQ(g.follow.kind, 0);
}

// An active route of one point selected as the calculated route has no leg to place the vehicle
// on: nothing is followed, and fixes go on.
TEST_F(Following, AnActiveRouteOfOnePointIsNotFollowed) {
    auto rec = std::make_unique<udb_rte_rec>();
    rec->track = 255;
    rec->count = 1;
    rec->vias[0] = wpt("A", 0, 0);
    ASSERT_EQ(udb_rte_put(64, UDB_RTE_ACTIVE, rec.get()), UDB_OK);
    nav_road_load(UDB_RTE_ACTIVE);
    apply(0, 0);
    const nav_block &g = nav_g();
    EXPECT_EQ(g.road.mode, 0);
    EXPECT_EQ(g.road.cur, NAV_NONE);
    fix(10, 10);
    EXPECT_EQ(g.road.mode, 0);
}

TEST_F(Following, TheTargetStepsOnOncePassedUnderRuleZeroOnly) {
    const std::uint16_t a = wpt("A", 0, 0), b = wpt("B", 0, 1000), c = wpt("C", 1000, 1000);
    const std::uint8_t r = route({a, b, c}, "Corner");
    const std::vector<std::uint16_t> v = vias(r);
    ASSERT_EQ(v.size(), 3u);
    nav_block &g = nav_g();
    for (std::uint8_t rule : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(rule));
        g.advance = rule;
        nav_go_saved_rte(r);
        apply(0, 500);
        ASSERT_EQ(g.road.cur, 1);
        // Before the corner, then round it.
        fix(0, 900);
        EXPECT_EQ(g.road.cur, 1);
        fix(10, 1010);
        EXPECT_EQ(g.road.cur, rule == 0 ? 2 : 1);
        if (rule == 0) {
            EXPECT_EQ(g.follow.via, 2);
            EXPECT_EQ(g.road.tgt_wpt, v[2]);
            EXPECT_EQ(g.road.from_wpt, v[1]);
            EXPECT_EQ(g.road.mnvr_ord, 2);
        }
    }
    // By hand: rule 1 allows the steps both ways.
    EXPECT_TRUE(nav_rte_step_next());
    EXPECT_EQ(g.road.cur, 2);
    EXPECT_FALSE(nav_rte_step_next()); // at the last entry
    EXPECT_TRUE(nav_rte_step_prev());
    EXPECT_EQ(g.road.cur, 1);
    EXPECT_EQ(g.road.tgt_wpt, v[1]);
}

TEST_F(Following, EditsOfTheFollowedRoute) {
    const std::uint16_t a = wpt("A", 0, 0), b = wpt("B", 0, 1000), c = wpt("C", 1000, 1000),
                        d = wpt("D", 2000, 1000);
    const std::uint8_t r = route({a, b, c, d}, "Line");
    const std::vector<std::uint16_t> v = vias(r);
    ASSERT_EQ(v.size(), 4u);
    nav_block &g = nav_g();
    nav_go_saved_rte(r);
    apply(0, 0);
    nav_rte_follow_from_via(2);
    EXPECT_EQ(g.follow.dest, v[2]);
    apply(0, 500);
    // A via inserted before the one approached: the via moves on with it.
    std::uint16_t ins[2] = {1, d};
    ASSERT_EQ(udb_rte_put(73, r, ins), UDB_OK);
    ASSERT_EQ(vias(r)[3], v[2]);
    nav_rte_resync();
    EXPECT_EQ(g.follow.kind, 1);
    EXPECT_EQ(g.follow.via, 3);
    // The via approached deleted: a go-to of the old destination.
    std::uint16_t del[1] = {3};
    ASSERT_EQ(udb_rte_put(75, r, del), UDB_OK);
    nav_rte_resync();
    EXPECT_EQ(g.follow.kind, 2);
    EXPECT_EQ(g.follow.via, 0);
    EXPECT_EQ(g.follow.dest, v[2]);
    EXPECT_EQ(g.follow.pending, 1);
    // A waypoint replaced in the followed route: the destination and the stored state take it.
    apply(0, 500);
    EXPECT_EQ(g.road.mode, 2);
    const std::uint16_t e = wpt("E", 1000, 1010);
    const nav_wpt_rename rn{r, v[2], e};
    nav_road_rename_wpt(&rn);
    EXPECT_EQ(g.follow.dest, e);
    EXPECT_EQ(g.road.tgt_wpt, e);
    nav_resume_rec stored{};
    ASSERT_TRUE(nav_resume_load(&stored));
    EXPECT_EQ(stored.dest, e);
}

// Raw records written under a tag before the navigation loads them.
void put_tag(std::uint16_t tag, const void *data, std::uint32_t size) {
    nvm_chunk_ref ref = nullptr;
    nvm_get(tag, &ref);
    nvm_write(tag, data, size, &ref);
}
template <class T> std::vector<std::uint8_t> bytes(std::initializer_list<T> v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}
std::vector<std::uint8_t> read_tag(std::uint16_t tag) {
    std::vector<std::uint8_t> b(64);
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t n = nvm_read(tag, b.data(), static_cast<std::uint32_t>(b.size()), &ref);
    b.resize(n == NVM_NONE ? 0 : n);
    return b;
}

TEST_F(Following, StoredRecordsOutOfRangeTakeDefaultsAndAreWrittenBack) {
    nav_block &g = nav_g();
    // Resume record: kind 9, route 77, advance 5, radius NaN.
    std::uint8_t resume[16] = {9, 0, 0x05, 0x00, 77, 0, 0x10, 0x00, 5, 0, 0, 0};
    const float nan = std::nanf("");
    std::memcpy(resume + 12, &nan, 4);
    put_tag(0x1165, resume, sizeof resume);
    // Speeds: one too slow, one no number.
    float speeds[9] = {3, 0.1f, 13, 18, 24, 28, std::nanf(""), 35, 9};
    put_tag(0x110D, speeds, sizeof speeds);
    // Guidance: alert mode 9, a negative off-course distance.
    std::uint8_t guid[44] = {1, 0, 9, 2};
    const float neg = -5.0f;
    std::memcpy(guid + 20, &neg, 4);
    put_tag(0x1021, guid, sizeof guid);
    // Origin: latitude beyond the pole.
    const float origin[2] = {4.0f, 0.1f};
    put_tag(0x112E, origin, sizeof origin);
    init();
    EXPECT_EQ(g.follow.via, 5);
    EXPECT_EQ(g.follow.route, 255);
    EXPECT_EQ(g.follow.dest, 0x10);
    EXPECT_EQ(g.resume.kind, 0);
    EXPECT_EQ(g.advance, 0);
    EXPECT_EQ(g.arrival_radius, 100.0f);
    EXPECT_EQ(g.speeds[0], 3.0f);
    EXPECT_FLOAT_EQ(g.speeds[1], 8.9409447f);
    EXPECT_FLOAT_EQ(g.speeds[6], 31.293308f);
    EXPECT_EQ(g.guid.off_course_on, 1);
    EXPECT_EQ(g.guid.dest_mode, 3);
    EXPECT_EQ(g.guid.turn_mode, 2);
    EXPECT_EQ(g.guid.off_course_dist, 500.0f);
    EXPECT_EQ(g.origin.lat, NAV_UNSET);
    EXPECT_EQ(g.origin.lon, NAV_UNSET);
    const std::string l = log();
    for (const char *line : {"resume record out of range", "road speeds out of range",
                             "guidance settings out of range", "stored origin"})
        EXPECT_NE(l.find(line), std::string::npos) << line;
    // Written back corrected.
    const auto r = read_tag(0x1165);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[4], 255);
    float radius = 0;
    std::memcpy(&radius, r.data() + 12, 4);
    EXPECT_EQ(radius, 100.0f);
    const auto s = read_tag(0x110D);
    ASSERT_EQ(s.size(), 36u);
    float s1 = 0;
    std::memcpy(&s1, s.data() + 4, 4);
    EXPECT_FLOAT_EQ(s1, 8.9409447f);
    EXPECT_EQ(read_tag(0x1021)[2], 3);
    const auto o = read_tag(0x112E);
    ASSERT_EQ(o.size(), 8u);
    float lat = 0;
    std::memcpy(&lat, o.data(), 4);
    EXPECT_EQ(lat, NAV_UNSET);
}

TEST_F(Following, TheOlderResumeRecordIsConvertedOnce) {
    nvm_chunk_ref ref = nullptr;
    if (nvm_get(0x1165, &ref) != NVM_NONE && ref != nullptr)
        nvm_delete(ref);
    // Via 3, route 7, destination 0x22, advance 2.
    const std::uint8_t old[14] = {4, 0, 3, 0, 7, 0, 0x22, 0, 0, 0, 0, 0, 2, 0};
    put_tag(0x1024, old, sizeof old);
    init();
    nav_block &g = nav_g();
    EXPECT_EQ(g.resume.kind, 0); // its kind is not taken over
    EXPECT_EQ(g.follow.via, 3);
    EXPECT_EQ(g.follow.route, 7);
    EXPECT_EQ(g.follow.dest, 0x22);
    EXPECT_EQ(g.advance, 2);
    EXPECT_EQ(g.arrival_radius, 100.0f);
    EXPECT_TRUE(read_tag(0x1024).empty());
    const auto r = read_tag(0x1165);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[2], 3);
    EXPECT_EQ(r[4], 7);
    EXPECT_EQ(r[8], 2);
}

} // namespace
