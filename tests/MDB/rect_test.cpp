// Rectangles shared by the searches: overlap across the date line and segment boxes.

#include "MDB/mdb.h"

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
    const mdb_pos a{D, -D}, b{-D, 2 * D};
    mdb_rect r;
    mdb_seg_bbox(&a, &b, 100, &r);
    EXPECT_EQ(r.north, D + 100);
    EXPECT_EQ(r.south, -D - 100);
    EXPECT_EQ(r.west, -D - 100);
    EXPECT_EQ(r.east, 2 * D + 100);
    // Near the pole the box stops there.
    const mdb_pos p{0x40000000 - 10, 0}, q{0x40000000, 5};
    mdb_seg_bbox(&p, &q, 100, &r);
    EXPECT_EQ(r.north, 0x40000000);
}

} // namespace
