// "NAV main" on the virtual clock with a scripted receiver: route requests from the vehicle wait
// for a fix and retry every 5 s, cancels, and the calculation's results as UI event 19; and the
// calculation driver, which stores a route only when every leg was found.

#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "NAV/nav_int.h"
#include "NVM/nvm.h"
#include "PVT/PVT_Interface.h"
#include "PVT/pvt_int.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/wait_until.h"

#include "ce/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kTaskPi = 3.14159265358979323846;

// A receiver standing in Monaco whose fix type and error estimates the test sets.
class Receiver : public PVT_Interface {
public:
    std::atomic<std::uint16_t> type{1};
    std::atomic<bool> estimates{true};

    bool Poll(std::uint32_t) override { return false; }
    bool GetRecord(pvt_rec *out) override {
        *out = pvt_rec{};
        out->fix = type;
        out->lat = 43.73 * kTaskPi / 180;
        out->lon = 7.42 * kTaskPi / 180;
        return true;
    }
    void SetSimHeading(float, std::uint8_t) override {}
    void SetSimSpeed(float) override {}
    void SetPosition(utl_pos_rad) override {}
    void SetAltitude(float) override {}
    bool GetAltitude(float *out) override {
        *out = 50;
        return type >= 2;
    }
    bool GetFix(std::uint16_t *out) override {
        *out = type;
        return true;
    }
    bool GetPosition(utl_pos_rad *out) override {
        *out = utl_pos_rad{43.73 * kTaskPi / 180, 7.42 * kTaskPi / 180};
        return type >= 2;
    }
    bool GetTimeOfWeek(double *out) override {
        *out = 100000;
        return type >= 2;
    }
    bool GetTrack(float *) override { return false; }
    bool GetSpeed(float *out) override {
        *out = 0;
        return type >= 2;
    }
    bool GetUpVelocity(float *) override { return false; }
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override {
        *epe = *eph = *epv = 4.0f;
        return estimates;
    }
    bool GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) override { return false; }
    bool GetSatellites(pvt_sat_list *) override { return false; }
};

std::mutex g_lock;
std::vector<std::string> g_seen; // "152", "153", "ui19:<result>", "140"
std::atomic<int> g_calcs{0};
std::atomic<std::uint8_t> g_result{4};

void note(const std::string &s) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_seen.push_back(s);
}
std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_seen;
}
bool saw(const std::string &s) {
    const auto v = seen();
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A user waypoint `north` metres north of the receiver's place.
std::uint16_t wpt(const char *name, double north) {
    udb_wpt_rec w{};
    w.symbol = 18;
    w.altitude = 1e25f;
    const utl_pos_radf r{static_cast<float>(43.73 * kTaskPi / 180 + north / 6378137.0),
                         static_cast<float>(7.42 * kTaskPi / 180)};
    utl_cnvt_run(UTL_CNVT_POS_F, &w.pos, &r, UTL_TO_INTERNAL);
    std::snprintf(w.name, sizeof w.name, "%s", name);
    std::uint16_t slot = 0xFFFF;
    EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    return slot;
}

std::uint8_t fake_calc(tsk_mhndl *list, std::uint8_t, std::uint8_t) {
    ++g_calcs;
    tsk_mem_free(list);
    return g_result;
}

class NavMain : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_seen.clear();
        }
        g_calcs = 0;
        g_result = 4;
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t code, std::uintptr_t arg) {
            if (code == 19)
                note("ui19:" + std::to_string(arg));
        };
        hub_.alert = [](std::uint8_t) {};
        hub_.alert_clear = [](std::uint8_t) {};
        hub_.map_event = [](std::uint8_t, const void *) {};
        hub_.map_set = [](std::uint8_t, void *) {};
        hub_.say = [](std::uint8_t) {};
        hub_.signal = [](vpm_task, tsk_evnt_bits) {};
        vpm_hub_set(&hub_);
        vpm_set_event_watch([](vpm_evt_code c) {
            if (c == 140 || c == 152 || c == 153)
                note(std::to_string(c));
        });
        pvt_active = &rx_;
        sys_busy_set(1);
        nvm_init();
        dbm_init();
        udb_rte_start();
        nav_calc_set(&fake_calc);
        nav_init();
        nav_start();
        // The start resets and asks to follow nothing: wait until that is done.
        EXPECT_TRUE(tessel::test::wait_until([] { return saw("140"); }));
    }
    void TearDown() override {
        nav_stop();
        nav_calc_set(nullptr);
        nav_state_reset();
        pvt_active = nullptr;
        sys_busy_set(0);
        vpm_set_event_watch(nullptr);
        vpm_hub_set(nullptr);
    }
    static void bits(tsk_evnt_bits b) { tsk_evnt_set(nav_get_task(), b); }
    // A change of the fix state as the event hub hands it on.
    void fix(std::uint16_t type) {
        rx_.type = type;
        bits(0x200);
    }
    // Waits until NAV main has handled everything sent so far: a follow request's event 140.
    static void settle() {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_seen.clear();
        }
        bits(0x400);
        ASSERT_TRUE(tessel::test::wait_until([] { return saw("140"); }));
    }

    tessel::test::Device device_;
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
    vpm_hub_callees hub_{};
    Receiver rx_;
};

