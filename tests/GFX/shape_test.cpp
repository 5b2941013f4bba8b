// Shapes, single pixels and scaled bitmaps: framed boxes with two-tone edges and shadows,
// rounded rectangles, and stretched bitmaps against nearest-neighbour oracles.

#include "gfx_fixture.h"
#include "support/fatal/fatal.h"

#include <cmath>
#include <cstdlib>

namespace {

using namespace gfxtest;

constexpr std::uint32_t kPaper = 9, kC0 = 1, kC1 = 2;

class Shapes : public GfxTest {
protected:
    gfx_ctx ctx_on(gfx_buf &b, int orientation = 0) {
        gfx_ctx c{};
        gfx_ctx_init(&c, &b, static_cast<std::uint16_t>(orientation), 0);
        gfx_set_fg_color(&c, kC0, kC1);
        return c;
    }
    static int count(const gfx_buf &b, std::uint32_t v) {
        int n = 0;
        for (int r = 0; r < b.height; ++r)
            for (int c = 0; c < b.width; ++c)
                n += get_px(b, r, c) == v;
        return n;
    }
};

TEST_F(Shapes, BoxFramesCoverEachPixelOnce) {
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        gfx_buf &b = make(20, 20, 8, kPaper);
        gfx_ctx ctx = ctx_on(b, o);
        gfx_draw_box(&ctx, 3, 4, 10, 6, 0, 0);
        EXPECT_EQ(count(b, kC1), 10 + 5 + 8 + 5);
        EXPECT_EQ(count(b, kC0), 0);
        release(b);
    }
}

// Two-tone edges: lit top and right in colour 0, shaded left and bottom in colour 1, as the user
// sees the box in every orientation.
TEST_F(Shapes, TwoToneBoxesLookTheSameInEveryOrientation) {
    const char *user[4] = {"0000", "1..0", "1..0", "1110"};
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        gfx_buf &b = make(4, 4, 8, kPaper);
        gfx_ctx ctx = ctx_on(b, o);
        gfx_draw_box(&ctx, 0, 0, 4, 4, 0, GFX_BOX_TWO_TONE);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int row = o == 0 ? y : o == 1 ? x : o == 2 ? 3 - y : 3 - x;
                const int col = o == 0 ? x : o == 1 ? 3 - y : o == 2 ? 3 - x : y;
                const std::uint32_t v = get_px(b, row, col);
                EXPECT_EQ(v == kC0 ? '0' : v == kC1 ? '1' : '.', user[y][x]) << x << "," << y;
            }
        const gfx_color_pair fg = gfx_get_fg_color(&ctx);
        EXPECT_EQ(fg.c0, kC0);
        EXPECT_EQ(fg.c1, kC1);
        release(b);
    }
}

TEST_F(Shapes, BoxShadowsPassThroughTheColourMap) {
    std::uint16_t darken[GFX_PALETTE_SIZE];
    for (int i = 0; i < GFX_PALETTE_SIZE; ++i)
        darken[i] = static_cast<std::uint16_t>(i == static_cast<int>(kPaper) ? 20 : i);
    gfx_buf &b = make(30, 30, 8, kPaper);
    gfx_ctx ctx = ctx_on(b);
    gfx_set_origin(&ctx, 2, 3);
    gfx_set_color_map(&ctx, darken);
    gfx_draw_box(&ctx, 5, 5, 10, 6, 2, 0);
    Grid want = grid_of(b);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 30; ++c) {
            const int x = c - 2, y = r - 3;
            const bool right = x >= 15 && x < 17 && y >= 7 && y < 13;
            const bool below = y >= 11 && y < 13 && x >= 7 && x < 15;
            if (right || below)
                EXPECT_EQ(get_px(b, r, c), 20u) << r << "," << c;
            else
                EXPECT_NE(get_px(b, r, c), 20u) << r << "," << c;
        }
}

