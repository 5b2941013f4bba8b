// Rectangles shared by the searches: overlap across the date line and segment boxes.

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// On this scale 2^31 is 180 degrees, so 2^24 is 1.40625 degrees.
constexpr std::int32_t D = 0x01000000; // a little over one degree... of 2^31

struct OvlCase {
    const char *what;
    mdb_rect a, b;
    std::uint8_t overlap;
};

// The rectangles are given as north, east, south, west. Edges that only touch count as overlap: in
// the second row a's south and b's north are both D. A west greater than the east means that the
// box crosses longitude 180.
const OvlCase kOvl[] = {
    {"apart in latitude", {2 * D, 2 * D, D, 0}, {-D, 2 * D, -2 * D, 0}, 0},
    {"touching in latitude", {2 * D, 2 * D, D, 0}, {D, 2 * D, 0, 0}, 1},
    {"apart in longitude", {D, 2 * D, 0, D}, {D, -D, 0, -2 * D}, 0},
    {"narrow inside wide", {D, 4 * D, 0, -4 * D}, {D, D, 0, 0}, 1},
    {"wide over narrow, given the other way", {D, D, 0, 0}, {D, 4 * D, 0, -4 * D}, 1},
    {"west edge inside", {D, 2 * D, 0, 0}, {D, 3 * D, 0, D}, 1},
    {"across the date line",
     {D, INT32_MIN + D, 0, INT32_MAX - D},
     {D, INT32_MIN + 2 * D, 0, INT32_MIN + D / 2},
     1},
    {"across the date line and apart", {D, INT32_MIN + D, 0, INT32_MAX - D}, {D, 0, 0, -D}, 0},
};

TEST(Rect, Overlap) {
    for (const auto &c : kOvl) {
        // The start value 7 is neither answer, so a call that leaves the output unwritten fails
        // the check.
        std::uint8_t out = 7;
        mdb_obj_bbox_ovl(&c.a, &c.b, &out);
        EXPECT_EQ(out, c.overlap) << c.what;
    }
}

TEST(Rect, SegmentBox) {
    // The latitudes cancel to a middle of 0, where a unit of longitude is as long as one of
    // latitude, so the same margin of 100 is expected on all four sides.
    const utl_pos_sc a{D, -D}, b{-D, 2 * D};
    mdb_rect r;
    mdb_seg_bbox(&a, &b, 100, &r);
    EXPECT_EQ(r.north, D + 100);
    EXPECT_EQ(r.south, -D - 100);
    EXPECT_EQ(r.west, -D - 100);
    EXPECT_EQ(r.east, 2 * D + 100);
    // Near the pole the box stops there.
    const utl_pos_sc p{0x40000000 - 10, 0}, q{0x40000000, 5};
    // q lies on the pole itself, 0x40000000, so a plain margin would put north 100 units beyond
    // it.
    mdb_seg_bbox(&p, &q, 100, &r);
    EXPECT_EQ(r.north, 0x40000000);
}

