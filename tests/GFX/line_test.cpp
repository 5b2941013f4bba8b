/*
 * Draws lines and arcs on small 8-bit surfaces and compares the set of pixels that left the
 * background with a set computed independently. A case calls start(), adjusts clip, scale or pen,
 * places the pen with gfx_move_to, draws, and collects the result with lit(). The order matters,
 * because start() initialises the shared context again and each drawing call begins at the pen
 * position the previous one left. The arc fixture adds a colour map that makes repeated drawing of
 * a pixel visible.
 */
#include "gfx_fixture.h"
#include "gfx_oracle.h"

#include <cmath>
#include <set>

namespace {

using namespace gfxtest;
using namespace gfxoracle;
class GfxLine : public GfxTest {
protected:
    gfx_ctx ctx_{};
    // The second foreground colour, 3, is the one a plain line leaves. The first equals the
    // background, so gaps of a dashed line do not count as lit.
    gfx_buf &start(int w, int h, int o = 0) {
        gfx_buf &b = make(w, h, 8, 0);
        gfx_ctx_init(&ctx_, &b, static_cast<std::uint16_t>(o), 0);
        gfx_set_fg_color(&ctx_, 0, 3);
        return b;
    }
};

struct Seg {
    int x0, y0, x1, y1;
};
// Mostly pairs in both directions, covering shallow, steep, horizontal, vertical and 45 degree
// lines, and finally a single point. They fit a 48 by 36 user area.
const Seg kSegs[] = {{5, 5, 40, 12},  {40, 12, 5, 5},   {10, 30, 14, 2}, {14, 2, 10, 30},
                     {3, 20, 45, 20}, {45, 21, 3, 21},  {22, 1, 22, 33}, {23, 33, 23, 1},
                     {0, 0, 33, 33},  {33, 0, 0, 33},   {2, 7, 9, 11},   {9, 11, 2, 7},
                     {6, 31, 42, 29}, {17, 17, 18, 30}, {30, 3, 1, 4},   {12, 12, 12, 12}};

TEST_F(GfxLine, SegmentsMatchTheIdealLineInEveryOrientationAndClip) {
    struct Clip {
        int x, y, w, h;
    };
    const Clip clips[] = {{0, 0, 48, 36}, {8, 6, 25, 20}};
    for (int o = 0; o < 4; ++o)
        for (const Clip &clip : clips)
            for (unsigned flags : {0u, 2u})
                for (const Seg &s : kSegs) {
                    SCOPED_TRACE(testing::Message()
                                 << "orientation " << o << " flags " << flags << " segment " << s.x0
                                 << "," << s.y0 << " -> " << s.x1 << "," << s.y1);
                    const bool turned = o == 1 || o == 3;
                    gfx_buf &b = start(turned ? 36 : 48, turned ? 48 : 36, o);
                    gfx_set_clip(&ctx_, clip.x, clip.y, clip.w, clip.h);
                    gfx_move_to(&ctx_, s.x0, s.y0);
                    gfx_line_to(&ctx_, s.x1, s.y1, flags);
                    // The reference works on device ends, not user ones, because the rounding of
                    // ties depends on the signs of the device deltas, which change with the
                    // orientation.
                    const Pixel p0 = device(o, b.width, b.height, s.x0, s.y0);
                    const Pixel p1 = device(o, b.width, b.height, s.x1, s.y1);
                    Pixels want;
                    for (const Pixel &p :
                         ideal(p0.first, p0.second, p1.first, p1.second, flags & 2)) {
                        // The clip fields are device rows and columns, so the comparison comes
                        // after the conversion. Filtering the complete ideal line demands that
                        // clipping leaves the remaining pixels where they were.
                        if (p.first >= ctx_.clip_row && p.first < ctx_.clip_row + ctx_.clip_rows &&
                            p.second >= ctx_.clip_col && p.second < ctx_.clip_col + ctx_.clip_cols)
                            want.insert(p);
                    }
                    EXPECT_EQ(lit(b, 0), want);
                    // The flag has to stay 0 when clipping removes the whole line, and for the
                    // single point without flag 2, which asks for the last pixel.
                    EXPECT_EQ(ctx_.drawn != 0, !want.empty());
                    gfx_point pos;
                    // The pen moves to the end of the segment in user coordinates, even where the
                    // end is clipped or left undrawn.
                    gfx_get_pos(&ctx_, &pos);
                    EXPECT_EQ(pos.x, s.x1);
                    EXPECT_EQ(pos.y, s.y1);
                    release(b);
                }
}

// Ties are where directions could disagree. From (12, 12) to (18, 15) the exact row at column 13
// is 12.5: going out it rounds away from the start to 13, and coming back it rounds toward the
// start, again 13.
TEST_F(GfxLine, BothDirectionsCoverTheSamePixels) {
    for (int x = 0; x < 24; x += 1)
        for (int y = 0; y < 24; y += 3) {
            gfx_buf &a = start(30, 30);
            gfx_move_to(&ctx_, 12, 12);
            gfx_line_to(&ctx_, x, y, GFX_LINE_END);
            // The pixels are collected before the second start(), which binds the context to
            // another buffer.
            const Pixels forward = lit(a, 0);
            gfx_buf &b = start(30, 30);
            gfx_move_to(&ctx_, x, y);
            gfx_line_to(&ctx_, 12, 12, GFX_LINE_END);
            EXPECT_EQ(lit(b, 0), forward) << x << "," << y;
            release(a);
            release(b);
        }
}

TEST_F(GfxLine, ThickAndDashedLines) {
    // Thick: every pixel of the thin line repeated across the line, shifted along it by the minor
    // step of the line so that diagonals stay closed.
    for (const Seg &s : kSegs) {
        for (int t : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << t << " segment " << s.x0 << "," << s.y0
                                            << " -> " << s.x1 << "," << s.y1);
            gfx_buf &b = start(48, 36);
            ctx_.line_width = static_cast<std::uint16_t>(t);
            gfx_move_to(&ctx_, s.x0, s.y0);
            gfx_line_to(&ctx_, s.x1, s.y1, GFX_LINE_END);
            const int dr = s.y1 - s.y0, dc = s.x1 - s.x0;
            const bool steep = std::abs(dc) <= std::abs(dr);
            const int sr = dr < 0 ? -1 : 1, sc = dc < 0 ? -1 : 1;
            // Lines with a slope of at least one half shift each copy along the line as well as
            // across it. From (2, 7) to (9, 11), 2 * 4 >= 7 and both deltas are positive, so the
            // step is -1; from (5, 5) to (40, 12), 2 * 7 < 35 gives 0.
            const int step = steep ? (2 * std::abs(dc) >= std::abs(dr) ? (sr == sc ? -1 : 1) : 0)
                                   : (2 * std::abs(dr) >= std::abs(dc) ? (sr == sc ? -1 : 1) : 0);
            Pixels want;
            // A point has no direction, so it widens along its row: at x = 12 a width of 3 covers
            // columns 11 to 13, and a width of 2 covers 11 and 12.
            if (dr == 0 && dc == 0) {
                for (int k = 0; k < t; ++k)
                    want.insert({s.y0, s.x0 - t / 2 + k});
            } else {
                for (const Pixel &p : ideal(s.y0, s.x0, s.y1, s.x1, true))
                    for (int k = 0; k < t; ++k) {
                        const Pixel q =
                            steep ? Pixel{p.first + (k - t / 2) * step, p.second - t / 2 + k}
                                  : Pixel{p.first - t / 2 + k, p.second + (k - t / 2) * step};
                        // Copies of lines that touch the border, such as the one from (0, 0),
                        // reach past the surface and must be dropped.
                        if (q.first >= 0 && q.first < 36 && q.second >= 0 && q.second < 48)
                            want.insert(q);
                    }
            }
            EXPECT_EQ(lit(b, 0), want);
            release(b);
        }
    }
    // Dashed: along a polyline the pattern runs on from segment to segment.
    gfx_buf &b = start(48, 36);
    const std::uint32_t dash = 0x0F0F0F0F;
    ctx_.dash_pattern = &dash;
    ctx_.pen_mode = GFX_PEN_DASH;
    // Starting at bit 2 of the pattern, two pixels are lit, then four are skipped, then four lit.
    ctx_.dash_phase = 2;
    const int path[][2] = {{3, 3}, {40, 9}, {36, 30}, {5, 22}};
    gfx_move_to(&ctx_, path[0][0], path[0][1]);
    Pixels want;
    int k = 2;
    for (int i = 1; i < 4; ++i) {
        // The end pixel is left out so that a shared vertex is drawn once, by the next segment.
        // Drawing it twice would use up an extra dash bit and shift the rest.
        gfx_line_to(&ctx_, path[i][0], path[i][1], 0);
        for (const Pixel &p : ideal(path[i - 1][1], path[i - 1][0], path[i][1], path[i][0], false))
            if ((dash >> (k++ & 31)) & 1)
                want.insert(p);
    }
    EXPECT_EQ(lit(b, 0), want);
    // The segments take 37, 21 and 31 steps, so the count goes from 2 to 91 and the stored phase
    // is 91 & 31 = 27. Gaps advance it just as lit pixels do.
    EXPECT_EQ(ctx_.dash_phase, k & 31);
}

