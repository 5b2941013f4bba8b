// Plane geometry on semicircles against exact references: nearest points on segments against a
// long-double projection, the fast distance against the Euclidean one, compass sectors at their
// boundaries, rectangles across the date line.

#include "MDB/mdb_rgn.h"
#include "RTE/rte_geo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr std::int32_t kEquator = 0x7FFFFFFF;

TEST(Geo, NearestPointOnASegmentAgreesWithAnExactProjection) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> off(-(1 << 22), 1 << 22);
    for (std::int32_t lat0 : {0, 300000000, -700000000, 900000000}) {
        const std::int32_t c = mth_sc_cos(lat0);
        const long double k = c / 2147483648.0L;
        for (int i = 0; i < 3000; ++i) {
            const utl_pos_sc p0{lat0 + off(rng), 100000 + off(rng)};
            const utl_pos_sc p1{lat0 + off(rng), 100000 + off(rng)};
            const utl_pos_sc p{lat0 + off(rng), 100000 + off(rng)};
            utl_pos_sc n;
            const std::uint32_t d = mdb_seg_near_pt(&p0, &p1, &p, &n, c);
            // The reference: the projection in a plane whose east axis is scaled by the cosine.
            const long double ax = (p1.lon - p0.lon) * k, ay = p1.lat - p0.lat;
            const long double bx = (p.lon - p0.lon) * k, by = p.lat - p0.lat;
            long double t = (ax * bx + ay * by) / (ax * ax + ay * ay);
            t = std::clamp(t, 0.0L, 1.0L);
            const long double rx = ax * t - bx, ry = ay * t - by;
            const long double ref = std::sqrt(rx * rx + ry * ry);
            // The scaled differences, the projection and each coordinate of the nearest point are
            // truncated, each by less than a unit: a few units (centimetres) at most, where a
            // wrong scale or axis is off by thousands.
            ASSERT_NEAR(static_cast<long double>(d), ref, 5.0L)
                << "segment " << i << " at latitude " << lat0;
            // The point given is the one measured.
            const long double nx = (n.lon - p.lon) * k, ny = n.lat - p.lat;
            // ... up to the truncation of its scaled east difference.
            ASSERT_NEAR(std::sqrt(nx * nx + ny * ny), static_cast<long double>(d), 1.5L);
        }
    }
}

TEST(Geo, NearestPointEnds) {
    const utl_pos_sc a{0, 0}, b{0, 1000};
    utl_pos_sc n;
    const utl_pos_sc beyond{300, 1400};
    EXPECT_EQ(mdb_seg_near_pt(&a, &b, &beyond, &n, kEquator), 500u);
    EXPECT_EQ(n.lon, 1000);
    const utl_pos_sc p{50, 50};
    EXPECT_EQ(mdb_seg_near_pt(&a, &a, &p, &n, kEquator), 71u) << "a point segment";
    EXPECT_EQ(n.lat, 0);
    EXPECT_EQ(n.lon, 0);
}

TEST(Geo, FastDistanceStaysWithinItsBoundsOfTheEuclideanOne) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::int32_t> off(-(1 << 26), 1 << 26);
    const double unit = 40076594.0 / 4294967296.0;
    for (std::int32_t lat0 : {0, 500000000, -800000000}) {
        const std::int32_t c = mth_sc_cos(lat0);
        for (int i = 0; i < 20000; ++i) {
            const utl_pos_sc a{lat0 + off(rng), off(rng)}, b{lat0 + off(rng), off(rng)};
            const double dx = (double(a.lon) - b.lon) * c / 2147483648.0,
                         dy = double(a.lat) - b.lat;
            const double exact = std::hypot(dx, dy) * unit;
            const double fast = mdb_rte_dist_cos(c, &a, &b);
            ASSERT_GE(fast, exact * 0.97 - 1) << i;
            ASSERT_LE(fast, exact * 1.008 + 1) << i;
        }
    }
    // Latitude alone: the difference in metres; equal differences: 11/8 of one.
    const utl_pos_sc o{0, 0}, n{1 << 24, 0}, ne{1 << 24, 1 << 24};
    EXPECT_EQ(mdb_rte_dist_cos(0x7FFFFFFF, &o, &n),
              static_cast<std::uint32_t>((std::int64_t{1} << 24) * 40076594 >> 32));
    const std::int64_t dx = (std::int64_t{1 << 24} * 0x7FFFFFFF) >> 31;
    const std::int64_t d = (7 * dx / 4 + (1 << 24)) / 2;
    EXPECT_EQ(mdb_rte_dist_cos(0x7FFFFFFF, &o, &ne),
              static_cast<std::uint32_t>(d * 40076594 >> 32));
}

