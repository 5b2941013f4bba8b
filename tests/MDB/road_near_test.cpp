// The nearest segment of a road to a position, and the rectangle helpers behind it.
//
//   lat 1000      c
//                 |        (a -> b -> c: east, then north)
//   lat 0    a----b
//         lon 0   1000

#include "MDB/mdb_rgn.h"
#include "RTE/rte_geo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Q31 has no exact 1.0, so the cosine of latitude 0 is the largest value just below it. Longitude
// steps therefore count almost the same as latitude steps, which lets the tests use plain
// distances.
const mth_q31 kCos0 = 0x7FFFFFFF; // the equator

// line.obj.points borrows the buffer of pts, so the Road must outlive each use of its line, and
// pts must not be resized after construction.
struct Road {
    std::vector<utl_pos_sc> pts;
    mdb_rgn_ref_obj line{};
    Road(std::vector<utl_pos_sc> p, bool one_way) : pts(std::move(p)) {
        line.dir = one_way ? 1 : 0;
        line.net_ref = 0x77;
        line.obj.id = 0x00050003;
        line.obj.type = 6;
        line.obj.label = 0x99;
        line.obj.count = static_cast<std::uint16_t>(pts.size());
        line.obj.points = pts.data();
    }
};

TEST(RoadNear, NearestSegmentPointSideAndEnds) {
    const Road r({{0, 0}, {0, 1000}, {1000, 1000}}, false);
    struct Case {
        const char *what;
        utl_pos_sc pos;
        std::uint16_t seg;
        utl_pos_sc nearest;
        std::uint32_t dist;
        // side is 1 to the right of the direction of travel and also on the line itself, 0 to the
        // left. end is 0 when the nearest point is the road's first point, 2 when it is the last,
        // else 1, inner points included. From {-50, -100} the distance to the first point is
        // sqrt(2500 + 10000), about 112.
        std::uint8_t side, end;
    } cases[] = {
        {"north of the first segment", {100, 500}, 0, {0, 500}, 100, 0, 1},
        {"south of the first segment", {-100, 500}, 0, {0, 500}, 100, 1, 1},
        {"before the first point", {-50, -100}, 0, {0, 0}, 112, 1, 0},
        {"on the first point", {0, 0}, 0, {0, 0}, 0, 1, 0},
        {"on an inner point", {0, 1000}, 0, {0, 1000}, 0, 1, 1},
        {"beyond the last point", {1200, 1000}, 1, {1000, 1000}, 200, 1, 2},
        {"east of the second segment", {600, 1300}, 1, {600, 1000}, 300, 1, 1},
    };
    for (const auto &c : cases) {
        mdb_road_near s{};
        ASSERT_TRUE(mdb_road_near_rect(&c.pos, kCos0, nullptr, &r.line, &s)) << c.what;
        EXPECT_EQ(s.seg, c.seg) << c.what;
        // The integer projection truncates its cosine-scaled east-west step: within a unit.
        EXPECT_NEAR(s.nearest.lat, c.nearest.lat, 1) << c.what;
        EXPECT_NEAR(s.nearest.lon, c.nearest.lon, 1) << c.what;
        EXPECT_NEAR(s.dist, c.dist, 1u) << c.what;
        EXPECT_EQ(s.side, c.side) << c.what;
        EXPECT_EQ(s.end_flag, c.end) << c.what;
        // The road is two-way, so it gets 10, a value outside the compass codes 1 to 9.
        EXPECT_EQ(s.dir, 10) << c.what;
        EXPECT_EQ(s.net_ref, 0x77u);
        EXPECT_EQ(s.label, 0x99u);
        EXPECT_EQ(s.id, 0x00050003u);
    }
}

TEST(RoadNear, OneWayLinesGetTheCompassSectorAndRectanglesLimitTheSegments) {
    const Road r({{0, 0}, {0, 1000}, {1000, 1000}}, true);
    const utl_pos_sc pos{100, 500};
    mdb_road_near s{};
    ASSERT_TRUE(mdb_road_near_rect(&pos, kCos0, nullptr, &r.line, &s));
    EXPECT_EQ(s.dir, 4); // east
    // The order is north, east, south, west. This box touches only b to c, so segment 1 wins
    // although a to b is nearer, 100 against 500.
    const mdb_rect second{900, 1100, 800, 900};
    ASSERT_TRUE(mdb_road_near_rect(&pos, kCos0, &second, &r.line, &s));
    EXPECT_EQ(s.seg, 1);
    EXPECT_EQ(s.dir, 2); // north
    const mdb_rect nowhere{-500, -500, -600, -600};
    EXPECT_FALSE(mdb_road_near_rect(&pos, kCos0, &nowhere, &r.line, &s));
    // s still held the previous hit, so this shows that a failed search overwrites the distance.
    EXPECT_EQ(s.dist, 0xFFFFFFFFu);
}

// Code 1 means the two points coincide; from there the codes run clockwise in steps of 45 degrees,
// starting with 2 for north. North-west is 315 / 45 + 2 = 9.
TEST(RoadNear, CompassSectors) {
    const utl_pos_sc o{0, 0};
    struct Case {
        utl_pos_sc to;
        int code;
    } cases[] = {{{0, 0}, 1},       {{100, 0}, 2},    {{100, 100}, 3},
                 {{0, 100}, 4},     {{-100, 100}, 5}, {{-100, 0}, 6},
                 {{-100, -100}, 7}, {{0, -100}, 8},   {{100, -100}, 9}};
    for (const auto &c : cases)
        EXPECT_EQ(mdb_pt_compass_dir(&o, &c.to), c.code) << c.to.lat << "," << c.to.lon;
}