TEST_F(GfxLine, PreClippingKeepsTheVisiblePart) {
    gfx_buf &b = start(60, 40);
    gfx_set_clip(&ctx_, 10, 5, 30, 20); // columns 10..39, rows 5..24
    gfx_move_to(&ctx_, 20, 10);
    gfx_line_to(&ctx_, 500, 10, GFX_LINE_PRECLIP);
    Pixels want;
    for (int c = 20; c <= 39; ++c)
        want.insert({10, c});
    EXPECT_EQ(lit(b, 0), want);

    // The buffer still holds the first line, so the next check looks at the drawn flag instead of
    // the pixels.
    gfx_ctx_init(&ctx_, &b, 0, 0);
    gfx_set_fg_color(&ctx_, 0, 3);
    gfx_set_clip(&ctx_, 10, 5, 30, 20);
    // Both ends lie left of column 10, where the clip rectangle begins, so no part can be visible.
    gfx_move_to(&ctx_, -300, 0);
    gfx_line_to(&ctx_, 9, 30, GFX_LINE_PRECLIP | GFX_LINE_END);
    EXPECT_EQ(ctx_.drawn, 0);

    // Long lines far outside: the drawn pixels stay within the clip rectangle and within one
    // pixel of the unclipped line.
    const Seg longs[] = {
        {-3000, -2145, 4000, 2855}, {30000, 20, -30000, 15}, {25, -9000, 26, 9000}};
    for (const Seg &s : longs) {
        gfx_buf &c = start(60, 40);
        gfx_set_clip(&ctx_, 10, 5, 30, 20);
        gfx_move_to(&ctx_, s.x0, s.y0);
        gfx_line_to(&ctx_, s.x1, s.y1, GFX_LINE_PRECLIP);
        const Pixels got = lit(c, 0);
        // Without this check a line lost altogether would pass, since the loop below would have
        // nothing to test.
        EXPECT_FALSE(got.empty());
        for (const Pixel &p : got) {
            EXPECT_TRUE(p.first >= 5 && p.first < 25 && p.second >= 10 && p.second < 40);
            // distance from the exact line through the two ends
            const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
            // The cross product of the line's direction and the offset of the pixel from its
            // start, divided by the length, is the perpendicular distance. Pixels are stored as
            // row and column, so second is x and first is y.
            const double d = std::abs(dy * (p.second - s.x0) - dx * (p.first - s.y0)) /
                             std::sqrt(dx * dx + dy * dy);
            EXPECT_LT(d, 1.5) << p.first << "," << p.second;
        }
        release(c);
    }
}

