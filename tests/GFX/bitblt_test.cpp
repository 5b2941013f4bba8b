#include "gfx_fixture.h"
#include "gwe/gdi.h"
#include "support/test_window.h"

namespace {

using namespace gfxtest;

class GfxBlit : public GfxTest {
protected:
    // A source of varied palette indexes (or their colours on deep surfaces).
    gfx_buf &source(int w, int h, int bpp) {
        gfx_buf &b = make(w, h, bpp);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const std::uint32_t i = static_cast<std::uint32_t>(r * 7 + c * 3) % 39;
                set_px(b, r, c, bpp >= 16 ? gfx_color_cnvt(i, 8, bpp) : i & ((1u << bpp) - 1));
            }
        return b;
    }
};

// Equal and different depths, every pairing the engine meets: the block lands where the
// orientation table puts it, cut by the clip rectangle with the source moving along.
TEST_F(GfxBlit, BlocksLandConvertedAndClipped) {
    const int pairs[][2] = {{16, 16}, {8, 8},  {4, 4},  {1, 1},   {32, 32}, {2, 2},
                            {8, 16},  {4, 32}, {16, 8}, {32, 16}, {16, 32}, {2, 8}};
    for (const auto &p : pairs)
        for (int o = 0; o < 4; ++o) {
            const int sbpp = p[0], dbpp = p[1];
            SCOPED_TRACE(testing::Message() << sbpp << " -> " << dbpp << " bpp, orientation " << o);
            gfx_buf &src = source(21, 17, sbpp);
            gfx_buf &dst = make(30, 26, dbpp, dbpp >= 16 ? gfx_color_cnvt(14, 8, dbpp) : 0);
            gfx_ctx ctx{};
            gfx_ctx_init(&ctx, &dst, static_cast<std::uint16_t>(o), 0);
            gfx_set_clip(&ctx, 2, 3, 18, 14);
            Grid want = grid_of(dst);
            const Grid s = grid_of(src);
            const int sx = 3, sy = 2, dx = -2, dy = 1, w = 12, h = 9;
            // Expected: each block pixel by its user position, through the orientation.
            auto dev = [&](int o2, int W, int H, int x, int y) {
                switch (o2) {
                case 1:
                    return std::pair{x, W - 1 - y};
                case 2:
                    return std::pair{H - 1 - y, W - 1 - x};
                case 3:
                    return std::pair{H - 1 - x, y};
                default:
                    return std::pair{y, x};
                }
            };
            gfx_rect clip;
            gfx_get_clip(&ctx, &clip);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int ux = dx + x, uy = dy + y;
                    if (ux < clip.x || ux >= clip.x + clip.w || uy < clip.y ||
                        uy >= clip.y + clip.h)
                        continue;
                    const auto [sr, sc] = dev(o, src.width, src.height, sx + x, sy + y);
                    const auto [dr, dc] = dev(o, dst.width, dst.height, ux, uy);
                    want.at(dr, dc) = gfx_color_cnvt(s.at(sr, sc), sbpp, dbpp) &
                                      (dbpp == 32 ? 0xFFFFFFFFu : (1u << dbpp) - 1);
                }
            gfx_bitblt(&ctx, &src, sx, sy, dx, dy, w, h);
            EXPECT_TRUE(same_grid(want, grid_of(dst)));
            EXPECT_EQ(ctx.drawn, 1);
            EXPECT_EQ(ctx.source, &src);
            release(src);
            release(dst);
        }
}

TEST_F(GfxBlit, MovesWithinOneSurfaceInEveryDirection) {
    const int moves[][2] = {{3, 2}, {-3, 2}, {3, -2}, {-3, -2}, {5, 0}, {-5, 0}, {0, 4}, {0, -4}};
    for (int bpp : {4, 16}) // the software copy, and the platform's transfer
        for (const auto &m : moves) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, move " << m[0] << "," << m[1]);
            gfx_buf &b = source(24, 16, bpp);
            const Grid before = grid_of(b);
            gfx_ctx ctx{};
            gfx_ctx_init(&ctx, &b, 0, 0);
            const int sx = 6, sy = 5, w = 11, h = 7;
            gfx_bitblt(&ctx, &b, sx, sy, sx + m[0], sy + m[1], w, h);
            Grid want = before;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    want.at(sy + m[1] + y, sx + m[0] + x) = before.at(sy + y, sx + x);
            EXPECT_TRUE(same_grid(want, grid_of(b)));
            release(b);
        }
}

