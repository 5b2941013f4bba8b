// Legs between float positions and their end directions against GeographicLib, the quick and the
// double-precision distances, and the next-turn records built on them.

#include "NAV/nav_int.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kLegPi = 3.14159265358979323846;
constexpr double kLegSemiPerDeg = 2147483648.0 / 180.0;

utl_pos_radf radf(double lat, double lon) {
    return {static_cast<float>(lat * kLegPi / 180), static_cast<float>(lon * kLegPi / 180)};
}
utl_pos_sc leg_sc(double lat, double lon) {
    return {static_cast<std::int32_t>(std::lround(lat * kLegSemiPerDeg)),
            static_cast<std::int32_t>(std::lround(lon * kLegSemiPerDeg))};
}
double bearing_deg(nav_dir d) {
    return std::atan2(d.east, d.north) * 180 / kLegPi;
}
double diff_deg(double a, double b) {
    return std::remainder(a - b, 360.0);
}

TEST(NavLeg, LengthsAndBothEndDirectionsMatchGeodesics) {
    struct Case {
        double lat, lon, az, dist;
    };
    // Flat legs up to 111120 m; beyond, the great circle with the flattening correction.
    const Case cases[] = {
        {43.73, 7.42, 30, 800},      {43.73, 7.42, 200, 100000},  {0, 0, 90, 111000},
        {40.27, -76.88, 45, 200000}, {-33.9, 151.2, 300, 500000}, {60, 10, 10, 1500000},
        {0, 179.5, 90, 200000},
    };
    const auto &g = GeographicLib::Geodesic::WGS84();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lat << "," << c.lon << " az " << c.az << " " << c.dist << " m");
        double lat2 = 0, lon2 = 0, az2 = 0;
        g.Direct(c.lat, c.lon, c.az, c.dist, lat2, lon2, az2);
        const utl_pos_radf a = radf(c.lat, c.lon), b = radf(lat2, lon2);
        double s12 = 0, az1r = 0, az2r = 0;
        g.Inverse(a.lat * 180 / kLegPi, a.lon * 180 / kLegPi, b.lat * 180 / kLegPi,
                  b.lon * 180 / kLegPi, s12, az1r, az2r);
        nav_dir start{}, end{};
        const float d = nav_geo_leg(&a, &b, &start, &end);
        // Flat legs use the sphere of the equator's radius (0.7 %), long ones are corrected.
        EXPECT_NEAR(d, s12, s12 <= 111120 ? 0.007 * s12 + 0.5 : 2e-4 * s12);
        EXPECT_NEAR(diff_deg(bearing_deg(start), az1r), 0, 0.5);
        // A flat leg keeps one direction; the great circle turns towards its end.
        EXPECT_NEAR(diff_deg(bearing_deg(end), s12 <= 111120 ? az1r : az2r), 0,
                    s12 <= 111120 ? 1.0 : 0.5);
        const float flat = nav_geo_flat_vec(&a, &b, nullptr);
        if (s12 <= 111120) {
            EXPECT_EQ(flat, d);
        }
    }
}

TEST(NavLeg, NoDistanceHasTheNorthDirection) {
    const utl_pos_radf a = radf(43.73, 7.42);
    nav_dir dir{-1, -1};
    EXPECT_EQ(nav_geo_flat_vec(&a, &a, &dir), 0.0f);
    EXPECT_EQ(dir.east, 0.0f);
    EXPECT_EQ(dir.north, 1.0f);
    const utl_pos_sc s = leg_sc(43.73, 7.42);
    double d = -1, b = -1;
    nav_geo_flat_dist_d(&s, &s, &d, &b);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(b, 0.0);
}