TEST_F(GfxLine, DegenerateSegments) {
    gfx_buf &b = start(20, 20);
    gfx_move_to(&ctx_, 7, 8);
    gfx_line_to(&ctx_, 7, 8, 0);
    EXPECT_TRUE(lit(b, 0).empty());
    EXPECT_EQ(ctx_.drawn, 0);
    // The pen is still at (7, 8) after the empty line, and the end flag alone turns the
    // zero-length segment into one pixel.
    gfx_line_to(&ctx_, 7, 8, GFX_LINE_END);
    EXPECT_EQ(lit(b, 0), (Pixels{{8, 7}}));
    gfx_move_to(&ctx_, 10, 3);
    gfx_line_to(&ctx_, 20, 3, 0); // columns 10..19
    // Ten pixels of the new line and the single one drawn before. The end at x = 20 is off the
    // surface, but it is excluded anyway.
    EXPECT_EQ(lit(b, 0).size(), 11u);
    EXPECT_EQ(get_px(b, 3, 19), 3u);
}

// ---------------------------------------------------------------------------------------------
// Arcs

class GfxArc : public GfxLine {
protected:
    // A map that adds one to every index: a pixel drawn twice shows it.
    std::uint16_t plus_one_[39];
    // The base call has to run first, as it creates the device folder and starts the module the
    // tests draw with.
    void SetUp() override {
        GfxLine::SetUp();
        for (int i = 0; i < 39; ++i)
            plus_one_[i] = static_cast<std::uint16_t>((i + 1) % 39);
    }
};

