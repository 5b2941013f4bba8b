// Rectangle, point and polygon tests in semicircles, the equal-range search and the small integer
// helpers that the map searches share.

#include "MDB/mdb_rgn.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One degree rounded down to 11930464, so 180 * kDeg is 2147483520 and still fits an int32.
constexpr std::int32_t kDeg = 0x7FFFFFFF / 180;

// The 9 preset in out makes a call that writes nothing read as false; only exactly 1 counts as
// inside.
bool has(const mdb_rect &r, std::int32_t lat, std::int32_t lon) {
    const utl_pos_sc p{lat, lon};
    std::uint8_t out = 9;
    mdb_rect_has_pt(&r, &p, &out);
    return out == 1;
}

TEST(Rect, ContainsPointsAcross180) {
    // Fields run north, east, south, west. West 150 above east -150 means the rectangle passes
    // through 180 and is 60 degrees wide; longitude 0 lies 210 degrees east of its west edge, so
    // it is out.
    const mdb_rect pacific{10 * kDeg, -150 * kDeg, -10 * kDeg, 150 * kDeg};
    EXPECT_TRUE(has(pacific, 0, 179 * kDeg));
    EXPECT_TRUE(has(pacific, 0, -179 * kDeg));
    EXPECT_TRUE(has(pacific, 10 * kDeg, 150 * kDeg)); // edges belong to it
    EXPECT_FALSE(has(pacific, 0, 0));
    EXPECT_FALSE(has(pacific, 11 * kDeg, 179 * kDeg));
    const mdb_rect europe{50 * kDeg, 10 * kDeg, 40 * kDeg, -5 * kDeg};
    EXPECT_TRUE(has(europe, 45 * kDeg, 0));
    EXPECT_FALSE(has(europe, 45 * kDeg, 179 * kDeg));
}

TEST(Rect, InsideTakesLongitudesFromTheOuterWestEdge) {
    const mdb_rect outer{10 * kDeg, -150 * kDeg, -10 * kDeg, 150 * kDeg};
    const mdb_rect across{5 * kDeg, -170 * kDeg, -5 * kDeg, 170 * kDeg};
    const mdb_rect west_of{5 * kDeg, 160 * kDeg, -5 * kDeg, 140 * kDeg};
    const mdb_rect too_tall{11 * kDeg, -170 * kDeg, -5 * kDeg, 170 * kDeg};
    // Measured eastward from the outer west edge, west is at 40 degrees and east at 20, both
    // within the outer 60. Only their order shows that this rectangle goes 340 degrees round the
    // globe.
    const mdb_rect reversed{5 * kDeg, 170 * kDeg, -5 * kDeg, -170 * kDeg};
    EXPECT_TRUE(mdb_rect_inside(&outer, &across));
    EXPECT_TRUE(mdb_rect_inside(&outer, &outer));
    EXPECT_FALSE(mdb_rect_inside(&outer, &west_of));
    EXPECT_FALSE(mdb_rect_inside(&outer, &too_tall));
    EXPECT_FALSE(mdb_rect_inside(&outer, &reversed));
}

struct Sorted {
    std::vector<int> entries;
    int key;
    int calls = 0;
};

// Answers 0 for an equal entry, 1 when the entry is above the key and 2 when it is below. at()
// throws for an index outside the vector, so a probe beyond the entries shows up.
int compare(void *arg, std::int32_t i) {
    auto *s = static_cast<Sorted *>(arg);
    ++s->calls;
    const int e = s->entries.at(static_cast<std::size_t>(i));
    return s->key == e ? 0 : s->key < e ? 1 : 2;
}

