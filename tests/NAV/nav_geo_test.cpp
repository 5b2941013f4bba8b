// Distances, bearings and offsets on positions, against GeographicLib's geodesics on WGS 84. The
// navigation's earth is a sphere of the equator's radius, corrected for the flattening only on
// legs longer than about 18 km (offsets) or one degree (distances): short legs may be off by the
// 0.7 % between the sphere and the meridian's radius, long ones by a few metres in a thousand
// kilometres.

#include "NAV/nav.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kGeoSemiPerDeg = 2147483648.0 / 180.0;
constexpr double kGeoPi = 3.14159265358979323846;

utl_pos_sc geo_sc(double lat, double lon) {
    return {static_cast<std::int32_t>(std::lround(lat * kGeoSemiPerDeg)),
            static_cast<std::int32_t>(std::lround(std::remainder(lon, 360.0) * kGeoSemiPerDeg))};
}
double deg(std::int32_t s) {
    return s / kGeoSemiPerDeg;
}
// Difference of two bearings in degrees, folded into [-180, 180].
double bearing_diff(double a, double b) {
    return std::remainder(a - b, 360.0);
}
// What a leg may be off by: the sphere's 0.7 % below the corrected lengths, a few parts in a
// million above them.
double allowed(double d, double corrected_from) {
    return d < corrected_from ? 0.007 * d + 0.02 : 5e-5 * d;
}

struct Leg {
    double lat, lon, bearing_deg, distance;
};
const Leg kLegs[] = {
    {38.03, -94.80, 0, 10},     {38.03, -94.80, 90, 30},     {38.03, -94.80, 233, 17.5},
    {0, 0, 45, 1000},           {60, 10, 180, 5000},         {-45, 170, 300, 800},
    {89.5, 0, 90, 2000},        {0, 179.9999, 90, 50},       {51.5, -0.1, 120, 100000},
    {-33.9, 151.2, 10, 200000}, {35.7, 139.7, 270, 1000000}, {0, -179.9, 270, 400000},
    {40, -100, 30, 1000},       {0, 0, 90, 100000},          {60, 10, 200, 16309},
    {-33.9, 151.2, 315, 500},   {45, 179.99, 90, 2000},      {89.5, 0, 0, 5000},
    {51.5, -0.1, 135, 50},
};

TEST(NavGeo, OffsetsLandWhereGeodesicsSay) {
    const auto &g = GeographicLib::Geodesic::WGS84();
    for (const Leg &l : kLegs) {
        SCOPED_TRACE(testing::Message() << l.lat << "," << l.lon << " " << l.bearing_deg << " deg "
                                        << l.distance << " m");
        const utl_pos_sc a = geo_sc(l.lat, l.lon);
        utl_pos_sc b{};
        nav_geo_offset(&a, float(l.distance), float(l.bearing_deg * kGeoPi / 180), &b);
        double s12 = 0, az1 = 0, az2 = 0;
        g.Inverse(deg(a.lat), deg(a.lon), deg(b.lat), deg(b.lon), s12, az1, az2);
        EXPECT_NEAR(s12, l.distance, allowed(l.distance, 18500));
        EXPECT_NEAR(bearing_diff(az1, l.bearing_deg), 0, 0.2);
    }
}

TEST(NavGeo, DistancesAndBearingsMatchGeodesics) {
    const auto &g = GeographicLib::Geodesic::WGS84();
    for (const Leg &l : kLegs) {
        SCOPED_TRACE(testing::Message() << l.lat << "," << l.lon << " " << l.bearing_deg << " deg "
                                        << l.distance << " m");
        double lat2 = 0, lon2 = 0;
        g.Direct(l.lat, l.lon, l.bearing_deg, l.distance, lat2, lon2);
        const utl_pos_sc a = geo_sc(l.lat, l.lon), b = geo_sc(lat2, lon2);
        double s12 = 0, az1 = 0, az2 = 0;
        g.Inverse(deg(a.lat), deg(a.lon), deg(b.lat), deg(b.lon), s12, az1, az2);
        float d = 0, bearing = 0;
        nav_geo_dist(&a, &b, &d, &bearing);
        EXPECT_NEAR(d, s12, allowed(s12, 111120));
        // The sphere's bearings are off by up to a fifth of a degree; flat legs take theirs at
        // the mean latitude, a degree off on the longest of them and near a pole.
        EXPECT_NEAR(bearing_diff(bearing * 180 / kGeoPi, az1), 0,
                    s12 > 10000 || std::fabs(l.lat) > 80 ? 1.1 : 0.25);
        float again = 0;
        nav_geo_dist(&a, &b, &again, nullptr); // the bearing is optional
        EXPECT_EQ(again, d);
    }
}

TEST(NavGeo, APositionIsNoDistanceFromItself) {
    const utl_pos_sc a = geo_sc(38.03, -94.8);
    float d = -1, bearing = -1;
    nav_geo_dist(&a, &a, &d, &bearing);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(bearing, 0.0f);
    utl_pos_sc b{};
    nav_geo_offset(&a, 0.0f, 1.0f, &b);
    EXPECT_NEAR(b.lat, a.lat, 1);
    EXPECT_NEAR(b.lon, a.lon, 1);
}

TEST(NavGeo, TheFloatFormKeepsToTheSameAlgorithm) {
    const utl_pos_radf from{0.6637f, -1.6546f};
    utl_pos_radf to{};
    nav_geo_offset_f(&from, 1000.0f, 0.5f, &to);
    const utl_pos_sc a = geo_sc(from.lat * 180 / kGeoPi, from.lon * 180 / kGeoPi);
    utl_pos_sc b{};
    nav_geo_offset(&a, 1000.0f, 0.5f, &b);
    // float radians hold a position to about a metre
    EXPECT_NEAR(to.lat * 180 / kGeoPi, deg(b.lat), 2e-5);
    EXPECT_NEAR(to.lon * 180 / kGeoPi, deg(b.lon), 2e-5);
}

} // namespace
