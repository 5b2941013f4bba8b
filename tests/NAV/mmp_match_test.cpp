// The map matcher on hand-made candidate roads near the equator (1 semicircle is about 9.3 mm):
// error-radius hysteresis, standstill, speed limits, the lost state, directions and the choice
// between roads.

#include "NAV/mmp_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kSemiPerMetre = 107.17318796639678;

// A straight road through (lat, lon) running north (or east), given as its nearest segment to
// the fix at the origin.
mdb_road_near road(std::uint32_t ref, std::int32_t lon, bool east = false, bool two_way = true) {
    mdb_road_near c{};
    c.id = ref + 1000;
    c.net_ref = ref;
    c.label = MMP_NONE;
    if (east) {
        c.start = {lon, -20000};
        c.end = {lon, 20000};
    } else {
        c.start = {-20000, lon};
        c.end = {20000, lon};
    }
    c.dir = two_way ? 10 : 1;
    c.end_flag = 1;
    c.type = 4;
    c.dist = static_cast<std::uint32_t>(std::abs(lon));
    c.nearest = east ? utl_pos_sc{lon, 0} : utl_pos_sc{0, lon};
    return c;
}

mmp_fix fix(float speed, float epe = 5.0f, std::int32_t heading = 0, utl_pos_sc at = {0, 0}) {
    mmp_fix f;
    f.valid = true;
    f.pos = at;
    f.heading = heading;
    f.speed = speed;
    f.epe = epe;
    return f;
}

// Runs one fix through the matcher as "MMP main" does, on a detail map.
struct Matcher {
    mmp_matcher m;
    mmp_result last;
    bool matching = true;

    mmp_step step(const mmp_fix &f, const std::vector<mdb_road_near> &cands,
                  const mmp_route_roads &route = {}) {
        mmp_result r;
        const mmp_step s = m.begin(f, matching, &r);
        if (s == mmp_step::match)
            m.core(cands.data(), static_cast<unsigned>(cands.size()), true, 0, route, last, &r);
        if (s != mmp_step::skip)
            last = r;
        return s;
    }
};

std::int32_t radius_for(float epe) {
    return static_cast<std::int32_t>(epe * 4.0 * kSemiPerMetre);
}

TEST(MmpMatch, ErrorRadiusRisesByEighthsFallsAtOnceWithHysteresis) {
    Matcher run;
    const std::vector<mdb_road_near> none;
    run.step(fix(10, 5), none);
    EXPECT_EQ(run.m.error_radius(), radius_for(5));
    EXPECT_TRUE(run.m.accurate());

    // A jump upwards moves one eighth of the way per fix.
    const std::int32_t before = run.m.error_radius();
    const float epe_25000 = 25000.0f / (4.0f * static_cast<float>(kSemiPerMetre));
    run.step(fix(10, epe_25000), none);
    EXPECT_EQ(run.m.error_radius(), before + ((radius_for(epe_25000) - before) >> 3));
    for (int i = 0; i < 200; ++i)
        run.step(fix(10, epe_25000), none);
    EXPECT_NEAR(run.m.error_radius(), 25000, 10);
    EXPECT_TRUE(run.m.accurate()) << "25000 lies inside the hysteresis";

    const float epe_30000 = 30000.0f / (4.0f * static_cast<float>(kSemiPerMetre));
    for (int i = 0; i < 200; ++i)
        run.step(fix(10, epe_30000), none);
    EXPECT_FALSE(run.m.accurate());
    EXPECT_EQ(run.step(fix(10, epe_30000), none), mmp_step::off);

    // Falling takes effect at once; 22000 keeps it off, below 21434 it comes back.
    run.step(fix(10, 22000.0f / (4.0f * static_cast<float>(kSemiPerMetre))), none);
    EXPECT_NEAR(run.m.error_radius(), 22000, 2);
    EXPECT_FALSE(run.m.accurate());
    run.step(fix(10, 21000.0f / (4.0f * static_cast<float>(kSemiPerMetre))), none);
    EXPECT_TRUE(run.m.accurate());
}

TEST(MmpMatch, FixesThatSwitchMatchingOff) {
    struct Case {
        const char *name;
        mmp_fix f;
        bool matching;
        mmp_step want;
    };
    mmp_fix invalid = fix(10);
    invalid.valid = false;
    const Case cases[] = {
        {"at 180 mph", fix(180.0f / 2.2369f - 0.001f), true, mmp_step::match},
        {"above 180 mph", fix(180.5f / 2.2369f), true, mmp_step::off},
        {"no error estimate", fix(10, NAN), true, mmp_step::off},
        {"infinite error estimate", fix(10, INFINITY), true, mmp_step::off},
        {"huge error estimate", fix(10, 1e30f), true, mmp_step::off},
        {"non-finite speed", fix(NAN), true, mmp_step::off},
        {"invalid fix", invalid, true, mmp_step::off},
        {"switch off", fix(10), false, mmp_step::off},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mmp_matcher m;
        mmp_result r;
        EXPECT_EQ(m.begin(c.f, c.matching, &r), c.want);
        if (c.want == mmp_step::off) {
            // Published unmatched: the fix position is the road point.
            EXPECT_EQ(r.pos.on_road, 0);
            EXPECT_EQ(r.pos.matched, 0);
            EXPECT_EQ(r.pos.road.lat, c.f.pos.lat);
            EXPECT_EQ(r.road.road, MMP_NONE);
            EXPECT_TRUE(m.lost());
        }
    }
}

