// The position at a distance and bearing, against the direct geodesic problem on the WGS 84
// ellipsoid as PROJ's geod solves it:
//   printf "40 -100 30 1000\n..." | geod +ellps=WGS84 -f "%.9f"
// (input: latitude, longitude, azimuth in degrees, distance in metres; output: latitude and
// longitude of the end point, and the back azimuth, not used here). The offset works on a sphere
// of the equatorial radius in single precision and corrects for the flattening only beyond about
// 18 km: within 0.35 % of the distance and a metre.

#include "NAV/nav.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::int32_t semi(double deg) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::int64_t>(std::llround(deg / 180.0 * 2147483648.0))));
}

double deg(std::int32_t s) {
    return s * 180.0 / 2147483648.0;
}

TEST(GeoOffset, AgreesWithTheEllipsoidalDirectProblem) {
    const struct {
        double lat, lon, bearing, distance;
        double want_lat, want_lon;
    } cases[] = {
        {40, -100, 30, 1000, 40.007799444, -99.994144112},
        {0, 0, 90, 100000, 0.000000000, 0.898315284},
        {60, 10, 200, 16309, 59.862404740, 9.900448882},
        {-33.9, 151.2, 315, 500, -33.896812494, 151.196177650},
        {45, 179.99, 90, 2000, 44.999997183, -179.984634366}, // across the 180th meridian
        {89.5, 0, 0, 5000, 89.544765202, 0.000000000},
        {51.5, -0.1, 135, 50, 51.499682220, -0.099490858},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lat << ", " << c.lon << ", " << c.bearing << ", " << c.distance);
        const utl_pos_sc from = {semi(c.lat), semi(c.lon)};
        utl_pos_sc to{};
        nav_geo_offset(&from, static_cast<float>(c.distance),
                       static_cast<float>(c.bearing * kPi / 180.0), &to);
        double dlon = deg(to.lon) - c.want_lon;
        dlon -= 360.0 * std::round(dlon / 360.0);
        const double north = (deg(to.lat) - c.want_lat) * 111320.0;
        const double east = dlon * 111320.0 * std::cos(c.want_lat * kPi / 180.0);
        EXPECT_LT(std::hypot(north, east), 1.0 + 0.0035 * c.distance)
            << "north " << north << " m, east " << east << " m";
    }
}

} // namespace