TEST_F(NavMain, ARequestFromTheVehicleWaitsForAFixThenCalculates) {
    g_result = 2;
    nav_go_wpt_list(7, 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_calc_get_status() == 1; }));
    EXPECT_EQ(g_calcs, 0);
    fix(3);
    ASSERT_TRUE(tessel::test::wait_until([] { return saw("ui19:2"); }));
    EXPECT_EQ(g_calcs, 1);
    EXPECT_EQ(nav_calc_get_status(), 0);
    EXPECT_FALSE(nav_calc_is_active());
    // Waiting (152), calculating (152), the result (153).
    std::vector<std::string> calc;
    for (const std::string &s : seen())
        if (s != "140")
            calc.push_back(s);
    EXPECT_EQ(calc, (std::vector<std::string>{"152", "152", "153", "ui19:2"}));
}

TEST_F(NavMain, CancelWhileWaitingEndsTheRequestAtOnce) {
    nav_go_wpt_list(7, 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_calc_get_status() == 1; }));
    nav_calc_cancel();
    EXPECT_TRUE(saw("ui19:5"));
    EXPECT_EQ(nav_calc_get_status(), 0);
    // The next fix starts nothing.
    fix(3);
    settle();
    EXPECT_EQ(g_calcs, 0);
    // A cancel before a new request does not stop that request: its arrival clears the cancel.
    nav_calc_cancel();
    g_result = 0;
    nav_go_wpt_list(7, 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return g_calcs == 1; }));
}

TEST_F(NavMain, WithoutAGoodEstimateTheRequestIsRetriedEveryFiveSeconds) {
    rx_.estimates = false; // no error estimate: none is good enough
    fix(3);
    settle();
    nav_go_wpt_list(7, 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_calc_get_status() == 1; }));
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    ce::clock::advance(4999);
    settle();
    EXPECT_EQ(g_calcs, 0);
    ce::clock::advance(1); // the first retry: still no estimate, the timer runs again
    settle();
    EXPECT_EQ(g_calcs, 0);
    EXPECT_EQ(nav_calc_get_status(), 1);
    // Once the receiver gives a good estimate, a retry within 5 s calculates.
    rx_.estimates = true;
    const std::uint32_t from = tsk_get_tick();
    ASSERT_TRUE(
        tessel::test::wait_until([] { return g_calcs == 1; }, [] { ce::clock::advance(100); }));
    EXPECT_LE(tsk_get_tick() - from, 5100u);
}

// A request from a list while one from the vehicle waits for a good estimate is calculated at once
// and ends the wait: the retry already timed finds nothing waiting and calculates nothing, though
// the estimates have turned good.
TEST_F(NavMain, ARequestFromAListEndsTheWaitForAGoodEstimate) {
    rx_.estimates = false;
    fix(3);
    settle();
    nav_go_wpt_list(7, 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_calc_get_status() == 1; }));
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    const std::uint16_t pts[2] = {wpt("A", 0), 7};
    nav_go_wpt_list(7, nav_make_list(0, UDB_RTE_ACTIVE, 0, pts, 2));
    ASSERT_TRUE(tessel::test::wait_until([] { return g_calcs == 1; }));
    rx_.estimates = true;
    for (int i = 0; i < 3; ++i) {
        ce::clock::advance(5000);
        settle();
    }
    EXPECT_EQ(g_calcs, 1);
}

