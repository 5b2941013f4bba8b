// Avoided areas: segments against rectangles, and the price of an arc by where its two ends lie.

#include "RTE/rte_srch.h"
#include "UDB/udb_avoid.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The unit for the drawn positions, in semicircles, so both tests' rectangles reach 2 * U from
// zero on each axis.
constexpr std::int32_t U = 0x10000;
// As a penalty it forbids the area; as an expected cost it marks the arc as forbidden.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

TEST(AvoidArea, SegmentsAgainstARectangle) {
    const mdb_rect r{2 * U, 2 * U, -2 * U, -2 * U};
    struct Case {
        const char *what;
        utl_pos_sc a, b;
        // A segment can touch the rectangle with neither end inside, so the two answers are
        // checked separately.
        bool touches, end_inside;
    };
    // Near the corner at (2U, 2U), the sum of latitude and longitude decides: "across" keeps it at
    // 4U and meets exactly that point, while "past" keeps it at 5U and misses, although the
    // segment's bounding box overlaps the rectangle.
    const Case cases[] = {
        {"both ends inside", {0, 0}, {U, U}, true, true},
        {"one end inside", {0, 0}, {5 * U, 5 * U}, true, true},
        {"through, ends outside", {-3 * U, 0}, {3 * U, 0}, true, false},
        {"across a corner", {3 * U, U}, {U, 3 * U}, true, false},
        {"past a corner", {4 * U, U}, {U, 4 * U}, false, false},
        {"on an edge", {2 * U, -5 * U}, {2 * U, 5 * U}, true, false},
        {"alongside", {3 * U, -5 * U}, {3 * U, 5 * U}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool inside = false;
        EXPECT_EQ(mdb_rte_seg_rect(&c.a, &c.b, &r, &inside), c.touches);
        EXPECT_EQ(inside, c.end_inside);
    }
}

TEST(AvoidArea, PriceOfAnArc) {
    // Two identical areas, so a price added per area would give 3600 where 1800 is expected.
    const avoid_area_item areas[2] = {{2 * U, 2 * U, -2 * U, -2 * U},
                                      {2 * U, 2 * U, -2 * U, -2 * U}};
    struct Case {
        const char *what;
        utl_pos_sc node, target;
        std::uint32_t pen;
        bool fastest;
        // With fastest set the penalty is returned unchanged; otherwise it is multiplied by
        // heur_speed, 1800 * 25 = 45000.
        std::uint32_t cost;
    };
    const Case cases[] = {
        {"from inside: forbidden", {0, 0}, {9 * U, 9 * U}, kNone, true, kNone},
        {"into it: forbidden", {9 * U, 0}, {0, 0}, kNone, true, kNone},
        {"through it: forbidden", {-9 * U, 0}, {9 * U, 0}, kNone, true, kNone},
        {"past it: free", {3 * U, -9 * U}, {3 * U, 9 * U}, kNone, true, 0},
        {"priced, once however many areas", {0, 0}, {U, 0}, 1800, true, 1800},
        {"priced in metres at the estimate's speed", {0, 0}, {U, 0}, 1800, false, 1800 * 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_rte_prm prm{};
        mdb_rte_prm_dflt(&prm);
        prm.avoid_area_pen = c.pen;
        // Must match the length of areas, which the search receives as a bare pointer.
        prm.avoid_area_count = 2;
        prm.fastest = c.fastest;
        prm.heur_speed = 25;
        mdb_rte_srch s{};
        s.prm = &prm;
        s.avoid_areas = areas;
        mdb_rte_link_rec link{};
        // The target is passed before the node, the reverse of their order in Case.
        EXPECT_EQ(mdb_rte_avoid_cost(&s, nullptr, 0, &link, &c.target, &c.node), c.cost);
    }
}

} // namespace
