// Astronomical arguments, node factors and the constituent table of the tide prediction: the
// mean longitudes against the low-precision theories of the Sun and the Moon, the combinations of
// the table, and the speeds, equilibrium arguments and node factors of the 37 standard
// constituents against the tables of the harmonics file.

#include "ASTRO/tide_int.h"
#include "support/tides/tides.h"
#include "support/when_where.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using tessel::test::program_time;
namespace tides = tessel::test::tides;

double args_angle_diff(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

tide_astro yearly(int year) {
    tide_astro a{};
    a.method = TIDE_YEARLY;
    EXPECT_EQ(tide_basic_set(program_time(year, 1, 1, 0), &a), 1);
    return a;
}

tide_astro monthly(int year, int month, double lat_deg) {
    tide_astro a{};
    a.method = TIDE_MONTHLY;
    a.lat_sin = static_cast<float>(std::sin(lat_deg * 3.141592653589793 / 180));
    EXPECT_EQ(tide_basic_set(program_time(year, month, 3, 0), &a), 1);
    return a;
}

struct Values {
    float speed, arg, f;
};
Values constituent(const tide_astro &a, unsigned code) {
    Values v{};
    EXPECT_EQ(tide_constituent(&a, code, &v.speed, &v.arg, &v.f), 1) << "code " << code;
    return v;
}

TEST(TideArguments, YearlyRecordOf2000StartsFromTheMeanLongitudes) {
    const tide_astro a = yearly(2000);
    EXPECT_FLOAT_EQ(a.h, 279.973f);
    EXPECT_FLOAT_EQ(a.s, 211.744f);
    EXPECT_FLOAT_EQ(a.p, 83.294f);
    EXPECT_FLOAT_EQ(a.p1, 282.94f);
    EXPECT_EQ(a.T, 180.0f);
}

// The monthly arguments come from other polynomials than the yearly ones; both must agree with
// the mean longitudes of the Sun, the Moon, the perigee and the node (J. Meeus, Astronomical
// Algorithms, ch. 25 and 47) at their epochs to a few hundredths of a degree.
TEST(TideArguments, BothMethodsFollowTheMeanLongitudes) {
    struct Case {
        const char *what;
        tide_astro a;
        double jd; // of the epoch
    };
    const Case cases[] = {
        {"yearly 1995", yearly(1995), 2449718.5},
        {"yearly 2031", yearly(2031), 2462867.5},
        {"monthly 2000-01", monthly(2000, 1, 40), 2451559.5},
        {"monthly 2024-07", monthly(2024, 7, 40), 2460507.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double T = (c.jd - 2451545.0) / 36525.0;
        EXPECT_NEAR(args_angle_diff(c.a.h, 280.46646 + 36000.76983 * T), 0, 0.02);
        EXPECT_NEAR(args_angle_diff(c.a.s, 218.3164477 + 481267.88123421 * T), 0, 0.05);
        EXPECT_NEAR(args_angle_diff(c.a.p, 83.3532465 + 4069.0137287 * T), 0, 0.05);
        EXPECT_NEAR(args_angle_diff(c.a.p1, 282.93735 + 1.71946 * T), 0, 0.05);
        if (c.a.method == TIDE_MONTHLY) { // N' is minus the node's longitude
            EXPECT_NEAR(args_angle_diff(-c.a.N, 125.0445479 - 1934.1362891 * T), 0, 0.05);
        }
    }
}

TEST(TideArguments, MonthlyRecordOfJanuary2000IsTakenOnThe16th) {
    // d = 36539.5 days since 1899-12-31 12:00: the Sun's mean longitude there.
    const tide_astro a = monthly(2000, 1, 40);
    const double d = 36539.5;
    EXPECT_NEAR(a.h,
                std::fmod(279.696678 + 0.9856473354 * d + 2.267e-05 * std::pow(d * 1e-4, 2), 360),
                1e-3);
    EXPECT_NEAR(a.rate_s, 13.1764, 1e-4);
}

TEST(TideConstituents, CombinationsFollowTheirBasicConstituents) {
    for (const tide_astro &a : {yearly(2013), monthly(2013, 5, 50)}) {
        SCOPED_TRACE(a.method ? "monthly" : "yearly");
        const Values m2 = constituent(a, 0), s2 = constituent(a, 1);
        const Values m4 = constituent(a, 4), msf = constituent(a, 22), c175 = constituent(a, 175);
        EXPECT_FLOAT_EQ(m4.speed, 2 * m2.speed);
        EXPECT_NEAR(args_angle_diff(m4.arg, 2 * m2.arg), 0, 1e-3);
        EXPECT_FLOAT_EQ(m4.f, m2.f * m2.f);
        EXPECT_FLOAT_EQ(msf.speed, s2.speed - m2.speed);
        EXPECT_FLOAT_EQ(msf.f, m2.f * s2.f) << "a multiplier of -1 is the power 1";
        EXPECT_NEAR(c175.speed, 3.5 * m2.speed, 1e-4);
        EXPECT_NEAR(args_angle_diff(c175.arg, 3.5 * m2.arg), 0, 1e-3);
        EXPECT_NEAR(c175.f, std::pow(m2.f, 3.5), 1e-5);
        const Values s1 = constituent(a, 16);
        EXPECT_NEAR(s1.speed, 15.0, 1e-5);
        if (a.method == TIDE_YEARLY) {
            EXPECT_EQ(s1.f, 1.0f);
        }
    }
}

TEST(TideConstituents, EveryCodeOfTheTableResolvesAndNoOther) {
    for (const tide_astro &a : {yearly(2050), monthly(2050, 12, -33)}) {
        for (unsigned code = 0; code <= 255; ++code) {
            float speed = -1, arg = -1, f = -1;
            const int ok = tide_constituent(&a, code, &speed, &arg, &f);
            if (code > 200) {
                EXPECT_EQ(ok, 0) << code;
                continue;
            }
            ASSERT_EQ(ok, 1) << code;
            EXPECT_TRUE(std::isfinite(speed) && speed >= 0 && speed < 200) << code;
            EXPECT_TRUE(arg >= 0 && arg < 360) << code;
            EXPECT_TRUE(f > 0.3f && f < 3.0f) << code << " f " << f;
        }
    }
}

TEST(TideConstituents, MonthlyCodesWithoutSatellitesHaveNoNodalCorrection) {
    const tide_astro a = monthly(2021, 3, 45);
    struct Case {
        unsigned code;
        double v; // the argument from the mean longitudes alone
    };
    const Case cases[] = {
        {19, a.s - a.p}, // MM
        {21, a.h},       // SA
        {119, 3 * a.T},  // three T
        {121, 2 * a.T - 2 * a.s + 3 * a.h},
        {122, 2 * a.T - 3 * a.s + a.h + a.p + a.p1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const Values v = constituent(a, c.code);
        EXPECT_EQ(v.f, 1.0f);
        EXPECT_NEAR(args_angle_diff(v.arg, c.v), 0, 1e-3);
    }
}

TEST(TideConstituents, NodeFactorFormulaOutsideTheTableFails) {
    const tide_astro a = yearly(2000);
    tide_def def{{2, -2, 2, 0, 0, 0, 2, -2, 0, 0, 0, 0}, 14};
    EXPECT_EQ(tide_def_factor(&def, &a), 0.0f);
    def.formula = 0;
    EXPECT_EQ(tide_def_factor(&def, &a), 1.0f) << "no formula: f = 1";
}

TEST(TideConstituents, SatelliteOfLatitudeTypeNeedsALatitude) {
    tide_astro a = monthly(2010, 6, 30);
    a.lat_sin = 0;
    float speed = 0, arg = 0, f = 0;
    tide_def k1{{1, 0, 1, 0, 0, -25, 0, 0, 0, 0, 0, 0}, 0};
    EXPECT_EQ(tide_satellite_nodal(&a, 3, &k1, &speed, &arg, &f), 0);
}

// The standard constituents by the yearly method against the harmonics file's tables (V0 at 1
// January 00:00, f at mid-year, both as here), 1990 to 2100. Both follow Schureman; what differs
// is arithmetic: speeds are 32-bit floats (2e-5 degrees per hour at the eighth-diurnal speeds),
// the mean longitudes are rounded to 0.001 degree in their rates (up to 0.05 degree by 2100 on
// the terms of 4 s) and the angles are summed in floats and fixed-point sines (0.1 degree in
// all); the node factors of M1 and L2 take square roots of sums that lose 0.2 %.
TEST(TideConstituents, YearlyMethodAgreesWithTheHarmonicsFile) {
    if (tides::tcd_path().empty())
        GTEST_SKIP() << "no harmonics file";
    for (int code = 0; code < 37; ++code) {
        const std::string name = tides::kStandardNames[code];
        SCOPED_TRACE(name);
        const int index = tides::tcd_index(code == 15 ? "LDA2" : code == 24 ? "RHO1" : name);
        ASSERT_GE(index, 0);
        for (int year = 1990; year <= 2100; ++year) {
            const Values v = constituent(yearly(year), static_cast<unsigned>(code));
            EXPECT_NEAR(v.speed, tides::tcd_speed(index), 2e-5);
            EXPECT_NEAR(args_angle_diff(v.arg, tides::tcd_equilibrium(index, year)), 0, 0.15)
                << year;
            EXPECT_NEAR(v.f / tides::tcd_node_factor(index, year), 1, 0.002) << year;
        }
    }
}

} // namespace
