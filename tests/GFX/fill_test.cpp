/*
 * Fills polygons, rectangles and whole surfaces on small in-memory buffers and compares the
 * resulting pixels with an exact reference or with values worked out by hand. Polygon cases mostly
 * hand the same context and vertices to the engine and to fills_exactly, which reads clip, origin,
 * scale and orientation back from the context. The cases share one context, and start() rebinds it
 * to a new buffer, so clip, origin, scale and modes have to be set after that call. Buffers stay
 * alive until release() or TearDown.
 */
#include "gfx_fixture.h"
#include "gfx_oracle.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace gfxtest;
using namespace gfxoracle;

class GfxFill : public GfxTest {
protected:
    gfx_ctx ctx_{};
    // The 4-byte alignment matters to the byte counts in PolygonEdgeCases, which passes work_ + 1
    // and expects exactly 3 bytes of rounding.
    alignas(4) std::uint8_t work_[4096];
    // Gives a surface of zeros and a background pair of 0 and 3, so a solid fill shows as 3. The
    // width and height are those of the surface, so callers swap them for the turned orientations.
    gfx_buf &start(int w, int h, int o = 0, int bpp = 8) {
        gfx_buf &b = make(w, h, bpp, 0);
        gfx_ctx_init(&ctx_, &b, static_cast<std::uint16_t>(o), 0);
        gfx_set_bg_color(&ctx_, 0, 3);
        return b;
    }
};

TEST_F(GfxFill, PolygonsMatchTheEvenOddRuleInEveryOrientation) {
    const std::vector<std::vector<gfx_point>> shapes = {
        {{0, 0}, {10, 0}, {0, 10}},
        {{3, 2}, {40, 5}, {33, 28}, {7, 21}},
        {{20, 1},
         {24, 12},
         {36, 12},
         {27, 19},
         {31, 30},
         {20, 23},
         {9, 30},
         {13, 19},
         {4, 12},
         {16, 12}}, // a star: crossing edges
        {{2, 2}, {38, 2}, {38, 28}, {30, 28}, {30, 8}, {10, 8}, {10, 28}, {2, 28}}, // a U
        {{5, 25}, {35, 3}, {35, 25}, {5, 3}},                                       // a bow tie
        {{-10, -5}, {50, 4}, {12, 45}},              // reaching past the surface
        {{15, 80}, {20, 30}, {150, 60}, {120, 110}}, // crossings that land on whole pixels
    };
    struct Clip {
        int x, y, w, h;
    };
    // The first rectangle covers the whole 40 by 32 user area. The second cuts through the shapes
    // on all four sides.
    const Clip clips[] = {{0, 0, 40, 32}, {6, 4, 22, 18}};
    for (int o = 0; o < 4; ++o)
        for (const Clip &clip : clips)
            for (std::size_t k = 0; k < shapes.size(); ++k) {
                SCOPED_TRACE(testing::Message()
                             << "orientation " << o << " shape " << k << " clip " << clip.x);
                // Orientations 1 and 3 exchange the axes, so a 32 by 40 surface is needed to offer
                // the same 40 by 32 user area.
                const bool turned = o == 1 || o == 3;
                gfx_buf &b = start(turned ? 32 : 40, turned ? 40 : 32, o);
                gfx_set_clip(&ctx_, clip.x, clip.y, clip.w, clip.h);
                // A nonzero origin proves that vertices are taken relative to it: the corner at
                // (0, 0) of the first triangle lands on user (1, 2).
                gfx_set_origin(&ctx_, 1, 2);
                const auto &pts = shapes[k];
                const int used = gfx_fill_poly(&ctx_, static_cast<int>(pts.size()), pts.data(),
                                               sizeof work_, work_);
                EXPECT_GT(used, 0);
                EXPECT_TRUE(fills_exactly(ctx_, b, pts, 3, 0));
                release(b);
            }
}