TEST_F(NavMain, ACalculatedRouteIsLoadedAndFollowed) {
    // A calculation that stores route 50 of three vias.
    static std::uint16_t pts[3];
    pts[0] = wpt("S", 0);
    pts[1] = wpt("M", 500);
    pts[2] = wpt("E", 1000);
    nav_calc_set([](tsk_mhndl *list, std::uint8_t route, std::uint8_t) -> std::uint8_t {
        ++g_calcs;
        tsk_mem_free(list);
        auto r = std::make_unique<udb_rte_rec>();
        r->track = 255;
        r->count = 3;
        std::copy(std::begin(pts), std::end(pts), r->vias);
        return udb_rte_put(64, route, r.get()) == UDB_OK ? 0 : 4;
    });
    fix(3);
    settle();
    nav_go_wpt_list(pts[2], 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return saw("ui19:0"); }));
    // Placed on the route's first leg.
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_road_get_next_via_ord() == 1; }));
    EXPECT_EQ(nav_get_last_mnvr_idx(), 2);
    tsk_sem_hold hold(&nav_g().sem);
    EXPECT_EQ(nav_g().follow.kind, 4);
    EXPECT_EQ(nav_g().follow.route, 50);
    EXPECT_EQ(nav_g().follow.via, 1);
}

// A restart resumes the calculated route 50 that was followed: loaded again and followed from
// its first leg, without a new calculation.
TEST_F(NavMain, AFollowedRouteIsResumedAfterARestart) {
    static std::uint16_t pts[3];
    pts[0] = wpt("S", 0);
    pts[1] = wpt("M", 1000);
    pts[2] = wpt("E", 2000);
    nav_calc_set([](tsk_mhndl *list, std::uint8_t route, std::uint8_t) -> std::uint8_t {
        ++g_calcs;
        tsk_mem_free(list);
        auto r = std::make_unique<udb_rte_rec>();
        r->track = 255;
        r->count = 3;
        std::copy(std::begin(pts), std::end(pts), r->vias);
        return udb_rte_put(64, route, r.get()) == UDB_OK ? 0 : 4;
    });
    fix(3);
    settle();
    nav_go_wpt_list(pts[2], 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return saw("ui19:0"); }));
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_road_get_next_via_ord() == 1; }));
    ASSERT_EQ(g_calcs, 1);
    // NAV main stores what it follows once the route is set up (the resume record: kind in byte
    // 0, route in byte 4): a restart resumes that.
    ASSERT_TRUE(tessel::test::wait_until([] {
        std::uint8_t b[16] = {};
        nvm_chunk_ref ref = nullptr;
        return nvm_read(0x1165, b, sizeof b, &ref) == sizeof b && b[0] == 4 && b[4] == 50;
    }));
    nav_stop();
    nav_init();
    nav_start();
    fix(3); // the receiver's fix after the restart
    // The receiver goes on reporting new fixes (every 50 ms here) until the route is followed:
    // a request that meets no fix yet waits for the next one.
    int polls = 0;
    ASSERT_TRUE(tessel::test::wait_until(
        [] {
            tsk_sem_hold hold(&nav_g().sem);
            return nav_g().follow.kind == 4 && nav_g().road.mode == 4 && !nav_g().follow.pending;
        },
        [&] {
            if (++polls % 50 == 0)
                bits(0x100);
        }))
        << "kind " << int{nav_g().follow.kind} << ", mode " << int{nav_g().road.mode}
        << ", pending " << int{nav_g().follow.pending} << ", calculations " << g_calcs;
    tsk_sem_hold hold(&nav_g().sem);
    EXPECT_EQ(nav_g().follow.route, 50);
    EXPECT_EQ(nav_g().road.count, 3);
    EXPECT_EQ(g_calcs, 1);
}

// The driver on its own: each leg is answered by a stand-in of the search.
struct LegScript {
    std::vector<std::int32_t> statuses; // one per leg
    bool cancel_at_second = false;
};
LegScript g_legs;
int g_leg_calls = 0;

