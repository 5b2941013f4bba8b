// The simulator: once a second it moves along the heading at the speed that navigation sets,
// stamped with the device clock, on the virtual clock; silent while the port search runs.

#include "pvt_fixture.h"

#include "DBM/dbm.h"
#include "PVT/PVT_Interface.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "ce/time.h"
#include "support/wait_until.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSimPi = 3.14159265358979323846;
// Degrees in one radian: dividing by it turns degrees into radians, multiplying goes back. The PVT
// calls here take and give radians, GeographicLib takes degrees.
constexpr double kSimDeg = 180.0 / kSimPi;

// Runs the real receiver task against the virtual clock. The helpers work in lockstep with it:
// move the clock, wait until the task sleeps on it again, then read what the tick published.
class PvtSim : public PvtTest {
protected:
    // Simulator mode, started at a position (degrees).
    void start_sim(double lat, double lon) {
        // The mode must be off before the start, since the same default settings would otherwise
        // ask for the card's receiver.
        sys_gps_mode_set(SYS_GPS_OFF);
        start(PvtSettings{});
        // Once the task waits in the simulator's first tick, its own seeding is done.
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        const utl_pos_rad p{lat / kSimDeg, lon / kSimDeg};
        pvt_set_initial_pos(&p);
        // Drops the events of the start, so that a later new_fixes() counts ticks alone.
        engine_events();
    }
    // One second of the virtual clock: the simulator's next tick.
    static void tick() {
        // The advance only wakes the task. Without the wait that follows, a test could read the
        // old position, or move the clock again before the task sleeps on it.
        ce::clock::advance(1000);
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    }
    static utl_pos_rad position() {
        utl_pos_rad p{};
        EXPECT_TRUE(pvt_get_position(0, &p));
        return p;
    }
    // Reading the events also takes them away, so each call counts the fixes since the last read.
    static int new_fixes() {
        const auto e = engine_events();
        return int(std::count(e.begin(), e.end(), VPM_EVT_NEW_FIX));
    }
};

TEST_F(PvtSim, EachSecondMovesAlongTheHeadingAsGeodesicsSay) {
    struct Case {
        double lat, lon, heading_deg;
        float speed;
        std::uint8_t follow_route; // navigation steers nothing while no route is followed
    };
    // The fourth case crosses the 180th meridian: 0.0002 degrees at the equator are about 22 m,
    // passed in the second step at 13.9 m/s.
    const Case cases[] = {
        {38.03, -94.80, 90, 10.0f, 0}, {47.0, 8.5, 0, 30.0f, 0},   {-33.9, 151.2, 225, 25.0f, 1},
        {0.0, 179.9998, 90, 13.9f, 0}, {69.6, 18.9, 300, 4.2f, 0},
    };
    const auto &g = GeographicLib::Geodesic::WGS84();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon << " " << c.heading_deg << " deg "
                                        << c.speed << " m/s");
        start_sim(c.lat, c.lon);
        pvt_send_command(c.follow_route, float(c.heading_deg / kSimDeg));
        pvt_sim_set_speed(c.speed);
        float v = 0, track = 0;
        // Read before any tick: a new speed shows at once, not with the next record.
        ASSERT_TRUE(pvt_get_velocity(&v));
        EXPECT_NEAR(v, c.speed, 1e-4);
        float en[2] = {};
        ASSERT_TRUE(pvt_get_vel_en(en));
        // East is the sine part and north the cosine part, as the heading runs clockwise from
        // north: 90 degrees at 10 m/s gives 10 east and 0 north.
        EXPECT_NEAR(en[0], c.speed * std::sin(c.heading_deg / kSimDeg), 1e-3);
        EXPECT_NEAR(en[1], c.speed * std::cos(c.heading_deg / kSimDeg), 1e-3);
        for (int i = 0; i < 10; ++i) {
            const utl_pos_rad before = position();
            tick();
            const utl_pos_rad after = position();
            double lat2 = 0, lon2 = 0;
            // The distance in metres equals the speed because a step lasts one second. Each step
            // starts from the position just read, so the 1 m limit holds for a single step and
            // errors do not add up.
            g.Direct(before.lat * kSimDeg, before.lon * kSimDeg, c.heading_deg, c.speed, lat2,
                     lon2);
            double off = 0;
            // Measuring the distance between the two points avoids comparing longitudes, which
            // jump from 180 to -180.
            g.Inverse(lat2, lon2, after.lat * kSimDeg, after.lon * kSimDeg, off);
            EXPECT_LT(off, 1.0) << "step " << i;
        }
        EXPECT_EQ(new_fixes(), 10);
        ASSERT_TRUE(pvt_get_track(&track));
        EXPECT_NEAR(track, c.heading_deg / kSimDeg, 1e-6);
        pvt_stop();
    }
}