// Scales above 1 put vertices far beyond 16 bits of device pixels; the fill stays exact.
TEST_F(GfxFill, LargeVerticesOnScaledContextsFillExactly) {
    const std::vector<std::vector<gfx_point>> shapes = {
        {{-32768, 1}, {32767, 0}, {0, 32767}},                                // a wedge's thin edge
        {{-32768, -32768}, {32767, -30000}, {32000, 32767}, {-31000, 32000}}, // the whole view
        {{-20000, 32767}, {32767, -25000}, {32767, 32767}},                   // a long diagonal
        {{-32768, 3}, {32767, 5}, {32767, 9}, {-32768, 40}}, // nearly parallel edges
    };
    struct Scale {
        std::uint16_t x, y;
    };
    // 4096 stands for 1.0, so these are 1, 4, 1.5 by 2.5, and just under 16. At 65535 a vertex at
    // 32767 becomes (32767 * 65535 + 2048) >> 12 = 524264 device pixels.
    const Scale scales[] = {{4096, 4096}, {16384, 4096}, {6144, 10240}, {65535, 65535}};
    for (int o = 0; o < 4; ++o)
        for (const Scale &sc : scales)
            for (std::size_t k = 0; k < shapes.size(); ++k) {
                SCOPED_TRACE(testing::Message() << "orientation " << o << " scale " << sc.x << ","
                                                << sc.y << " shape " << k);
                const bool turned = o == 1 || o == 3;
                gfx_buf &b = start(turned ? 32 : 40, turned ? 40 : 32, o);
                // The reference reads the same two fields, so they have to keep their values until
                // fills_exactly has run.
                ctx_.scale_x = sc.x;
                ctx_.scale_y = sc.y;
                gfx_set_origin(&ctx_, 3, 5);
                const auto &pts = shapes[k];
                EXPECT_GT(gfx_fill_poly(&ctx_, static_cast<int>(pts.size()), pts.data(),
                                        sizeof work_, work_),
                          0);
                EXPECT_TRUE(fills_exactly(ctx_, b, pts, 3, 0));
                release(b);
            }
}