TEST_F(GfxArc, FullCircleIsTheMidpointCircleDrawnOnce) {
    for (int r : {1, 2, 5, 13, 20}) {
        SCOPED_TRACE(r);
        gfx_buf &b = start(50, 50);
        const std::uint32_t solid = 0xFFFFFFFF;
        // The recolouring pen sends each pixel through the map where the pattern has a bit set,
        // and the solid pattern has them all set. One pass leaves 1, two leave 2.
        ctx_.pen_mode = GFX_PEN_DASH_RECOLOR;
        ctx_.dash_pattern = &solid;
        gfx_set_color_map(&ctx_, plus_one_);
        gfx_move_to(&ctx_, 25 + r, 24);
        gfx_arc_to(&ctx_, 25, 24, r, GFX_ARC_FULL, 25 + r, 24);
        EXPECT_EQ(lit(b, 0), midpoint_circle(24, 25, r));
        // The reflections of an octant coincide on the axes and on the diagonals, so those are the
        // pixels most easily drawn twice. The set comparison alone would not reveal it.
        for (const Pixel &p : lit(b, 0))
            EXPECT_EQ(get_px(b, p.first, p.second), 1u) << p.first << "," << p.second;
        release(b);
    }
}

TEST_F(GfxArc, ArcsKeepThePixelsBetweenTheirDirections) {
    const int r = 17, cr = 24, cc = 25;
    // Start and end points as directions (not on the circle).
    const int dirs[][2] = {{30, 2},  {5, 9},   {-4, 40}, {-20, -1},
                           {-8, -8}, {3, -30}, {25, -6}, {1, 0}};
    for (const auto &s : dirs)
        for (const auto &e : dirs)
            for (unsigned flags : {0u, 1u}) {
                // Both references point into the same array, so equal addresses mean the same
                // entry. Coinciding ends are covered by a separate test.
                if (&s == &e)
                    continue;
                SCOPED_TRACE(testing::Message() << "from " << s[0] << "," << s[1] << " to " << e[0]
                                                << "," << e[1] << " flags " << flags);
                gfx_buf &b = start(50, 50);
                gfx_move_to(&ctx_, cc + s[0], cr + s[1]);
                gfx_arc_to(&ctx_, cc, cr, r, flags, cc + e[0], cr + e[1]);
                double a0 = angle(cr, cc, {cr + s[1], cc + s[0]});
                double a1 = angle(cr, cc, {cr + e[1], cc + e[0]});
                // The reference runs counter-clockwise from a0 to a1. Flag 1 draws the other way
                // round, which is the same arc with its ends exchanged: from (1, 0) to (30, 2)
                // covers about 356 degrees without the flag and about 4 with it.
                if (flags & 1)
                    std::swap(a0, a1);
                EXPECT_TRUE(arc_matches(lit(b, 0), cr, cc, r, a0, a1, false));
                gfx_point pos;
                gfx_get_pos(&ctx_, &pos);
                // The pen ends at the point passed in, not at the pixel where the arc stopped on
                // the circle.
                EXPECT_EQ(pos.x, cc + e[0]);
                release(b);
            }
}