TEST_F(PvtSim, TicksArePacedToASecondAndStampedWithTheDeviceClock) {
    start_sim(38.03, -94.8);
    const utl_pos_rad start = position();
    auto tow = [] {
        double t = 0;
        EXPECT_TRUE(pvt_get_tow(&t));
        return t;
    };
    // 2010-01-01 00:00 UTC is the start of day 5 of its GPS week.
    EXPECT_EQ(tow(), 5 * 86400.0);
    // One millisecond short of the tick; the task still sleeps, so there is nothing to wait for.
    ce::clock::advance(999);
    EXPECT_EQ(new_fixes(), 0);
    ce::clock::advance(1);
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    EXPECT_EQ(new_fixes(), 1);
    ce::clock::advance(500);
    EXPECT_EQ(new_fixes(), 0) << "the next poll comes at once and waits";
    ce::clock::advance(500);
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    EXPECT_EQ(new_fixes(), 1);
    // Two ticks after 432000, the start of day 5, the time of week is 432002.
    EXPECT_EQ(tow(), 5 * 86400.0 + 2);

    // Standing still: the time runs on, the position stays.
    for (int i = 0; i < 3; ++i)
        tick();
    const utl_pos_rad now = position();
    // Compared exactly: a tick at speed zero must not shift the position even by rounding.
    EXPECT_EQ(now.lat, start.lat);
    EXPECT_EQ(now.lon, start.lon);
    EXPECT_EQ(tow(), 5 * 86400.0 + 5);
    EXPECT_FALSE(pvt_is_moving());
    pvt_sim_set_speed(0.1f);
    EXPECT_TRUE(pvt_is_moving()) << "0.1 m/s counts as moving";
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_3D_DIFF);
    EXPECT_EQ(pvt_get_epe(4), 0.0f);
    EXPECT_EQ(pvt_get_epe(7), UTL_MISSING_FLOAT);
    float alt = 0;
    EXPECT_TRUE(pvt_get_altitude(&alt));
    EXPECT_EQ(alt, 300.0f) << "seeded with the stored altitude";
}

TEST_F(PvtSim, AClockThatCannotBeReadStandsAtTheDefaultDate) {
    // Set before the start, so that the simulator meets this date from its first reading.
    const SYSTEMTIME early{1985, 6, 0, 1, 12, 0, 0, 0};
    ASSERT_TRUE(SetSystemTime(&early));
    start_sim(38.03, -94.8);
    tick();
    utl_gps_wk w{};
    const utl_time t = dbm_default_time();
    utl_cnvt_run(UTL_CNVT_GPS_WEEK, &w, &t, UTL_TO_DISPLAY);
    double tow = 0;
    ASSERT_TRUE(pvt_get_tow(&tow));
    // No second is added for the tick, unlike with a readable clock: the time stands still.
    EXPECT_EQ(tow, double(w.second));
    EXPECT_EQ(sys_gps_week_get(), std::uint32_t(w.week)) << "published with its week";
}

TEST_F(PvtSim, OutsideSimulatorModeItHasNoFix) {
    // Built directly, with no task behind it, so the answers come from the object alone.
    PVT_InterfaceSim sim(false);
    // A value no fix type here uses, so the check fails if GetFix leaves it unwritten.
    std::uint16_t fix = 99;
    EXPECT_TRUE(sim.GetFix(&fix));
    EXPECT_EQ(fix, PVT_FIX_UNUSABLE);
    pvt_rec rec{};
    // Having no fix is still a successful answer: the call returns true and the record says
    // unusable.
    EXPECT_TRUE(sim.GetRecord(&rec));
    EXPECT_EQ(rec.fix, PVT_FIX_UNUSABLE);
    sys_gps_mode_set(SYS_GPS_OFF);
    // The same object now answers differently, so the mode is looked up at the call and not kept
    // from construction.
    EXPECT_TRUE(sim.GetFix(&fix));
    EXPECT_EQ(fix, PVT_FIX_3D_DIFF);
}

TEST_F(PvtSim, WhileThePortSearchRunsItIsSilent) {
    PvtSettings s;
    s.port = 0;
    s.autodetect = 1;
    start(s);
    EXPECT_EQ(pvt_get_status(), 1) << "searching";
    // Heading and speed are given so that the silence below is not merely a simulator with nothing
    // to do.
    pvt_send_command(0, 1.0f);
    pvt_sim_set_speed(20.0f);
    for (int i = 0; i < 3; ++i)
        ce::clock::advance(1000);
    EXPECT_EQ(new_fixes(), 0);
    float f = 0;
    double d = 0;
    utl_pos_rad p{};
    EXPECT_FALSE(pvt_get_position(0, &p));
    EXPECT_FALSE(pvt_get_velocity(&f));
    EXPECT_FALSE(pvt_get_tow(&d));
    EXPECT_FALSE(pvt_get_track(&f));
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_UNUSABLE);

    // In simulator mode the search stops and the simulator speaks.
    sys_gps_mode_set(SYS_GPS_OFF);
    // The task takes up the mode change in its own time. Counting sleepers alone would not show
    // it, since the silent simulator sleeps on the clock too, so the fix type is awaited first.
    ASSERT_TRUE(wait_until([] { return pvt_get_fix_type() == PVT_FIX_3D_DIFF; }));
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    // Clears what the switch itself raised, leaving just the one fix of the tick to count.
    engine_events();
    tick();
    EXPECT_EQ(new_fixes(), 1);
    EXPECT_TRUE(pvt_get_position(0, &p));
}

} // namespace