TEST_F(GfxFill, PolygonEdgeCases) {
    {
        // Rows 0..9: row 0 columns 0..9, row 9 column 0 only.
        gfx_buf &b = start(16, 16);
        // The slanted edge crosses row r at column 10 - r, and a pixel on a crossing counts as
        // past it. Row 0 therefore ends at column 9, row 9 keeps column 0 alone, and row 10 is
        // empty.
        const gfx_point tri[] = {{0, 0}, {10, 0}, {0, 10}};
        gfx_fill_poly(&ctx_, 3, tri, sizeof work_, work_);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                EXPECT_EQ(get_px(b, r, c), r < 10 && c < 10 - r ? 3u : 0u) << r << "," << c;
    }
    {
        // Two polygons sharing an edge: with a recolouring fill no pixel is changed twice.
        gfx_buf &b = start(30, 30);
        // The map turns a pixel's value into the number of times it was filled: 0 becomes 1 on the
        // first hit and 2 on a second.
        std::uint16_t plus_one[39];
        for (int i = 0; i < 39; ++i)
            plus_one[i] = static_cast<std::uint16_t>((i + 1) % 39);
        gfx_set_color_map(&ctx_, plus_one);
        ctx_.fill_mode = GFX_FILL_RECOLOR;
        // The edge between (17, 5) and (11, 27) appears in both lists, in opposite directions. In
        // row 16 it crosses exactly at column 14, a pixel that must go to the right polygon only.
        const gfx_point left[] = {{2, 2}, {17, 5}, {11, 27}, {3, 20}};
        const gfx_point right[] = {{17, 5}, {28, 9}, {25, 26}, {11, 27}};
        gfx_fill_poly(&ctx_, 4, left, sizeof work_, work_);
        gfx_fill_poly(&ctx_, 4, right, sizeof work_, work_);
        int changed = 0;
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 30; ++c) {
                EXPECT_LE(get_px(b, r, c), 1u) << r << "," << c;
                changed += get_px(b, r, c) == 1;
            }
        // The two areas are 242.5 and 250.5, about 493 pixels, so this loose bound only rules out
        // a pass with little or nothing drawn.
        EXPECT_GT(changed, 300);
    }
    {
        // Entirely above the clip rectangle: nothing drawn, the vertex array's size back.
        gfx_buf &b = start(20, 20);
        gfx_set_clip(&ctx_, 0, 10, 20, 10);
        const gfx_point quad[] = {{1, 1}, {8, 1}, {8, 5}, {1, 5}, {0, 3}};
        // Five vertices need five 2-byte indexes, 10 bytes, rounded up to 12 to keep the following
        // edges aligned.
        EXPECT_EQ(gfx_fill_poly(&ctx_, 5, quad, sizeof work_, work_), 12);
        EXPECT_EQ(ctx_.drawn, 0);
        (void)b;
    }
    {
        // A 20-byte buffer holds 8 bytes of indexes and one edge: a quadrilateral overflows.
        start(20, 20);
        const gfx_point quad[] = {{2, 2}, {15, 3}, {14, 15}, {3, 14}};
        EXPECT_EQ(gfx_fill_poly(&ctx_, 4, quad, 20, work_), -1);
        // Zero means the fill could not begin, whereas -1 means that the indexes fitted but the
        // edges ran out of room.
        EXPECT_EQ(gfx_fill_poly(&ctx_, 4, quad, 7, work_), 0); // not even the indexes
        EXPECT_EQ(gfx_fill_poly(&ctx_, 1, quad, sizeof work_, work_), 0);
        // An unaligned buffer start is rounded up; the size counts from the caller's start.
        const int aligned = gfx_fill_poly(&ctx_, 4, quad, sizeof work_, work_);
        // After the 8 bytes of indexes the space is used in whole edges of 12 bytes, and a
        // scanline through a quadrilateral needs at least two of them.
        EXPECT_EQ((aligned - 8) % 12, 0);
        EXPECT_GE(aligned, 8 + 2 * 12);
        // Rounding work_ + 1 up to work_ + 4 skips 3 bytes, which are counted as used. The size
        // shrinks by one so that the buffer still ends where work_ does.
        EXPECT_EQ(gfx_fill_poly(&ctx_, 4, quad, sizeof work_ - 1, work_ + 1), aligned + 3);
    }
    {
        // Fill colours are the background pair; the foreground pair and pen mode come back.
        gfx_buf &b = start(10, 10);
        gfx_set_fg_color(&ctx_, 7, 8);
        // Both the pen mode and the colours differ from what a solid fill uses, so a fill that
        // left its own settings behind would show in the checks below.
        ctx_.pen_mode = GFX_PEN_DASH;
        const gfx_point tri[] = {{0, 0}, {9, 0}, {0, 9}};
        gfx_fill_poly(&ctx_, 3, tri, sizeof work_, work_);
        EXPECT_EQ(get_px(b, 0, 0), 3u);
        EXPECT_EQ(ctx_.fg_color0, 7u);
        EXPECT_EQ(ctx_.fg_color1, 8u);
        EXPECT_EQ(ctx_.pen_mode, GFX_PEN_DASH);
    }
}