TEST_F(Shapes, FilledBoxesAndRoundedRectangles) {
    gfx_buf &b = make(30, 20, 8, kPaper);
    gfx_ctx ctx = ctx_on(b);
    gfx_set_bg_color(&ctx, 5, 6);
    gfx_draw_box(&ctx, 1, 1, 5, 4, 0, GFX_BOX_FILL);
    EXPECT_EQ(get_px(b, 2, 2), 6u);
    EXPECT_EQ(count(b, kC1), 5 + 3 + 3 + 3);

    // The radius is limited to (min(w, h) - 1) / 2: 50 on 20 x 10 is 4.
    gfx_buf &r50 = make(30, 20, 8, kPaper);
    gfx_buf &r4 = make(30, 20, 8, kPaper);
    gfx_ctx c50 = ctx_on(r50), c4 = ctx_on(r4);
    gfx_set_bg_color(&c50, 5, 6);
    gfx_set_bg_color(&c4, 5, 6);
    gfx_draw_rrect(&c50, 3, 4, 20, 10, 50, GFX_BOX_FILL);
    gfx_draw_rrect(&c4, 3, 4, 20, 10, 4, GFX_BOX_FILL);
    EXPECT_TRUE(same_grid(grid_of(r4), grid_of(r50)));
    // Corners are cut: the box's corner pixels stay paper, the middle of each side is frame.
    EXPECT_EQ(get_px(r4, 4, 3), kPaper);
    EXPECT_EQ(get_px(r4, 4, 13), kC1);
    EXPECT_EQ(get_px(r4, 9, 3), kC1);
    EXPECT_EQ(get_px(r4, 9, 12), 6u);
    // The outline is closed: every row of the box meets the frame on both sides.
    for (int r = 4; r < 14; ++r) {
        int first = -1, last = -1;
        for (int c = 0; c < 30; ++c)
            if (get_px(r4, r, c) == kC1) {
                if (first < 0)
                    first = c;
                last = c;
            }
        EXPECT_GE(first, 3) << r;
        EXPECT_LE(last, 22) << r;
    }
    // Radius below 1 after scaling draws nothing.
    gfx_buf &none = make(10, 10, 8, kPaper);
    gfx_ctx cn = ctx_on(none);
    gfx_draw_rrect(&cn, 1, 1, 5, 5, 0, GFX_BOX_FILL);
    EXPECT_EQ(cn.drawn, 0);
}

TEST_F(Shapes, SinglePixelsInsideTheClipOnly) {
    gfx_buf &b = make(10, 10, 16, 0x1234);
    gfx_ctx ctx = ctx_on(b, 2);
    gfx_set_clip(&ctx, 2, 2, 5, 5);
    gfx_set_fg_rgb(&ctx, 0, 0x0000FF);
    // Absolute device positions: the orientation and origin do not apply.
    GFX_set_pxl(&ctx, 4, 5, 1);
    EXPECT_EQ(get_px(b, 5, 4), 0xF800u);
    EXPECT_EQ(ctx.drawn, 1);
    gfx_color out = 77;
    GFX_get_pxl(&ctx, 4, 5, 1, &out);
    EXPECT_EQ(out, 0xF800u);
    out = 77;
    GFX_get_pxl(&ctx, 0, 0, 1, &out);
    EXPECT_EQ(out, 77u);
    GFX_set_pxl(&ctx, 9, 9, 1);
    EXPECT_EQ(get_px(b, 9, 9), 0x1234u);
    EXPECT_EQ(tessel::test::fatal_assertion_file([&] { GFX_set_pxl(&ctx, 4, 5, 2); }),
              "GFX/GFX_getset_pxls");
    EXPECT_EQ(tessel::test::fatal_assertion_file([&] { GFX_get_pxl(&ctx, 4, 5, 0, &out); }),
              "GFX/GFX_getset_pxls");
}

// Nearest neighbour: target pixel i shows source pixel i * source size / target size.
Grid stretch(const Grid &src, int sx, int sy, int sw, int sh, Grid dst, int dx, int dy, int dw,
             int dh) {
    for (int r = 0; r < dh; ++r)
        for (int c = 0; c < dw; ++c)
            if (dy + r >= 0 && dy + r < dst.rows && dx + c >= 0 && dx + c < dst.cols)
                dst.at(dy + r, dx + c) = src.at(sy + r * sh / dh, sx + c * sw / dw);
    return dst;
}

