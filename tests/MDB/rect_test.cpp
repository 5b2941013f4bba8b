// Rectangles shared by the searches: overlap across the date line and segment boxes.

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::int32_t D = 0x01000000; // a little over one degree... of 2^31

struct OvlCase {
    const char *what;
    mdb_rect a, b;
    std::uint8_t overlap;
};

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
        std::uint8_t out = 7;
        mdb_obj_bbox_ovl(&c.a, &c.b, &out);
        EXPECT_EQ(out, c.overlap) << c.what;
    }
}

TEST(Rect, SegmentBox) {
    const utl_pos_sc a{D, -D}, b{-D, 2 * D};
    mdb_rect r;
    mdb_seg_bbox(&a, &b, 100, &r);
    EXPECT_EQ(r.north, D + 100);
    EXPECT_EQ(r.south, -D - 100);
    EXPECT_EQ(r.west, -D - 100);
    EXPECT_EQ(r.east, 2 * D + 100);
    // Near the pole the box stops there.
    const utl_pos_sc p{0x40000000 - 10, 0}, q{0x40000000, 5};
    mdb_seg_bbox(&p, &q, 100, &r);
    EXPECT_EQ(r.north, 0x40000000);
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
        mdb_pt_bbox(&c.centre, c.radius, c.cos_lat, &r);
        EXPECT_EQ(r.north, c.box.north) << c.what;
        EXPECT_EQ(r.east, c.box.east) << c.what;
        EXPECT_EQ(r.south, c.box.south) << c.what;
        EXPECT_EQ(r.west, c.box.west) << c.what;
    }
}

} // namespace