std::int32_t script_leg(const nav_leg_req *leg, udb_rte_rec *rec) {
    ++g_leg_calls;
    if (g_legs.cancel_at_second && leg->index == 1)
        nav_cb().cancel = 1;
    const std::int32_t st = leg->index < g_legs.statuses.size() ? g_legs.statuses[leg->index] : 0;
    if (st == 0) {
        if (leg->index == 0)
            rec->vias[rec->count++] = leg->from;
        rec->vias[rec->count++] = leg->to;
    }
    return st;
}

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        nvm_init();
        dbm_init();
        udb_rte_start();
        nav_state_init();
        nav_cb().cancel = 0;
        nav_calc_set_leg(&script_leg);
        for (int i = 0; i < 3; ++i) {
            udb_wpt_rec w{};
            w.symbol = 18;
            w.altitude = 1e25f;
            w.pos = utl_pos_sc{0x1F000000 + i * 1000, 0x05000000};
            std::snprintf(w.name, sizeof w.name, "W%d", i);
            EXPECT_EQ(udb_wpt_add(0, &w, &wpts_[i]), UDB_OK);
        }
    }
    void TearDown() override {
        nav_calc_set_leg(nullptr);
        nav_cb().cancel = 0;
        nav_state_reset();
    }
    static tsk_mhndl list(std::vector<std::uint16_t> points, std::uint16_t claimed = 0) {
        tsk_mhndl h = 0;
        tsk_mem_alloc(static_cast<std::uint32_t>(6 + 2 * points.size()), TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = 0;
        b[1] = 50;
        b[2] = b[3] = 0;
        const std::uint16_t n = claimed ? claimed : static_cast<std::uint16_t>(points.size());
        std::memcpy(b + 4, &n, 2);
        std::memcpy(b + 6, points.data(), 2 * points.size());
        return h;
    }
    static std::vector<std::uint16_t> stored() {
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, 50, &h) != UDB_OK || h == 0)
            return {};
        const auto *r = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
        std::vector<std::uint16_t> v(r->vias, r->vias + r->count);
        tsk_mem_free(&h);
        return v;
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    tessel::test::Device device_;
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
    std::uint16_t wpts_[3] = {};
};

TEST_F(Driver, ResultsAndTheStoredRouteOnlyOnSuccess) {
    struct Case {
        const char *what;
        std::vector<std::int32_t> statuses;
        bool cancel;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"no road near the start", {4}, false, 1},
        {"none near the destination", {0, 5}, false, 2},
        {"out of memory", {2}, false, 3},
        {"no route", {6}, false, 4},
        {"cancelled during the second leg", {0, 6}, true, 5},
    };
    // A route stored before: no failure may touch it.
    auto first = std::make_unique<udb_rte_rec>();
    first->track = 255;
    first->count = 2;
    first->vias[0] = wpts_[0];
    first->vias[1] = wpts_[1];
    ASSERT_EQ(udb_rte_put(64, 50, first.get()), UDB_OK);
    const std::vector<std::uint16_t> before = stored();
    ASSERT_EQ(before.size(), 2u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_legs = LegScript{c.statuses, c.cancel};
        nav_cb().cancel = 0;
        tsk_mhndl h = list({wpts_[0], wpts_[1], wpts_[2]});
        EXPECT_EQ(nav_calc_arte(&h, 50, 1), c.result);
        EXPECT_EQ(h, 0u); // taken over and freed
        EXPECT_EQ(stored(), before);
    }
    g_legs = LegScript{{0, 0}, false};
    nav_cb().cancel = 0;
    tsk_mhndl h = list({wpts_[2], wpts_[1], wpts_[0]});
    EXPECT_EQ(nav_calc_arte(&h, 50, 1), 0);
    // The active route holds copies of the user waypoints: compare where they are.
    const std::vector<std::uint16_t> after = stored();
    ASSERT_EQ(after.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        utl_pos_sc got{}, want{};
        dbm_wpt_get(11, after[i], &got);
        dbm_wpt_get(11, wpts_[2 - i], &want);
        EXPECT_EQ(got.lat, want.lat) << i;
    }
}