TEST_F(GfxArc, EllipsesOnScaledContexts) {
    for (int o : {0, 1}) {
        SCOPED_TRACE(o);
        gfx_buf &b = start(60, 60, o);
        const std::uint32_t solid = 0xFFFFFFFF;
        ctx_.pen_mode = GFX_PEN_DASH_RECOLOR;
        ctx_.dash_pattern = &solid;
        gfx_set_color_map(&ctx_, plus_one_);
        ctx_.scale_x = 8192; // 2.0
        ctx_.scale_y = 4096;
        // The start is 20 device rows above the centre although the radius there is 10, so it only
        // supplies a direction.
        gfx_move_to(&ctx_, 15, 10);
        gfx_arc_to(&ctx_, 15, 30, 10, GFX_ARC_FULL, 15, 10); // centre at user (30, 30) scaled
        const Pixels got = lit(b, 0);
        // Device radii: 20 across user x, 10 across user y; orientation 1 exchanges them.
        const double a = o ? 10 : 20, bb = o ? 20 : 10;
        const Pixel centre = o ? Pixel{30, 59 - 30} : Pixel{30, 30};
        EXPECT_GT(got.size(), 60u);
        for (const Pixel &p : got) {
            EXPECT_EQ(get_px(b, p.first, p.second), 1u);
            const double x = (p.second - centre.second) / a, y = (p.first - centre.first) / bb;
            // At the end of the 10-pixel axis, half a pixel too far gives 1.05 squared, about
            // 1.10, which passes; a whole pixel gives 1.21 and fails.
            EXPECT_NEAR(x * x + y * y, 1.0, 0.16) << p.first << "," << p.second;
            // symmetric about both axes
            EXPECT_TRUE(got.count({2 * centre.first - p.first, p.second}));
            EXPECT_TRUE(got.count({p.first, 2 * centre.second - p.second}));
        }
        release(b);
    }
}

TEST_F(GfxArc, CoincidingEndsAndInvisibleArcs) {
    gfx_buf &b = start(40, 40);
    gfx_move_to(&ctx_, 30, 20);
    gfx_arc_to(&ctx_, 20, 20, 10, 0, 30, 20);
    EXPECT_EQ(lit(b, 0), (Pixels{{20, 30}})); // only the pen
    gfx_buf &c = start(40, 40);
    // The circle spans rows and columns 10 to 30, well away from the 5 by 5 corner left visible.
    gfx_set_clip(&ctx_, 0, 0, 5, 5);
    gfx_move_to(&ctx_, 30, 20);
    gfx_arc_to(&ctx_, 20, 20, 10, GFX_ARC_FULL, 30, 20);
    EXPECT_EQ(ctx_.drawn, 0);
    EXPECT_TRUE(lit(c, 0).empty());

    // On a scaled context with the whole surface in the clip, a radius of 0 draws nothing, as an
    // arc or as a full circle, where a radius of 10 draws both.
    for (int r : {0, 10})
        for (unsigned flags : {0u, GFX_ARC_FULL}) {
            SCOPED_TRACE(testing::Message() << "radius " << r << " flags " << flags);
            gfx_buf &d = start(40, 40);
            ctx_.scale_x = 2048;
            gfx_move_to(&ctx_, 30, 20);
            // The full circle ends where it starts, but the plain arc needs a different end, since
            // coinciding ends would leave a single pixel whatever the direction. The radius of 10
            // is the control showing that this setup can draw.
            gfx_arc_to(&ctx_, 20, 20, r, flags, flags ? 30 : 20, flags ? 20 : 30);
            EXPECT_EQ(ctx_.drawn != 0, r != 0);
            EXPECT_EQ(lit(d, 0).empty(), r == 0);
            release(d);
        }
}

} // namespace