TEST(RoadNear, SegmentsAcross180) {
    // Longitude wraps at 32 bits: the ends lie only 0x200 units apart, though their signed values
    // have opposite signs.
    const Road r({{0, 0x7FFFFF00}, {0, static_cast<std::int32_t>(0x80000100u)}}, false);
    const utl_pos_sc pos{50, static_cast<std::int32_t>(0x80000010u)};
    mdb_road_near s{};
    const mdb_rect around{100, static_cast<std::int32_t>(0x80000040u), -100, 0x7FFFFFC0};
    ASSERT_TRUE(mdb_road_near_rect(&pos, kCos0, &around, &r.line, &s));
    EXPECT_NEAR(s.dist, 50u, 1u);
    EXPECT_NEAR(s.nearest.lon, pos.lon, 1) << "taken the short way across 180 degrees";
}

TEST(Rects, UnionAndGrowAcross180) {
    const mdb_rect west{10, 0x7FFFFFFF, 0, 0x70000000};
    const mdb_rect east{20, static_cast<std::int32_t>(0x90000000u), 5,
                        static_cast<std::int32_t>(0x80000000u)};
    mdb_rect u{};
    // The boxes meet at 180 degrees, so the union must run east from 0x70000000 to 0x90000000. A
    // plain signed minimum and maximum would pick the inner edges instead.
    mdb_rect_union(&west, &east, &u);
    EXPECT_EQ(u.north, 20);
    EXPECT_EQ(u.south, 0);
    EXPECT_EQ(u.west, 0x70000000);
    EXPECT_EQ(u.east, static_cast<std::int32_t>(0x90000000u));
    mdb_rect g{10, 10, 0, 0};
    const utl_pos_sc p{100, 100};
    // The point's margin spans 80 to 120 on both axes, so only north and east move.
    mdb_rect_grow(&g, &p, kCos0, 20);
    EXPECT_EQ(g.north, 120);
    EXPECT_EQ(g.east, 120);
    EXPECT_EQ(g.south, 0);
    EXPECT_EQ(g.west, 0);
    mdb_rect same{10, 10, 0, 0};
    mdb_rect_grow(&same, &p, kCos0, 0x40000000); // a pole's worth: unchanged
    EXPECT_EQ(same.north, 10);
}

TEST(RoadNear, ByHeadingPrefersOneWaySegmentsAlongTheHeading) {
    //   lat 200  d----------c
    //                       |
    //   lat 0    a----------b     a -> b -> c -> d, one-way; the position lies at lat 90
    std::vector<utl_pos_sc> pts{{0, 0}, {0, 1000}, {200, 1000}, {200, 0}};
    const Road one_way(pts, true), two_way(pts, false);
    const utl_pos_sc pos{90, 500};
    const std::int32_t east = 0x40000000, west = static_cast<std::int32_t>(0xC0000000u);
    mdb_road_near s{};
    // The heading is a 32-bit fraction of a full turn. Going west, segment 0 is nearer at 90 but
    // runs east, so segment 2 at 110 is taken.
    ASSERT_TRUE(mdb_road_near_dir(&pos, west, kCos0, 1000, &s, &one_way.line));
    EXPECT_EQ(s.seg, 2); // a to b runs exactly against the heading
    // One-way is reported here as 1, not as the sector code 8 that west has.
    EXPECT_EQ(s.dir, 1);
    EXPECT_NEAR(s.dist, 110u, 1u);
    ASSERT_TRUE(mdb_road_near_dir(&pos, east, kCos0, 1000, &s, &one_way.line));
    EXPECT_EQ(s.seg, 0);
    // On a two-way road the heading rules out neither direction, so the nearer segment 0 wins.
    ASSERT_TRUE(mdb_road_near_dir(&pos, west, kCos0, 1000, &s, &two_way.line));
    EXPECT_EQ(s.seg, 0);
    EXPECT_EQ(s.dir, 10);
    // Both candidates, at 90 and 110, lie beyond the limit of 50.
    EXPECT_FALSE(mdb_road_near_dir(&pos, west, kCos0, 50, &s, &one_way.line));
}

TEST(Rects, SearchRectangleAndInnerRectangle) {
    mdb_map_ctx ctx{};
    const utl_pos_sc c{0, 0};
    mdb_srch_rect_set(&ctx, &c, 1000, 0);
    EXPECT_EQ(ctx.search.north, 1000);
    EXPECT_EQ(ctx.search.south, -1000);
    EXPECT_NEAR(ctx.search.east, 1000, 1);
    // Starting from 1 proves that the call writes 0 itself for a point outside.
    std::uint8_t in = 1;
    mdb_rect_has_pt(&ctx.inner, &c, &in);
    EXPECT_EQ(in, 0); // the empty rectangle holds nothing
    mdb_srch_rect_set(&ctx, &c, 1000, 500);
    mdb_rect_has_pt(&ctx.inner, &c, &in);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(ctx.inner.north, 500);
}

} // namespace