TEST(Geo, CompassSectors) {
    const utl_pos_sc o{0, 0};
    struct Case {
        utl_pos_sc to; // latitude, longitude
        std::uint8_t code;
    } cases[] = {
        {{100, 0}, 2},
        {{100, 100}, 3},
        {{0, 100}, 4},
        {{-100, 100}, 5},
        {{-100, 0}, 6},
        {{-100, -100}, 7},
        {{0, -100}, 8},
        {{100, -100}, 9},
        {{0, 0}, 1},
        // Either side of the boundary between north and north-east (22.5 degrees east of north):
        // tan 22.5 = 0.41421356...
        {{1000000, 414213}, 2},
        {{1000000, 414215}, 3},
        // ... and between east and south-east (22.5 degrees south of east).
        {{-414213, 1000000}, 4},
        {{-414215, 1000000}, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mdb_pt_compass_dir(&o, &c.to), c.code) << c.to.lat << "," << c.to.lon;
}

TEST(Geo, RightOfALine) {
    const utl_pos_sc p0{0, 0}, p1{100, 0};
    const utl_pos_sc east{0, 100}, west{0, -100}, on{50, 0};
    EXPECT_EQ(mdb_pt_turn_left(&p0, &p1, &east), 1);
    EXPECT_EQ(mdb_pt_turn_left(&p0, &p1, &west), 0);
    EXPECT_EQ(mdb_pt_turn_left(&p0, &p1, &on), 1);
}

TEST(Geo, DistancesToRectangles) {
    const mdb_rect r{1000, 2000, 0, 1000}; // north, east, south, west
    struct Case {
        utl_pos_sc p;
        std::uint32_t dist;
    } cases[] = {
        {{500, 1100}, 100},  // inside: to the nearer side, not 0
        {{500, 3000}, 1000}, // east of it
        {{1500, 1500}, 500}, // north of it, between its sides
        {{-300, 2400}, 500}, // south-east: to the corner
    };
    for (const Case &c : cases)
        EXPECT_NEAR(mdb_seg_dist(&c.p, &r), c.dist, 1u) << c.p.lat << "," << c.p.lon;
    // The bound distance reaches the farthest corner of the nearer edge.
    const utl_pos_sc p{900, 1100};
    const utl_pos_sc far{1000, 2000};
    EXPECT_EQ(mdb_rect_bound_dist(&p, &r), mdb_dist_pts(&p, &far));
}

TEST(Geo, IntersectionAndUnionAcrossTheDateLine) {
    constexpr std::int32_t k179 = 2135624704, kMinus179 = -2135624704; // about +-179 degrees
    const mdb_rect across{100, kMinus179, -100, k179}; // 2 degrees over the date line
    const mdb_rect east{50, kMinus179 + 1000, -50, kMinus179 - 1000};
    mdb_rect r;
    mdb_rect_isect(&r, &across, &east);
    EXPECT_EQ(r.north, 50);
    EXPECT_EQ(r.south, -50);
    EXPECT_EQ(r.west, kMinus179 - 1000);
    EXPECT_EQ(r.east, kMinus179);
    // Equal spans: the first is A, so the second's west is kept unless it lies beyond A's east.
    const mdb_rect a{10, 100, 0, 0}, b{10, 150, 0, 50};
    mdb_rect_isect(&r, &a, &b);
    EXPECT_EQ(r.west, 50);
    EXPECT_EQ(r.east, 100);
    mdb_rect_union(&a, &b, &r);
    EXPECT_EQ(r.west, 0);
    EXPECT_EQ(r.east, 150);
}

TEST(Geo, ReversingPoints) {
    std::vector<utl_pos_sc> pts = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    mdb_rgn_obj obj{};
    obj.count = 5;
    obj.points = pts.data();
    EXPECT_EQ(mdb_pts_reverse(&obj), 2u);
    EXPECT_EQ(pts.front().lat, 5);
    EXPECT_EQ(pts[2].lat, 3);
    EXPECT_EQ(pts.back().lat, 1);
}

} // namespace