TEST(BsearchRange, CountsTheEqualRangeOrGivesTheInsertionPoint) {
    struct Case {
        std::vector<int> entries;
        int key;
        std::int32_t count, first;
    } cases[] = {
        {{1, 3, 3, 3, 5}, 3, 3, 1},
        {{1, 3, 3, 3, 5}, 4, 0, 4},
        {{1, 3, 3, 3, 5}, 0, 0, 0},
        {{1, 3, 3, 3, 5}, 9, 0, 5},
        {{1, 3, 3, 3, 5}, 1, 1, 0},
        {{2, 2, 2, 2, 2, 2}, 2, 6, 0},
        {{7}, 7, 1, 0},
    };
    for (auto &c : cases) {
        Sorted s{c.entries, c.key};
        std::int32_t first = -1;
        // Both bounds are inclusive, hence size - 1. Key 4 matches nothing, so the count is 0 and
        // first is 4, the index of the 5; key 9 gives 5, one past the end.
        EXPECT_EQ(mdb_bsearch_range(compare, &s, 0, static_cast<std::int32_t>(c.entries.size()) - 1,
                                    &first),
                  c.count)
            << c.key;
        EXPECT_EQ(first, c.first) << c.key;
    }
    // Indexes need not start at 0: entries 10..14.
    Sorted s{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 3, 5}, 3};
    std::int32_t first = -1;
    EXPECT_EQ(mdb_bsearch_range(compare, &s, 10, 14, &first), 3);
    // An index in the caller's numbering, not an offset from the lower bound 10.
    EXPECT_EQ(first, 11);
}

TEST(BsearchRange, AComparatorThatGivesUpEndsWithoutAMatch) {
    std::int32_t first = -1;
    // 7 is none of the comparator's three answers, so the search has no direction to go on in and
    // must stop.
    auto refuse = [](void *, std::int32_t) { return 7; };
    EXPECT_EQ(mdb_bsearch_range(refuse, nullptr, 0, 100, &first), 0);
}

TEST(MulDiv, RoundsHalfUp) {
    EXPECT_EQ(mdb_muldiv_round(5, 1, 2), 3);
    // -2.5 becomes -2: halves go toward positive infinity, not away from zero.
    EXPECT_EQ(mdb_muldiv_round(-5, 1, 2), -2);
    EXPECT_EQ(mdb_muldiv_round(7, 3, 4), 5);
    // The product is 2^60, so the intermediate needs 64 bits although the result fits 32.
    EXPECT_EQ(mdb_muldiv_round(0x40000000, 0x40000000, 0x40000000), 0x40000000);
    EXPECT_EQ(mdb_muldiv_round(5, 5, 0), 0); // a zero divisor from damaged data does not trap
}

TEST(Polygon, CrossingNumberTest) {
    // A concave "U": the notch between the arms is outside.
    const std::vector<utl_pos_sc> u{{0, 0},   {0, 30},  {30, 30}, {30, 20},
                                    {10, 20}, {10, 10}, {30, 10}, {30, 0}};
    auto in = [&](std::int32_t lat, std::int32_t lon) {
        const utl_pos_sc p{lat, lon};
        return mdb_poly_has_pt(u.data(), static_cast<unsigned>(u.size()), 30, 30, 0, 0, &p);
    };
    EXPECT_TRUE(in(5, 5));
    EXPECT_TRUE(in(20, 5));
    EXPECT_TRUE(in(20, 25));
    // The point is within the bounding rectangle, so only the edges can reject it: at latitude 20
    // two of them lie on either side, an even number. At longitude 25 a single edge lies to the
    // east.
    EXPECT_FALSE(in(20, 15));
    EXPECT_FALSE(in(5, 35));
    EXPECT_FALSE(in(-1, 5));
}

TEST(Polygon, CrossingLongitude180) {
    const std::vector<utl_pos_sc> tri{
        {-10 * kDeg, 170 * kDeg}, {20 * kDeg, -175 * kDeg}, {-10 * kDeg, -160 * kDeg}};
    auto in = [&](std::int32_t lat, std::int32_t lon) {
        const utl_pos_sc p{lat, lon};
        return mdb_poly_has_pt(tri.data(), 3, 20 * kDeg, -160 * kDeg, -10 * kDeg, 170 * kDeg, &p);
    };
    // At latitude 0 the triangle spans 175 to 195 degrees east, so this point (181) and 179 are
    // both in, though their signed longitudes lie far apart.
    EXPECT_TRUE(in(0, -179 * kDeg)); // just east of 180
    EXPECT_TRUE(in(0, 179 * kDeg));
    EXPECT_FALSE(in(0, 0));
    EXPECT_FALSE(in(0, 160 * kDeg));
}