TEST_F(Shapes, BitmapsStretchAndShrinkByNearestNeighbour) {
    struct Case {
        int sx, sy, sw, sh, dx, dy, dw, dh;
    } cases[] = {
        {0, 0, 10, 10, 2, 3, 20, 20}, // doubles each pixel
        {0, 0, 10, 10, 1, 1, 5, 5},   // keeps every second pixel
        {2, 1, 7, 5, 4, 4, 7, 5},     // equal sizes: a plain copy
        {1, 2, 6, 7, 10, 15, 13, 4},  // mixed
    };
    for (int bpp : {4, 16}) {
        gfx_buf &src = make(10, 10, bpp);
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c)
                set_px(src, r, c,
                       static_cast<std::uint32_t>((r * 10 + c) % (bpp == 4 ? 16 : 1000)));
        for (const Case &k : cases) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp, to " + std::to_string(k.dw) + "x" +
                         std::to_string(k.dh));
            gfx_buf &dst = make(30, 24, bpp, 3);
            gfx_ctx ctx = ctx_on(dst);
            const Grid want =
                stretch(grid_of(src), k.sx, k.sy, k.sw, k.sh, grid_of(dst), k.dx, k.dy, k.dw, k.dh);
            gfx_draw_bmp(&ctx, &src, k.sx, k.sy, k.dx, k.dy, k.sw, k.sh, k.dw, k.dh);
            EXPECT_TRUE(same_grid(want, grid_of(dst)));
            release(dst);
        }
    }
}

// Within one surface the source is read as it was before the copy.
TEST_F(Shapes, OverlappingStretchReadsTheOriginalPixels) {
    gfx_buf &b = make(24, 24, 8);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            set_px(b, r, c, static_cast<std::uint32_t>((r * 7 + c * 3) % 37));
    const Grid before = grid_of(b);
    gfx_ctx ctx = ctx_on(b);
    gfx_draw_bmp(&ctx, &b, 2, 2, 5, 4, 10, 10, 16, 15);
    EXPECT_TRUE(same_grid(stretch(before, 2, 2, 10, 10, before, 5, 4, 16, 15), grid_of(b)));
}

TEST_F(Shapes, BitmapsOfAnotherDepthOrOutsideTheirSurfaceDrawNothing) {
    gfx_buf &src8 = make(10, 10, 8, 4);
    gfx_buf &src16 = make(10, 10, 16, 4);
    gfx_buf &dst = make(20, 20, 8, kPaper);
    gfx_ctx ctx = ctx_on(dst);
    gfx_draw_bmp(&ctx, &src16, 0, 0, 0, 0, 10, 10, 10, 10);
    gfx_draw_bmp(&ctx, &src8, 5, 5, 0, 0, 10, 10, 10, 10);
    gfx_draw_bmp(&ctx, &src8, -1, 0, 0, 0, 5, 5, 10, 10);
    EXPECT_EQ(ctx.drawn, 0);
    EXPECT_EQ(count(dst, kPaper), 400);
}

} // namespace