TEST_F(GfxFill, EraseRectangleInEveryOrientationAndFillMode) {
    std::uint32_t pattern[32];
    // Alternate rows hold 0xAAAAAAAA and 0x55555555, a checkerboard: row 0 has its odd columns set
    // and row 1 its even ones.
    for (int i = 0; i < 32; ++i)
        pattern[i] = 0xAAAAAAAAu >> (i & 1);
    std::uint16_t darker[39];
    // Only 5 changes, to 4. The surface starts at 5 throughout, so a recoloured pixel differs from
    // an untouched one and from both background colours.
    for (int i = 0; i < 39; ++i)
        darker[i] = static_cast<std::uint16_t>(i == 5 ? 4 : i);
    for (int o = 0; o < 4; ++o)
        for (int fill : {1, 3, 5, 0}) {
            SCOPED_TRACE(testing::Message() << "orientation " << o << " fill " << fill);
            gfx_buf &b = make(24, 24, 8, 5);
            gfx_ctx_init(&ctx_, &b, static_cast<std::uint16_t>(o), 0);
            gfx_set_bg_color(&ctx_, 9, 3);
            ctx_.fill_mode = static_cast<std::uint16_t>(fill);
            ctx_.fill_pattern = pattern;
            gfx_set_color_map(&ctx_, darker);
            gfx_set_origin(&ctx_, 2, 3);
            gfx_erase_rect(&ctx_, 4, 5, 7, 3); // user x 6..12, y 8..10
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    int row, col;
                    // Turns the user position into the buffer's row and column. In orientation 1,
                    // user (6, 8) is row 6, column 23 - 8 = 15.
                    switch (o) {
                    case 1:
                        row = x, col = 23 - y;
                        break;
                    case 2:
                        row = 23 - y, col = 23 - x;
                        break;
                    case 3:
                        row = 23 - x, col = y;
                        break;
                    default:
                        row = y, col = x;
                        break;
                    }
                    const bool in = x >= 6 && x <= 12 && y >= 8 && y <= 10;
                    // Mode 3 is solid, 1 patterned, 5 recolouring and 0 draws nothing. The pattern
                    // is looked up by device row and column, so it does not turn with the
                    // orientation; set bits give 3 and clear bits 9.
                    std::uint32_t want = 5;
                    if (in && fill == 3)
                        want = 3;
                    else if (in && fill == 1)
                        want = (pattern[row & 31] >> (col & 31)) & 1 ? 3 : 9;
                    else if (in && fill == 5)
                        want = 4;
                    EXPECT_EQ(get_px(b, row, col), want) << x << "," << y;
                }
            EXPECT_EQ(ctx_.drawn != 0, fill != 0);
            release(b);
        }
}

TEST_F(GfxFill, SurfaceFillAndRemap) {
    // Nine pixels of 4 bits take 36 bits, so the last column falls in a second 32-bit word of the
    // row.
    gfx_buf &b = start(9, 5, 0, 4);
    // The surface fill takes the first foreground colour, and 0xFFFF there means no colour:
    // nothing is written although the second one is valid.
    gfx_set_fg_color(&ctx_, 0xFFFF, 6);
    gfx_fill_surface(&ctx_);
    EXPECT_EQ(ctx_.drawn, 0);
    EXPECT_EQ(get_px(b, 2, 2), 0u);
    gfx_set_fg_color(&ctx_, 6, 0xFFFF);
    gfx_set_clip(&ctx_, 0, 0, 2, 2); // the surface fill ignores the clip
    gfx_fill_surface(&ctx_);
    EXPECT_EQ(ctx_.drawn, 1);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(get_px(b, r, c), 6u);

    // Remap: device pixels in the context's orientation from the surface's corner.
    gfx_buf &t = start(10, 8, 1, 8);
    std::uint16_t map[39];
    for (int i = 0; i < 39; ++i)
        map[i] = static_cast<std::uint16_t>(i == 0 ? 11 : i);
    gfx_set_color_map(&ctx_, map);
    gfx_set_origin(&ctx_, 5, 5);       // no effect on the remap
    gfx_set_clip(&ctx_, 0, 0, 8, 9);   // user rows 0..8: device columns 1..9
    gfx_remap_rect(&ctx_, 2, 0, 3, 4); // user x 2..4, y 0..3 -> device rows 2..4, cols 6..9
    int changed = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c)
            if (get_px(t, r, c) == 11) {
                ++changed;
                EXPECT_TRUE(r >= 2 && r <= 4 && c >= 6 && c <= 9) << r << "," << c;
            }
    // Three rows of four columns make 12. With the range check above, this shows that the whole
    // rectangle changed and nothing else did.
    EXPECT_EQ(changed, 12);
    EXPECT_EQ(ctx_.drawn, 1);
}

} // namespace