TEST(Octant, SectorsOfVectors) {
    struct Case {
        std::int32_t a, b;
        unsigned sector;
    } cases[] = {
        {10, 0, 0},  {10, 5, 0},        {10, 6, 1},        {5, 10, 2},  {0, 10, 2},
        {-6, 10, 3}, {-10, 0, 4},       {-10, -6, 5},      {0, -10, 6}, {6, -10, 7},
        {0, 0, 0},   {INT32_MIN, 0, 4}, {0, INT32_MIN, 6},
    };
    // The sector fills the top three bits, 2^29 being 45 degrees of a 2^32 circle. A diagonal
    // needs the smaller component to exceed half the larger: (10, 5) stays in sector 0, (10, 6)
    // moves to 1. INT32_MIN has no positive counterpart in 32 bits, so taking its magnitude needs
    // care.
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(mdb_vec_octant(c.a, c.b)), c.sector << 29)
            << c.a << "," << c.b;
}

TEST(ObjectIds, ReferencesAndCategories) {
    // The upper 16 bits of the 24-bit reference move to the top, the low byte stays, and bits 8 to
    // 15 are left clear.
    EXPECT_EQ(mdb_obj_ref_to_id(0x123456), 0x12340056u);
    EXPECT_EQ(mdb_obj_ref_to_id(0xFFFFFF) & MDB_OBJ_EXT, 0u);
    struct Case {
        std::uint16_t type;
        std::uint8_t cat;
    } cases[] = {{1, 1},   {13, 1},   {14, 0},   {42, 2},  {48, 8}, {40, 9},
                 {89, 10}, {100, 11}, {102, 13}, {18, 14}, {49, 0}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mdb_obj_type_cat(c.type, 2), c.cat) << c.type;
}

TEST(TypeFilter, IncludeAndExcludeWithSubtypeMasks) {
    const std::uint16_t types[] = {5, 9};
    // One mask per type, bit n standing for subtype n: 0x0A lists subtypes 1 and 3 of type 5.
    // Subtype 40 has no bit of its own; the full mask still matches it, 0x0A does not.
    const std::uint32_t masks[] = {0x0A, 0xFFFFFFFF};
    const mdb_type_filt inc{types, 2, 1, masks};
    const mdb_type_filt exc{types, 2, 0, masks};
    const mdb_type_filt inc_plain{types, 2, 1, nullptr};
    // Without masks the type alone decides.
    const mdb_type_filt exc_plain{types, 2, 0, nullptr};
    struct Case {
        const mdb_type_filt *f;
        std::uint16_t type;
        std::uint8_t subtype;
        int pass;
    } cases[] = {
        {&inc, 5, 1, 1},       {&inc, 5, 2, 0},       {&inc, 7, 0, 0},       {&inc, 9, 40, 1},
        {&exc, 5, 3, 0},       {&exc, 5, 0, 1},       {&exc, 7, 0, 1},       {&exc, 5, 40, 1},
        {&inc_plain, 5, 0, 1}, {&inc_plain, 6, 0, 0}, {&exc_plain, 9, 3, 0}, {nullptr, 1, 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mdb_type_filt_test(c.f, c.type, c.subtype), c.pass)
            << c.type << "/" << int(c.subtype);
}

} // namespace

namespace {

TEST(Distance, LongitudesShrinkWithTheCosineOfTheMeanLatitude) {
    const utl_pos_sc a{0, 0}, east{0, 100000}, north{100000, 0};
    EXPECT_NEAR(mdb_dist_pts(&a, &east), 100000u, 1u);
    EXPECT_NEAR(mdb_dist_pts(&a, &north), 100000u, 1u);
    const utl_pos_sc p60{60 * kDeg, 0}, q60{60 * kDeg, 100000};
    // The cosine of 60 degrees is one half, so 100000 of longitude counts as 50000.
    EXPECT_NEAR(mdb_dist_pts(&p60, &q60), 50000u, 2u);
    // Across 180 the short way round.
    const utl_pos_sc w{0, 0x7FFFFF00}, e{0, static_cast<std::int32_t>(0x80000100u)};
    // 0x80000100 - 0x7FFFFF00 is 0x200, or 512, when the difference wraps at 32 bits.
    EXPECT_NEAR(mdb_dist_pts(&w, &e), 512u, 1u);
}

TEST(Distance, SquareRootOfADifference) {
    EXPECT_EQ(mdb_isqrt_diff(5, 3), 4u);
    EXPECT_EQ(mdb_isqrt_diff(-5, 4), 3u);
    // A negative difference of squares gives 0 instead of a root.
    EXPECT_EQ(mdb_isqrt_diff(3, 5), 0u);
    EXPECT_EQ(mdb_isqrt_diff(0x7FFFFFFF, 0), 0x7FFFFFFFu);
}

} // namespace
