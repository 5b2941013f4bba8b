// Distance and time estimates to route points, the course values along a leg and the speed
// filter, on a navigation block set up by hand.

#include "NAV/nav_int.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kEstPi = 3.14159265358979f;

class Estimates : public ::testing::Test {
protected:
    void SetUp() override {
        nav_state_reset();
        nav_block &g = nav_g();
        g.road.mode = 2;
        g.road.cur = 0;
        g.road.count = 1;
        g.follow.not_ready = 0;
    }
    void TearDown() override { nav_state_reset(); }
};

TEST_F(Estimates, TravelTimeGrowsWithTheAngleOffTheTarget) {
    nav_block &g = nav_g();
    g.course.tgt_dist = 1000.0f;
    g.course.tgt_brg = 0.0f;
    g.filter.estimate = 10.0f;
    struct Case {
        float heading;      // vehicle heading, radians
        std::uint32_t time; // seconds
    };
    // Heading straight at the target or 90 degrees off, the travel estimate is the distance;
    // at 45 degrees the distance plus 414 m.
    const Case cases[] = {
        {0.0f, 100}, {kEstPi / 2, 100}, {kEstPi / 4, 141}, {-3 * kEstPi / 4, 141}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading);
        g.filter.heading = c.heading;
        float d = 0;
        std::uint32_t t = 0;
        ASSERT_TRUE(nav_entry_dist(0, g.course.tick, &d, &t));
        EXPECT_FLOAT_EQ(d, 1000.0f);
        EXPECT_EQ(t, c.time);
        EXPECT_FLOAT_EQ(nav_time_to_target(g.course.tick), static_cast<float>(c.time));
    }
    // Without an along-course speed there is no time.
    g.filter.estimate = 0.0f;
    float d = 0;
    std::uint32_t t = 0;
    ASSERT_TRUE(nav_entry_dist(0, g.course.tick, &d, &t));
    EXPECT_EQ(t, NAV_MISSING_TIME);
    EXPECT_EQ(nav_time_to_target(g.course.tick), NAV_MISSING_DIST);
    // Entries outside the route have no distance.
    EXPECT_FALSE(nav_entry_dist(1, g.course.tick, &d, &t));
}

TEST_F(Estimates, DistancesAddLegsAndFollowTheClosingRate) {
    nav_block &g = nav_g();
    nav_mnvr_type list[3 + 4] = {};
    list[1].leg_len = 500.0f;
    list[2].leg_len = 250.0f;
    g.ctx.list = list;
    g.ctx.geo_done = 1;
    g.road.cur = 0;
    g.road.count = 3;
    g.course.tgt_dist = 100.0f;
    g.course.closing_rate = -10.0f; // closing in at 10 m/s
    g.course.tick = 1000;
    g.filter.estimate = 10.0f;
    EXPECT_FLOAT_EQ(nav_along_dist(2), 850.0f);
    float d = 0;
    std::uint32_t t = 0;
    // 2 s (1998 ticks) after the course update, 20 m nearer.
    ASSERT_TRUE(nav_entry_dist(2, 1000 + 1998, &d, &t));
    EXPECT_NEAR(d, 830.0f, 0.05f);
    EXPECT_EQ(t, 83u);
    // Beyond the target the distance is reported as 0.
    ASSERT_TRUE(nav_entry_dist(0, 1000 + 11000, &d, &t));
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(t, 0u);
    // Leg lengths count only once the geometry is done.
    g.ctx.geo_done = 0;
    EXPECT_FLOAT_EQ(nav_along_dist(2), 100.0f);
    g.ctx.list = nullptr;
}