TEST(MmpMatch, StandingStillSkipsUntilHundredMetresAway) {
    Matcher run;
    const std::vector<mdb_road_near> roads{road(1, 200)};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run.step(fix(10), roads), mmp_step::match);
    ASSERT_EQ(run.last.pos.on_road, 1);
    const mmp_result kept = run.last;
    EXPECT_EQ(run.step(fix(1.0f, 5, 0, {5000, 0}), roads), mmp_step::skip);
    EXPECT_EQ(run.last.pos.road.lat, kept.pos.road.lat);
    EXPECT_EQ(run.step(fix(1.0f, 5, 0, {11000, 0}), roads), mmp_step::match)
        << "more than about 100 m from the last moving point";
}

TEST(MmpMatch, LostUntilTenMilesPerHour) {
    Matcher run;
    const std::vector<mdb_road_near> roads{road(1, 300)};
    const float mph9 = 9.0f / 2.2369f, mph10 = 10.01f / 2.2369f;
    for (int i = 0; i < 4; ++i) {
        run.step(fix(mph9, 5, 0, {i * 12000, 0}), roads);
        EXPECT_EQ(run.last.pos.on_road, 0);
        EXPECT_TRUE(run.m.lost());
    }
    run.step(fix(mph10, 5, 0, {48000, 0}), roads);
    EXPECT_EQ(run.last.pos.on_road, 1);
    EXPECT_FALSE(run.m.lost());
    // Once tracking, slower fixes stay on the road.
    run.step(fix(mph9, 5, 0, {60000, 0}), roads);
    EXPECT_EQ(run.last.pos.on_road, 1);
}

TEST(MmpMatch, NewRoadNeedsASecondFixAndHeadingMustAgree) {
    Matcher run;
    // A road crossing at right angles lies nearer than the road along the heading.
    const std::vector<mdb_road_near> roads{road(7, 300, true), road(8, 1500)};
    run.step(fix(15), roads);
    EXPECT_EQ(run.last.pos.on_road, 0) << "a track is chosen from its second fix on";
    run.step(fix(15), roads);
    ASSERT_EQ(run.last.pos.on_road, 1);
    EXPECT_EQ(run.last.road.road, 8u);
    EXPECT_EQ(run.last.pos.road.lon, 1500);
    EXPECT_EQ(run.last.pos.road_heading, 0);
    EXPECT_EQ(run.last.pos.detail_map, 1);
    EXPECT_EQ(run.last.near.net_ref, 8u);
    EXPECT_EQ(run.last.road.line, 1008u);
}

TEST(MmpMatch, TwoWayRoadDrivenAgainstItsDirectionIsReversed) {
    struct Case {
        bool two_way;
        bool on_road;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.two_way);
        Matcher run;
        const std::vector<mdb_road_near> roads{road(3, 400, false, c.two_way)};
        for (int i = 0; i < 3; ++i)
            run.step(fix(12, 5, static_cast<std::int32_t>(0x80000000u)), roads);
        EXPECT_EQ(run.last.pos.on_road, c.on_road ? 1 : 0);
        if (c.on_road) {
            EXPECT_EQ(run.last.road.reversed, 1);
            EXPECT_EQ(static_cast<std::uint32_t>(run.last.pos.road_heading), 0x80000000u);
        }
    }
}

// The heading turning round on the matched two-way line: the line is looked at one second ahead
// along the reference heading instead, at most five fixes in a row (also with another road among
// the candidates), then the reversed direction comes through.
TEST(MmpMatch, ADirectionTurningRoundOnTheLineIsHeldFiveFixes) {
    struct Ahead {
        int asked = 0;
        utl_pos_sc at{};
        std::int32_t radius = 0;
    } ahead;
    Matcher run;
    run.m.set_relocate(
        [](void *ctx, mdb_obj_id line, const utl_pos_sc &at, std::int32_t radius,
           mdb_road_near *out) {
            auto *a = static_cast<Ahead *>(ctx);
            ++a->asked;
            a->at = at;
            a->radius = radius;
            // The line ahead bends back: its segment there runs south.
            *out = road(1, 200);
            std::swap(out->start, out->end);
            return line == out->id;
        },
        &ahead);
    const std::vector<mdb_road_near> roads{road(1, 200), road(2, 3000)};
    for (int i = 0; i < 3; ++i)
        run.step(fix(10, 5, 0), roads);
    ASSERT_EQ(run.last.pos.on_road, 1);
    ASSERT_EQ(run.last.road.reversed, 0);
    const auto south = static_cast<std::int32_t>(0x80000000u);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        run.step(fix(10, 5, south), roads);
        EXPECT_EQ(run.m.direction_held(), i);
        EXPECT_EQ(run.last.road.reversed, 0);
        EXPECT_EQ(run.last.road.road, 1u);
    }
    // One second at 10 m/s south of the last nearest point, searched within twice that.
    EXPECT_NEAR(ahead.radius, 2.0 * 10.0 * kSemiPerMetre, 1.0);
    EXPECT_LT(ahead.at.lat, 0);
    run.step(fix(10, 5, south), roads);
    EXPECT_EQ(run.m.direction_held(), 0);
    EXPECT_EQ(run.last.road.reversed, 1);
    EXPECT_EQ(ahead.asked, 5);
}