TEST(NavLeg, DoubleFlatDistanceAndQuickSemicircleBearings) {
    const auto &g = GeographicLib::Geodesic::WGS84();
    struct Case {
        double az;
        std::int32_t quick; // 32-bit compass angle
    };
    const Case cases[] = {{0, 0}, {90, 0x40000000}, {180, INT32_MIN}, {270, -0x40000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.az);
        double lat2 = 0, lon2 = 0;
        g.Direct(40.27, -76.88, c.az, 2000, lat2, lon2);
        const utl_pos_sc a = leg_sc(40.27, -76.88), b = leg_sc(lat2, lon2);
        double d = 0, brg = 0;
        nav_geo_flat_dist_d(&a, &b, &d, &brg);
        EXPECT_NEAR(d, 2000, 0.007 * 2000);
        EXPECT_NEAR(diff_deg(brg * 180 / kLegPi, c.az), 0, 0.3);
        std::uint32_t q = 0;
        std::int32_t qb = 0;
        nav_geo_sc_dist(&a, &b, &q, &qb);
        EXPECT_NEAR(q * 0.0093306918, 2000, 40);
        EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(qb) - static_cast<std::uint32_t>(c.quick))),
                    0, 0.5 / 180 * 2147483648.0);
    }
    // Within 4 semicircles there is no bearing.
    const utl_pos_sc a = leg_sc(40.27, -76.88);
    const utl_pos_sc b{a.lat + 2, a.lon + 2};
    std::uint32_t q = 0;
    std::int32_t qb = 77;
    nav_geo_sc_dist(&a, &b, &q, &qb);
    EXPECT_EQ(qb, 0);
}

// A route point at a position given in metres east and north of a reference.
nav_mnvr_type pt(double east, double north) {
    constexpr double lat0 = 43.73, lon0 = 7.42, r = 6378137.0;
    nav_mnvr_type m{};
    const double lat = lat0 * kLegPi / 180 + north / r;
    m.lat = static_cast<float>(lat);
    m.lon = static_cast<float>(lon0 * kLegPi / 180 + east / (r * std::cos(lat0 * kLegPi / 180)));
    return m;
}

TEST(NavTurn, RecordsOfTurnsUTurnsAndShortLegs) {
    struct Case {
        const char *what;
        double e1, n1, e3, n3; // previous and next point; the current one is at (0, 0)
        bool has1, has3;
        std::uint8_t side, uturn;
        nav_dir normal;
    };
    const float h = static_cast<float>(std::sqrt(0.5));
    const Case cases[] = {
        // Northward, then east: the bisector points north-east.
        {"right turn", 0, -100, 100, 0, true, true, 1, 0, {h, -h}},
        {"left turn", 0, -100, -100, 0, true, true, 0, 0, {-h, -h}},
        {"straight on", 0, -100, 0, 100, true, true, 1, 0, {1, 0}},
        // Back the way it came: the line lies across the arriving leg.
        {"U-turn", 0, -100, 0.5, -100, true, true, 0, 1, {-1, 0}},
        {"short leaving leg", 0, -100, 5, 0, true, true, 0, 0, {-1, 0}},
        {"short arriving leg", 0, -10, 100, 0, true, true, 0, 0, {0, 1}},
        {"no next point", 0, -100, 0, 0, true, false, 0, 0, {-1, 0}},
        {"no points around", 0, 0, 0, 0, false, false, 0, 0, {0, 1}},
    };
    const nav_mnvr_type cur = pt(0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const nav_mnvr_type p1 = pt(c.e1, c.n1), p3 = pt(c.e3, c.n3);
        nav_turn_rec r{};
        r.start_dist = 5;
        nav_turn_setup(c.has1 ? &p1 : nullptr, &cur, c.has3 ? &p3 : nullptr, &r);
        EXPECT_EQ(r.side, c.side);
        EXPECT_EQ(r.uturn, c.uturn);
        EXPECT_NEAR(r.normal.east, c.normal.east, 0.01);
        EXPECT_NEAR(r.normal.north, c.normal.north, 0.01);
        EXPECT_EQ(r.start_dist, 0.0f);
    }
}

TEST(NavTurn, APointCountsAsPassedBeyondItsLine) {
    const nav_mnvr_type p1 = pt(0, -100), cur = pt(0, 0);
    struct Case {
        double e3, n3;      // next point
        double east, north; // vehicle
        bool passed;
    };
    const Case cases[] = {
        {100, 0, 0, -20, false},                           // right turn, still before the point
        {100, 0, 10, 5, true},                             // right turn, turned into the next leg
        {-100, 0, 0, -20, false}, {-100, 0, -10, 5, true}, // left turn
        {0, 100, 0, -1, false},   {0, 100, 0, 1, true},    // straight on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.e3 << "," << c.n3 << " at " << c.east << "," << c.north);
        const nav_mnvr_type p3 = pt(c.e3, c.n3), v = pt(c.east, c.north);
        nav_turn_rec r{};
        nav_turn_setup(&p1, &cur, &p3, &r);
        const utl_pos_radf pos{v.lat, v.lon};
        EXPECT_EQ(nav_turn_passed(&r, &cur, &pos), c.passed);
    }
}

} // namespace