TEST_F(GfxBlit, ColourMapLeavesTransparentEntries) {
    gfx_buf &src = source(10, 6, 8);
    gfx_buf &dst = make(10, 6, 8, 30);
    std::uint16_t map[39];
    for (int i = 0; i < 39; ++i)
        map[i] = static_cast<std::uint16_t>(i % 2 ? 0xFFFF : i + 1);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &dst, 0, 0);
    gfx_set_color_map(&ctx, map);
    gfx_bitblt(&ctx, &src, 0, 0, 0, 0, 10, 6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 10; ++c) {
            const std::uint32_t v = get_px(src, r, c);
            EXPECT_EQ(get_px(dst, r, c), v % 2 ? 30u : v + 1) << r << "," << c;
        }
    // Onto 16 bits the mapped index is converted to its colour.
    gfx_buf &deep = make(10, 6, 16, 0x1234);
    gfx_ctx_init(&ctx, &deep, 0, 0);
    gfx_set_color_map(&ctx, map);
    gfx_bitblt(&ctx, &src, 0, 0, 0, 0, 10, 6);
    EXPECT_EQ(get_px(deep, 0, 0), gfx_color_cnvt(1, 8, 16));
    EXPECT_EQ(get_px(deep, 0, 1), 0x1234u); // source 3 maps to transparent
}

// An 8-bit source may hold any value, but the colour map has 39 entries: values past it are no
// colour and leave the target pixel as it is, on palette and on deep targets, as recolouring
// already does. The map is exactly 39 entries long, so a read past it is a sanitizer report.
TEST_F(GfxBlit, SourceValuesPastTheColourMapLeaveThePixel) {
    const std::uint32_t values[] = {0, 38, 39, 40, 200, 255};
    auto map = std::make_unique<std::uint16_t[]>(39);
    for (int i = 0; i < 39; ++i)
        map[i] = static_cast<std::uint16_t>((i + 1) % 39);
    for (int dbpp : {8, 16, 32}) {
        SCOPED_TRACE(dbpp);
        gfx_buf &src = make(6, 1, 8);
        for (int c = 0; c < 6; ++c)
            set_px(src, 0, c, values[c]);
        const std::uint32_t fill = gfx_color_cnvt(30, 8, dbpp);
        gfx_buf &dst = make(6, 1, dbpp, fill);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &dst, 0, 0);
        gfx_set_color_map(&ctx, map.get());
        gfx_bitblt(&ctx, &src, 0, 0, 0, 0, 6, 1);
        for (int c = 0; c < 6; ++c) {
            const std::uint32_t v = values[c];
            EXPECT_EQ(get_px(dst, 0, c), v < 39 ? gfx_color_cnvt((v + 1) % 39, 8, dbpp) : fill)
                << "source value " << v;
        }
        EXPECT_EQ(gfx_color_map_deep(200, &ctx, 8), GFX_TRANSPARENT_PAL);
        release(src);
        release(dst);
    }
}

TEST_F(GfxBlit, WindowSurfacesReceiveTheirBlockOnTheScreen) {
    gwe::screen_fill(0);
    HWND w = testwin::create(RECT{40, 60, 140, 110});
    gfx_buf win{};
    gfx_buf_init_wnd(&win, w);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &win, 0, 0);
    struct Case {
        int bpp;
        std::uint16_t index;
    };
    const Case cases[] = {{16, 3}, {32, 3}, {8, 27}, {4, 9}, {1, 0}};
    int x = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bpp);
        gfx_buf &src =
            make(6, 5, c.bpp,
                 gfx_color_cnvt(c.index, 8, c.bpp) & (c.bpp == 32 ? ~0u : (1u << c.bpp) - 1));
        gfx_bitblt(&ctx, &src, 0, 0, x, 0, 6, 5);
        const std::uint16_t want = static_cast<std::uint16_t>(gfx_color_cnvt(c.index, 8, 16));
        EXPECT_EQ(gwe::screen_pixel(40 + x, 60), want);
        EXPECT_EQ(gwe::screen_pixel(40 + x + 5, 64), want);
        EXPECT_EQ(gwe::screen_pixel(40 + x + 6, 64), 0);
        x += 10;
    }
    // Clipped to the context's clip rectangle, which starts as the window's client area.
    gfx_buf &big = make(150, 80, 16, 0xFFFF);
    gwe::screen_fill(0);
    gfx_bitblt(&ctx, &big, 0, 0, -20, -20, 150, 80);
    EXPECT_EQ(gwe::screen_pixel(40, 60), 0xFFFF);
    EXPECT_EQ(gwe::screen_pixel(139, 109), 0xFFFF);
    EXPECT_EQ(gwe::screen_pixel(140, 109), 0);
    EXPECT_EQ(gwe::screen_pixel(39, 60), 0);
    DestroyWindow(w);
}

} // namespace