namespace {

// Joints of a polyline are drawn once; the last vertex only on request.
TEST_F(Shapes, PolylinesDrawTheirJointsOnce) {
    const gfx_point pts[3] = {{0, 0}, {10, 0}, {10, 10}};
    for (const auto &[flags, want] : {std::pair{0u, 20}, {GFX_LINE_END, 21}}) {
        gfx_buf &b = make(16, 16, 8, kPaper);
        gfx_ctx ctx = ctx_on(b);
        gfx_set_origin(&ctx, 2, 2);
        // Every pixel passes through the map (paper 3, 3 to 4): a pixel drawn twice shows 4.
        ctx.pen_mode = GFX_PEN_DASH_RECOLOR;
        std::uint16_t map[GFX_PALETTE_SIZE];
        for (int i = 0; i < GFX_PALETTE_SIZE; ++i)
            map[i] = static_cast<std::uint16_t>(i == int{kPaper} ? 3 : i == 3 ? 4 : i);
        gfx_set_color_map(&ctx, map);
        const std::uint32_t all_on = 0xFFFFFFFF;
        ctx.dash_pattern = &all_on;
        gfx_polyline(&ctx, 3, pts, flags);
        EXPECT_EQ(count(b, 3), want);
        EXPECT_EQ(count(b, 4), 0) << "no pixel drawn twice";
        gfx_point cur;
        gfx_get_pos(&ctx, &cur);
        EXPECT_EQ(cur.x, 10);
        EXPECT_EQ(cur.y, 10);
        release(b);
    }
}

// A circle's outline lies on the midpoint circle and is symmetric in its eight octants; its fill
// covers the inside without a gap and the outline is drawn over it; radius 0 draws nothing.
TEST_F(Shapes, CirclesOutlinedAndFilled) {
    gfx_buf &line = make(40, 40, 8, kPaper);
    gfx_ctx lctx = ctx_on(line);
    gfx_circle(&lctx, 20, 20, 9, 0);
    gfx_buf &b = make(40, 40, 8, kPaper);
    gfx_ctx ctx = ctx_on(b);
    gfx_set_bg_color(&ctx, 5, 5);
    ctx.fill_mode = GFX_FILL_SOLID;
    gfx_circle(&ctx, 20, 20, 0, GFX_BOX_FILL);
    EXPECT_EQ(count(b, kPaper), 1600);
    gfx_circle(&ctx, 20, 20, 9, GFX_BOX_FILL);
    for (int r = 0; r < 40; ++r) {
        int first = 40, last = -1;
        for (int c = 0; c < 40; ++c) {
            const double d = std::hypot(r - 20, c - 20);
            const std::uint32_t v = get_px(b, r, c);
            if (get_px(line, r, c) == kC1) {
                EXPECT_LT(std::abs(d - 9), 1.0) << r << "," << c;
                EXPECT_EQ(v, kC1) << r << "," << c;
            } else {
                EXPECT_NE(v, kC1) << r << "," << c;
            }
            if (d <= 8) {
                EXPECT_EQ(v, 5u) << r << "," << c;
            }
            if (d >= 10) {
                EXPECT_EQ(v, kPaper) << r << "," << c;
            }
            if (v != kPaper)
                first = std::min(first, c), last = std::max(last, c);
            ASSERT_EQ(get_px(line, r, c), get_px(line, c, r));
            if (r > 0) {
                ASSERT_EQ(get_px(line, r, c), get_px(line, 40 - r, c));
            }
        }
        for (int c = first; c <= last; ++c)
            EXPECT_NE(get_px(b, r, c), kPaper) << "gap at " << r << "," << c;
    }
}

// Two-tone circles: lit upper right and shaded lower left as the user sees them.
TEST_F(Shapes, TwoToneCirclesLookTheSameInEveryOrientation) {
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        gfx_buf &b = make(21, 21, 8, kPaper);
        gfx_ctx ctx = ctx_on(b, o);
        gfx_circle(&ctx, 10, 10, 8, GFX_BOX_TWO_TONE);
        // User points straight up and straight down of the centre, turned to the device.
        auto at = [&](int x, int y) {
            const int row = o == 0 ? y : o == 1 ? x : o == 2 ? 20 - y : 20 - x;
            const int col = o == 0 ? x : o == 1 ? 20 - y : o == 2 ? 20 - x : y;
            return get_px(b, row, col);
        };
        int lit = 0, shaded = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                if (at(x, y) == kPaper)
                    continue;
                if (x > 10 && y < 10) { // upper right
                    EXPECT_EQ(at(x, y), kC0) << x << "," << y;
                    ++lit;
                }
                if (x < 10 && y > 10) { // lower left
                    EXPECT_EQ(at(x, y), kC1) << x << "," << y;
                    ++shaded;
                }
            }
        EXPECT_GT(lit, 8);
        EXPECT_GT(shaded, 8);
        const gfx_color_pair fg = gfx_get_fg_color(&ctx);
        EXPECT_EQ(fg.c0, kC0);
        EXPECT_EQ(fg.c1, kC1);
        release(b);
    }
}

// Unequal scales draw an ellipse.
TEST_F(Shapes, ScaledCirclesAreEllipses) {
    gfx_buf &b = make(40, 40, 8, kPaper);
    gfx_ctx ctx = ctx_on(b);
    ctx.scale_x = 8192; // 2.0
    gfx_circle(&ctx, 10, 20, 6, 0);
    EXPECT_EQ(get_px(b, 20, 20 + 12), kC1);
    EXPECT_EQ(get_px(b, 20, 20 - 12), kC1);
    EXPECT_EQ(get_px(b, 20 - 6, 20), kC1);
    EXPECT_EQ(get_px(b, 20 + 6, 20), kC1);
    EXPECT_EQ(get_px(b, 20, 20 + 13), kPaper);
}

} // namespace