TEST_F(Estimates, CourseAlongALegAndItsVelocityWords) {
    nav_block &g = nav_g();
    // A leg due east from A to B along the equator, 10 km long.
    nav_mnvr_type a{}, b{};
    b.lon = static_cast<float>(10000.0 / 6378137.0);
    g.ctx.prev = &a;
    g.ctx.curp = &b;
    g.road.mode = 1;
    // The vehicle 3 km along, 50 m north of the leg.
    g.fix_pos =
        utl_pos_radf{static_cast<float>(50.0 / 6378137.0), static_cast<float>(3000.0 / 6378137.0)};
    nav_course_full();
    const nav_course &c = g.course;
    EXPECT_NEAR(c.covered, 3000.0f, 1.0f);
    EXPECT_NEAR(c.to_go, 7000.0f, 1.0f);
    EXPECT_NEAR(std::fabs(c.cross), 50.0f, 0.5f);
    EXPECT_NEAR(c.leg_brg, kEstPi / 2, 1e-3);
    EXPECT_NEAR(c.tgt_dist, 7000.2f, 1.0f);
    // Driving east at 20 m/s: closing at 20 m/s, no cross-track rate.
    nav_velocity_words(20.0f, 0.0f);
    EXPECT_NEAR(c.along_rate, -20.0f, 1e-3);
    EXPECT_NEAR(c.closing_rate, -20.0f, 0.01f);
    EXPECT_NEAR(c.cross_rate, 0.0f, 1e-3);
    EXPECT_NEAR(c.brg_rate, 0.0f, 1e-3);
    // 100 m further east the incremental form keeps the same values as a full update.
    const utl_pos_radf next{g.fix_pos.lat, static_cast<float>(3100.0 / 6378137.0)};
    nav_course_incr(&next, 2000);
    EXPECT_NEAR(c.covered, 3100.0f, 1.0f);
    EXPECT_NEAR(c.to_go, 6900.0f, 1.0f);
    EXPECT_NEAR(c.tgt_dist, 6900.2f, 1.0f);
    // Beyond B the distance still to go is negative.
    g.fix_pos = utl_pos_radf{0.0f, static_cast<float>(10100.0 / 6378137.0)};
    nav_course_full();
    EXPECT_NEAR(c.to_go, -100.0f, 1.0f);
    // Within 25 m of the target there is no bearing rate.
    g.fix_pos = utl_pos_radf{static_cast<float>(20.0 / 6378137.0), b.lon};
    nav_course_full();
    nav_velocity_words(0.0f, 5.0f);
    EXPECT_EQ(c.brg_rate, 0.0f);
}

TEST_F(Estimates, SpeedFilterRestartsOrBlendsFasterOnLargeDeviations) {
    nav_block &g = nav_g();
    nav_speed_filter &f = g.filter;
    auto fix = [](float speed) { return nav_fix_in{true, 0.0f, true, speed, true, 0.0f, speed}; };
    auto drive = [&](float speed, int fixes) {
        const nav_fix_in in = fix(speed);
        for (int i = 0; i < fixes; ++i)
            nav_filter_update(&in);
    };
    // Steady at 10 m/s: tracking at that speed.
    drive(10.0f, 50);
    EXPECT_EQ(f.state, 1);
    EXPECT_NEAR(f.estimate, 10.0f, 0.01f);
    // A sudden change of speed keeps the change estimate high for a while, then a steady 35 m/s
    // (more than three times the estimate, 30 % off) restarts at the speed.
    drive(35.0f, 60);
    EXPECT_NEAR(f.estimate, 35.0f, 0.5f);
    // From 35 m/s down to 20 m/s: more than 30 % off, slower: the faster 1/30 blending until the
    // estimate has crossed the speed.
    nav_state_reset();
    drive(35.0f, 50);
    ASSERT_EQ(f.state, 1);
    // The speed wavers by 0.1 m/s about 20 m/s.
    const nav_fix_in slow[2] = {fix(20.1f), fix(19.9f)};
    int fixes = 0;
    bool blended = false;
    while (fixes < 400 && !(blended && f.state == 1)) {
        nav_filter_update(&slow[fixes % 2]);
        blended = blended || f.state == 2;
        ++fixes;
    }
    EXPECT_TRUE(blended);
    EXPECT_EQ(f.state, 1);
    EXPECT_LT(std::fabs(f.estimate - 20.0f), 0.2f);
    // The 1/30 blending took about 150 fixes where 1/150 would take over 700.
    EXPECT_LT(fixes, 250);
}

TEST_F(Estimates, SteeringTurnsBackTowardsTheLeg) {
    nav_block &g = nav_g();
    g.course.leg_brg = 0.5f;
    g.course.cross = 0.0f;
    g.steer.restart = 1;
    nav_steer_update(10.0f, 100);
    EXPECT_EQ(g.steer.valid, 1);
    EXPECT_FLOAT_EQ(g.steer.heading, 0.5f); // restarted on the leg's bearing
    EXPECT_NEAR(g.steer.rate, 0.0f, 1e-6);
    // Off the leg to its right (positive offset here): the rate steers back.
    g.course.cross = 40.0f;
    nav_steer_update(10.0f, 1100);
    EXPECT_NEAR(g.steer.rate, 40.0f * 0.006168503f / 10.0f, 1e-6);
    // Standing: no steering.
    nav_steer_update(0.2f, 2100);
    EXPECT_EQ(g.steer.valid, 0);
    EXPECT_EQ(g.steer.rate, 0.0f);
}

} // namespace