TEST_F(Driver, InvalidListsAreRefusedWithTheFailingPoint) {
    g_legs = LegScript{};
    g_leg_calls = 0;
    struct Case {
        std::vector<std::uint16_t> points;
        std::uint16_t claimed;
        const char *line;
    };
    const Case cases[] = {
        {{0xFFFF}, 0, " i 0 idx 65535 nmbr_pnts 1 "},
        {{0xFFFF, 0xFFFF}, 0, " i 1 idx 65535 nmbr_pnts 2 "},
        {{0xFFFF, 4000}, 0, " i 1 idx 4000 nmbr_pnts 2 "},
        // A list claiming more points than its block holds.
        {{0xFFFF, 1}, 9, " i 0 idx 65535 nmbr_pnts 9 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tsk_mhndl h = list(c.points, c.claimed);
        EXPECT_EQ(nav_calc_arte(&h, 50, 1), 4);
        EXPECT_NE(log().find(c.line), std::string::npos);
    }
    EXPECT_EQ(g_leg_calls, 0);
}

TEST(NavCalc, ExpectedCalculationTimes) {
    struct Case {
        float distance;
        std::uint8_t switching;
        float seconds;
    };
    const Case cases[] = {
        {1000, 0, 5.0f},      {16000, 4, 5.0f},   {30000, 0, 9.32055f},
        {30000, 4, 11.1847f}, {100000, 0, 30.0f}, {100000, 4, 36.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(nav_calc_expect_time(c.distance, c.switching), c.seconds, 1e-3)
            << c.distance << " " << int(c.switching);
}

} // namespace

namespace {

std::mutex g_list_lock;
std::vector<std::uint16_t> g_list_seen;

std::uint8_t keep_list(tsk_mhndl *list, std::uint8_t, std::uint8_t) {
    {
        std::lock_guard<std::mutex> hold(g_list_lock);
        const auto *b = static_cast<const std::uint8_t *>(tsk_mem_lock(*list));
        std::uint16_t n = 0;
        std::memcpy(&n, b + 4, 2);
        g_list_seen.assign(n, 0);
        std::memcpy(g_list_seen.data(), b + 6, 2u * n);
    }
    ++g_calcs;
    tsk_mem_free(list);
    return 0;
}

} // namespace

// Sixty waypoints from the user interface: the first and the last 49 are calculated.
TEST_F(NavMain, AListOfSixtyWaypointsKeepsTheFirstAndTheLast49) {
    nav_calc_set(&keep_list);
    std::vector<std::uint16_t> w(60);
    for (int i = 0; i < 60; ++i)
        w[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(100 + i);
    cdp_arte_go_wpt_list(w.data(), 60);
    ASSERT_TRUE(tessel::test::wait_until([] { return g_calcs == 1; }));
    std::lock_guard<std::mutex> hold(g_list_lock);
    ASSERT_EQ(g_list_seen.size(), 50u);
    EXPECT_EQ(g_list_seen.front(), 100);
    EXPECT_EQ(g_list_seen[1], 111);
    EXPECT_EQ(g_list_seen.back(), 159);
}

namespace {

std::atomic<int> g_bkgd_legs{0};
std::atomic<bool> g_bkgd_release{false};

// A background leg that runs until it is released or told to stop.
std::int32_t slow_leg(const nav_leg_req *leg, udb_rte_rec *rec) {
    ++g_bkgd_legs;
    while (!g_bkgd_release) {
        if (!nav_calc_abort_cb(7, 0, 0, 50, 0))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (leg->index == 0)
        rec->vias[rec->count++] = leg->from;
    rec->vias[rec->count++] = leg->to;
    return 0;
}

} // namespace

// A preview being calculated when NAV main starts a calculation of its own: the background task
// is restarted, takes its saved request up again and finishes it once.
TEST_F(NavMain, ABackgroundCalculationRestartsForTheActiveRoute) {
    g_bkgd_legs = 0;
    g_bkgd_release = false;
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 187)
            note("187");
    });
    const std::uint16_t pts[2] = {wpt("A", 0), wpt("B", 500)};
    nav_calc_set_leg(&slow_leg);
    nav_bkgd_post_avoid(UDB_RTE_DETOUR, pts, 2);
    ASSERT_TRUE(tessel::test::wait_until([] { return g_bkgd_legs == 1 && nav_bkgd_is_busy(); }));
    // NAV main calculates (its own stand-in): the preview starts again.
    fix(3);
    nav_go_wpt_list(pts[1], 0);
    ASSERT_TRUE(tessel::test::wait_until([] { return g_calcs == 1; }));
    ASSERT_TRUE(tessel::test::wait_until([] { return g_bkgd_legs == 2; }));
    EXPECT_FALSE(saw("187"));
    g_bkgd_release = true;
    ASSERT_TRUE(tessel::test::wait_until([] { return saw("187"); }));
    EXPECT_FALSE(nav_bkgd_is_busy());
    EXPECT_EQ(g_bkgd_legs, 2);
    nav_calc_set_leg(nullptr);
    std::uint16_t count = 0;
    EXPECT_EQ(udb_rte_get(87, UDB_RTE_DETOUR, &count), UDB_OK);
    EXPECT_EQ(count, 2);
}