// Tracks learn whether their road meets the road the vehicle is on; when the vehicle changes
// road every flag is cleared and asked again against the new one.
TEST(MmpMatch, ConnectedFlagsFollowTheRoadTheVehicleIsOn) {
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
    asked.clear();
    Matcher run;
    run.m.set_connect(
        [](void *, std::uint32_t a, std::uint32_t b) {
            asked.emplace_back(a, b);
            return b == 1 && a != 4; // roads 2 and 3 meet road 1, nothing else meets
        },
        nullptr);
    const auto flag = [&](std::uint32_t road) {
        for (const mmp_track &t : run.m.tracks())
            if (t.road == road)
                return static_cast<int>(t.connected);
        return -1;
    };
    for (int i = 0; i < 3; ++i)
        run.step(fix(10), {road(1, 200), road(2, 2000), road(3, -400), road(4, 3000)});
    ASSERT_EQ(run.last.road.road, 1u);
    EXPECT_EQ(flag(2), 1);
    EXPECT_EQ(flag(3), 1);
    EXPECT_EQ(flag(4), 0);
    // Road 1 is gone; the vehicle is on road 3 now.
    for (int i = 0; i < 3; ++i)
        run.step(fix(10), {road(3, 200), road(2, 2000), road(4, 3000)});
    ASSERT_EQ(run.last.road.road, 3u);
    EXPECT_EQ(flag(2), 0) << "cleared and asked again against road 3";
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::make_pair(2u, 3u)), asked.end());
}

TEST(MmpMatch, ParallelRoadAndTheRoadTheVehicleIsOn) {
    Matcher run;
    // Two parallel roads about 20 m on either side; the nearer one wins and keeps winning while
    // the fixes drift a little towards the other.
    const std::vector<mdb_road_near> a{road(1, 1500), road(2, -2500)};
    for (int i = 0; i < 4; ++i)
        run.step(fix(15), a);
    ASSERT_EQ(run.last.road.road, 1u);
    EXPECT_EQ(run.last.pos.confident, 0) << "the other road scores more than half";
    const std::vector<mdb_road_near> b{road(1, 2100), road(2, -1900)};
    run.step(fix(15), b);
    EXPECT_EQ(run.last.road.road, 1u) << "the road the vehicle is on is favoured";
}

TEST(MmpMatch, ConfidentMatchPullsTheDisplayTowardsTheRoad) {
    Matcher run;
    const std::vector<mdb_road_near> roads{road(1, 2000)};
    for (int i = 0; i < 20; ++i)
        run.step(fix(15), roads);
    ASSERT_EQ(run.last.pos.confident, 1);
    EXPECT_GT(run.m.offset().lon, 1000);
    EXPECT_LE(run.m.offset().lon, 2000);
    // The display position is the fix moved by the offset, towards the road.
    EXPECT_GT(run.last.pos.display.lon, 1000);
    EXPECT_EQ(run.last.pos.fix.lon, 0);
}

TEST(MmpMatch, EleventhCandidateAndFullTrackTable) {
    Matcher run;
    std::vector<mdb_road_near> roads;
    for (std::uint32_t i = 0; i < 11; ++i)
        roads.push_back(road(100 + i, static_cast<std::int32_t>(100 * (i + 1))));
    run.step(fix(15), roads);
    unsigned used = 0;
    for (const mmp_track &t : run.m.tracks()) {
        used += t.road != MMP_NONE;
        EXPECT_NE(t.road, 110u);
    }
    EXPECT_EQ(used, 10u);
}

TEST(MmpMatch, RouteRoadIsPreferredOverAnotherConnectedRoad) {
    Matcher run;
    const std::vector<mdb_road_near> roads{road(1, 1000), road(2, -1200)};
    mmp_route_roads route;
    route.next = 2;
    route.next_class = 3;
    for (int i = 0; i < 3; ++i)
        run.step(fix(15), roads, route);
    EXPECT_EQ(run.last.road.road, 2u);
}

TEST(MmpMatch, WeightsAreTheNormalBands) {
    for (unsigned i = 0; i < 8; ++i) {
        const double want =
            (std::erf((i + 1) * 0.5 / std::sqrt(2.0)) - std::erf(i * 0.5 / std::sqrt(2.0)));
        EXPECT_NEAR(mmp_matcher::weight(i), want, 1e-6) << i;
    }
    EXPECT_EQ(mmp_matcher::weight(8), 0.0f);
}

} // namespace