// A path of length D between two points lies in the box: the points of the ellipse with the
// points as foci sampled all round (their two-leg paths have length D), under the cosine of the
// middle latitude.
TEST(Rect, SegmentBoxHoldsEveryPathOfItsLength) {
    // Each d must be at least the scaled distance between a and b, or no ellipse exists. The
    // slanted pair is about 3.6 * D apart and gets 5 * D.
    struct Case {
        const char *what;
        utl_pos_sc a, b;
        std::uint32_t d;
    } cases[] = {
        {"slanted", {D, -D}, {-D, 2 * D}, 5 * D},
        {"north-south", {0, 0}, {4 * D, 0}, 4 * D + 300},
        {"at 60 degrees", {0x2AAAAAAA, 100}, {0x2AAAAAAA + 2000, 5000}, 9000},
        {"a point", {D, D}, {D, D + 10}, 4000},
        {"across the date line", {0, INT32_MAX - 50}, {0, INT32_MIN + 50}, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_rect r;
        mdb_seg_bbox(&c.a, &c.b, c.d, &r);
        // The sum is taken in 64 bits because two latitudes at the pole add up to 2^31, one more
        // than an int32 holds.
        const double cs =
            mth_sc_cos(static_cast<std::int32_t>((std::int64_t{c.a.lat} + c.b.lat) / 2)) /
            2147483648.0;
        // In a frame of scaled longitudes from a, the foci and the ellipse around them.
        const double bx = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.b.lon) -
                                                    static_cast<std::uint32_t>(c.a.lon)) *
                          cs;
        // Latitude does not wrap, so a plain difference serves. The longitudes above need unsigned
        // arithmetic: from INT32_MAX - 50 to INT32_MIN + 50 it gives 101.
        const double by = double(c.b.lat) - c.a.lat;
        const double len = std::hypot(bx, by), ha = c.d / 2.0;
        // The half axes obey hb² = ha² - (len / 2)². Little spare length still bulges far: the
        // north-south case has 300 units to spare, yet hb is about 100331. The max keeps rounding
        // from handing sqrt a negative number.
        const double hb = std::sqrt(std::max(0.0, ha * ha - len * len / 4));
        // Coinciding foci have no direction, so the x axis stands in and the division by zero is
        // avoided.
        const double ux = len > 0 ? bx / len : 1, uy = len > 0 ? by / len : 0;
        for (int k = 0; k < 360; ++k) {
            const double t = k * M_PI / 180;
            const double x = bx / 2 + ha * std::cos(t) * ux - hb * std::sin(t) * uy;
            const double y = by / 2 + ha * std::cos(t) * uy + hb * std::sin(t) * ux;
            const utl_pos_sc p{
                static_cast<std::int32_t>(std::lround(c.a.lat + y)),
                static_cast<std::int32_t>(static_cast<std::uint32_t>(c.a.lon) +
                                          static_cast<std::uint32_t>(std::lround(x / cs)))};
            // Two units of slack absorb the rounding of the sampled points. East and west grow in
            // unsigned arithmetic because they may step over longitude 180.
            mdb_rect grown = r;
            grown.north += 2;
            grown.south -= 2;
            grown.east = static_cast<std::int32_t>(static_cast<std::uint32_t>(grown.east) + 2);
            grown.west = static_cast<std::int32_t>(static_cast<std::uint32_t>(grown.west) - 2);
            std::uint8_t in = 0;
            mdb_rect_has_pt(&grown, &p, &in);
            EXPECT_EQ(in, 1) << k;
        }
        // The box is no larger than the plain box widened by the distance.
        EXPECT_LE(std::int64_t{r.north} - r.south,
                  std::abs(std::int64_t{c.a.lat} - c.b.lat) + 2 * std::int64_t{c.d} + 2);
    }
}

} // namespace

namespace {

struct BoxCase {
    const char *what;
    utl_pos_sc centre;
    std::int32_t radius, cos_lat;
    mdb_rect box;
};

constexpr std::int32_t kPole = 0x40000000;

// With cosine 0x40000000, one half, a radius of 1000 becomes 2000 units of longitude, so 5000
// gives 3000 to 7000. A cosine of 0 cannot divide, and there the radius serves unscaled. In the
// last row the east edge wraps, INT32_MAX - 10 + 100 being INT32_MIN + 89, while the south edge
// stops at -kPole.
const BoxCase kBoxes[] = {
    {"at the equator", {0, 0}, 1000, 0x7FFFFFFF, {1000, 1000, -1000, -1000}},
    {"at 60 degrees the longitudes double", {0, 5000}, 1000, 0x40000000, {1000, 7000, -1000, 3000}},
    {"at the pole the radius itself", {kPole - 10, 0}, 1000, 0, {kPole, 1000, kPole - 1010, -1000}},
    {"a radius too large for the cosine",
     {0, 0},
     1 << 29,
     0x40000000,
     {1 << 29, 1 << 29, -(1 << 29), -(1 << 29)}},
    {"across the date line",
     {-kPole + 5, INT32_MAX - 10},
     100,
     0x7FFFFFFF,
     {-kPole + 105, INT32_MIN + 89, -kPole, INT32_MAX - 110}},
};

TEST(Rect, CircleBox) {
    for (const auto &c : kBoxes) {
        mdb_rect r;
        // The cosine is passed in and not derived from the centre, which lets a row pair latitude
        // 0 with the cosine of 60 degrees.
        mdb_pt_bbox(&c.centre, c.radius, c.cos_lat, &r);
        EXPECT_EQ(r.north, c.box.north) << c.what;
        EXPECT_EQ(r.east, c.box.east) << c.what;
        EXPECT_EQ(r.south, c.box.south) << c.what;
        EXPECT_EQ(r.west, c.box.west) << c.what;
    }
}

} // namespace
