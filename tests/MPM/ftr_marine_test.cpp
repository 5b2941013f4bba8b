// Chart overrides: area colours and patterns, chart line patterns and direction arrows, and the
// colours of hazard and light symbols.

#include "MPM/mpm_ftr.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr std::uint16_t T = 0xFFFF;

std::array<std::uint16_t, 6> colors(std::uint16_t bitmap, std::uint8_t mode, std::uint16_t type,
                                    std::uint8_t sub, const mpm_marine_attr *a) {
    std::array<std::uint16_t, 8> m{};
    m.fill(0x1234);
    EXPECT_TRUE(mpm_point_colors(bitmap, mode, type, sub, a, m.data()));
    return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Buoys take their light colours from the record: a port hand can buoy with a red light, a
// starboard nun buoy painted green, and the defaults without a record.
TEST(ChartOverrides, BuoysWithKnownLights) {
    const mpm_marine_attr red_light{8, 0, 0, 0, 0, 1, 0, 0}; // a = 1 (red), b = 0
    EXPECT_EQ(colors(161, 0, 0x102, 9, &red_light),
              (std::array<std::uint16_t, 6>{T, 3, 3, 3, 3, 14}));
    const mpm_marine_attr green{8, 0, 0, 0, 2, 0, 0, 0}; // a = 0, b = 2 (green)
    EXPECT_EQ(colors(163, 1, 0x102, 10, &green), (std::array<std::uint16_t, 6>{T, 4, 4, 4, 4, 1}));
    // Without a record: a white light (3) by default.
    EXPECT_EQ(colors(167, 0, 0x101, 0, nullptr),
              (std::array<std::uint16_t, 6>{T, 14, 14, 14, 14, 1}));
    // Out of the tables: the defaults again.
    const mpm_marine_attr odd{8, 0, 0, 0, 30, 9, 0, 0};
    EXPECT_EQ(colors(159, 0, 0x102, 1, &odd), colors(159, 0, 0x102, 1, nullptr));
    // Light attributes (kind 7) only with byte 36 clear.
    const mpm_marine_attr lit{7, 0, 0, 0, 0, 0, 2, 0}, unlit{7, 0, 0, 0, 0, 0, 2, 1};
    EXPECT_EQ(colors(167, 0, 0x101, 0, &lit)[1], 5);
    EXPECT_EQ(colors(167, 0, 0x101, 0, &unlit)[1], 14);
    // Navaid point types: a lighted red navaid (subtype 16) and an unlit black one (10).
    std::uint16_t m[8] = {};
    EXPECT_FALSE(mpm_point_colors(104, 0, 0x18, 16, nullptr, m));
    EXPECT_EQ(colors(156, 0, 0x18, 16, nullptr)[1], 3);
    EXPECT_EQ(colors(156, 0, 0x18, 10, nullptr)[1], 1);
}

TEST(ChartOverrides, HazardsFollowTheColourScheme) {
    EXPECT_EQ(colors(178, 0, 0x104, 1, nullptr),
              (std::array<std::uint16_t, 6>{T, 7, 19, 28, 0x1234, 0x1234}));
    EXPECT_EQ(colors(178, 1, 0x104, 1, nullptr)[1], 1);
    const mpm_marine_attr covers{3, 0, 0, 0, 0, 2, 0, 0}, dries{3, 0, 0, 0, 0, 5, 0, 0};
    EXPECT_EQ(colors(178, 0, 0x104, 1, &covers)[1], T);
    EXPECT_EQ(colors(178, 0, 0x104, 1, &covers)[2], 19);
    EXPECT_EQ(colors(182, 0, 0x104, 2, &covers)[2], T); // a wreck that covers: nothing
    EXPECT_EQ(colors(178, 0, 0x104, 1, &dries)[3], 1);
    std::uint16_t m[8] = {};
    EXPECT_FALSE(mpm_point_colors(40, 0, 0x2A, 0, nullptr, m)); // a restaurant keeps its colours
}

TEST(ChartOverrides, AreaColoursAndPatterns) {
    mpm_area_style s{13, 0, -1, 3};
    const mpm_marine_attr hatched{5, 9, 0, 0, 0, 0, 0, 0}, plain{5, 2, 0, 0, 0, 0, 0, 0},
        beyond{5, 20, 0, 0, 0, 0, 0, 0};
    mpm_area_override(&s, &hatched);
    EXPECT_EQ(s.color, 87);
    EXPECT_EQ(s.pattern, 199);
    EXPECT_EQ(s.fill_mode, 1);
    mpm_area_override(&s, &plain);
    EXPECT_EQ(s.color, 80);
    EXPECT_EQ(s.pattern, -1);
    EXPECT_EQ(s.fill_mode, 3);
    mpm_area_override(&s, &beyond);
    EXPECT_EQ(s.color, 78);
}

TEST(ChartOverrides, LinePatternsAndArrows) {
    const mpm_ftr_table *t = &mpm_ftr_tables[MPM_FTR_LINES][0];
    const auto *styles = static_cast<const mpm_line_style *>(t->styles);
    mpm_line_override o{};
    // A chart line of attribute kind 4: colour 3, dotted, arrows at its start.
    const mpm_marine_attr a{4, 3, 1, 1, 0, 0, 0, 0};
    const mpm_line_style *s = mpm_line_restyle(t, &styles[47], &a, &o);
    EXPECT_EQ(s->color, 81);
    EXPECT_EQ(s->pen_mode, 4);
    EXPECT_EQ(s->line_width, 5);
    EXPECT_EQ(s->dash[0], 0x10010010u);
    EXPECT_EQ(s->dash[1], 0x10010010u);
    EXPECT_EQ(s->dash[2], 0x55555555u);
    EXPECT_EQ(s->dash[3], 0u);
    EXPECT_EQ(styles[47].line_width, 1) << "the table's style is unchanged";
    // A line of the first pair with arrows at its end takes the pair's second style.
    const mpm_marine_attr back{1, 0, 0, 2, 0, 0, 0, 0}, none{1, 0, 0, 0, 0, 0, 0, 0};
    s = mpm_line_restyle(t, &styles[MPM_LINE_PAIR1], &back, &o);
    EXPECT_EQ(s->line_width, styles[MPM_LINE_PAIR1_DIR].line_width);
    EXPECT_EQ(s->dash[3], styles[MPM_LINE_PAIR1_DIR].dash[3] | 0x20020u);
    EXPECT_EQ(s->dash[0], styles[MPM_LINE_PAIR1_DIR].dash[0]);
    EXPECT_EQ(mpm_line_restyle(t, &styles[MPM_LINE_PAIR1], &none, &o), &styles[MPM_LINE_PAIR1]);
    // Two calls keep their own records.
    mpm_line_override o2{};
    const mpm_line_style *s2 = mpm_line_restyle(t, &styles[MPM_LINE_PAIR2], &back, &o2);
    EXPECT_NE(s2->dash, s->dash);
}

} // namespace
