/*
 * Checks how colours change form between palette indexes, RGB565 and 0x00BBGGRR, first through the
 * free conversion functions and then through the colours and colour map held by a drawing context.
 * Fixed tables pin chosen values, while a brute-force search over the 39 palette entries supplies
 * the expected index elsewhere. That search reads the palette through the engine itself, so the
 * table of base colours is what ties entries to absolute values. Transparency has its own value in
 * each form: 0xFFFF as an index, 0x0020 in RGB565 and a top byte of 0xFF in 32 bits.
 */
#include "gfx_fixture.h"

#include <cstdlib>

namespace {

using namespace gfxtest;

// Red goes in the low byte and blue in the third: bgr(252, 56, 64) is 0x004038FC. Nothing is
// masked, so each part must lie in 0..255 or it spills into its neighbour.
std::uint32_t bgr(int r, int g, int b) {
    return static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(r);
}

// The parts are signed ints so that the differences taken in nearest() can go below zero before
// std::abs.
struct Rgb {
    int r, g, b;
};

// A palette entry as the engine gives it out.
Rgb palette(int i) {
    std::uint32_t c = 0;
    gfx_palette_rgb(&c, static_cast<std::uint16_t>(i));
    return {static_cast<int>(c & 0xFF), static_cast<int>(c >> 8 & 0xFF),
            static_cast<int>(c >> 16 & 0xFF)};
}

// Brute-force nearest palette entry: smallest sum of differences, lowest index among equals.
int nearest(int r, int g, int b) {
    // The starting sum is far above the largest possible one, 3 * 255 = 765, so entry 0 is taken
    // at first. The strict comparison below then keeps the lower index on a tie.
    int best = 0, best_sum = 1 << 30;
    for (int i = 0; i < 39; ++i) {
        const Rgb p = palette(i);
        const int s = std::abs(p.r - r) + std::abs(p.g - g) + std::abs(p.b - b);
        if (s < best_sum)
            best = i, best_sum = s;
    }
    return best;
}

TEST(GfxColor, ConversionsBetweenForms) {
    struct Case {
        const char *what;
        gfx_color value;
        int from, to;
        gfx_color want;
    };
    // RGB565 0x0020 is the lowest green bit alone, which is also what an opaque green of 4..7 with
    // no red or blue would pack to: 7 >> 2 is 1, shifted left by 5. Such a colour therefore has to
    // become 0. Going up to 32 bits fills the low bits with zeros, so 0xF81F gives 248 and not
    // 255. Index 39 is the first one past the palette.
    const Case cases[] = {
        {"same depth", 0x1234, 16, 16, 0x1234},
        {"palette to palette", 37, 2, 8, 37},
        {"white to RGB565", 14, 8, 16, 0xFFFF},
        {"transparent index to RGB565", 0xFFFF, 8, 16, 0x0020},
        {"index past the palette to RGB565", 39, 4, 16, 0x0020},
        {"palette to 32", 27, 8, 32, bgr(252, 56, 64)},
        {"transparent index to 32", 0xFFFF, 8, 32, 0xFF000000},
        {"RGB565 to 32", 0xF81F, 16, 32, bgr(248, 0, 248)},
        {"transparent RGB565 to 32", 0x0020, 16, 32, 0xFF000000},
        {"transparent RGB565 to palette", 0x0020, 16, 8, 0xFFFF},
        {"green 4..7 becomes black, not transparent", bgr(0, 7, 0), 32, 16, 0},
        {"32 to RGB565", bgr(255, 255, 255), 32, 16, 0xFFFF},
        {"transparent 32 to RGB565", 0xFF123456, 32, 16, 0x0020},
        {"transparent 32 to palette", 0xFF000000, 32, 4, 0xFFFF},
        {"32 to palette takes the lowest equal index", bgr(0, 0, 0), 32, 8, 1},
        {"RGB565 to palette", 0x001F, 16, 8, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gfx_color_cnvt(c.value, c.from, c.to), c.want);
        // The 16-bit variant can only be compared where both the value and the result fit in 16
        // bits, so rows with a 32-bit colour above 0xFFFF on either side skip it.
        if (c.value <= 0xFFFF && c.want <= 0xFFFF) {
            EXPECT_EQ(gfx_color_cnvt16(static_cast<std::uint16_t>(c.value), c.from, c.to), c.want);
        }
    }
}

// The base colours of the palette sit where the colour tables of the program put them.
TEST(GfxColor, BaseColoursOfThePalette) {
    const struct {
        int index;
        Rgb want;
    } cases[] = {
        {1, {0, 0, 0}},      {3, {255, 0, 0}},    {5, {0, 255, 0}},      {7, {255, 255, 0}},
        {11, {255, 0, 255}}, {13, {0, 255, 255}}, {14, {255, 255, 255}}, {15, {192, 192, 192}},
    };
    for (const auto &c : cases) {
        const Rgb p = palette(c.index);
        EXPECT_TRUE(p.r == c.want.r && p.g == c.want.g && p.b == c.want.b) << "index " << c.index;
    }
}

// Searches a coarse grid of 16 * 11 * 9 = 1584 colours. The three uneven steps and the offsets 3
// and 5 mix the channel values, and the first mismatch ends the test.
TEST(GfxColor, NearestPaletteMatchesBruteForce) {
    EXPECT_EQ(gfx_nearest_palette(bgr(0, 0, 0)), 1);
    EXPECT_EQ(gfx_nearest_palette(bgr(120, 228, 252)), 19);
    EXPECT_EQ(gfx_nearest_palette(0xFF000000), 0xFFFF);
    for (int r = 0; r < 256; r += 17)
        for (int g = 3; g < 256; g += 23)
            for (int b = 5; b < 256; b += 29)
                ASSERT_EQ(gfx_nearest_palette(bgr(r, g, b)), nearest(r, g, b))
                    << r << "," << g << "," << b;
    // Each palette colour finds itself, or the first entry of the same colour.
    for (int i = 0; i < 39; ++i) {
        const Rgb p = palette(i);
        const int found = gfx_nearest_palette(bgr(p.r, p.g, p.b));
        // A palette colour is at distance 0 from itself, so the result can only be its own index
        // or a lower one with the same colour.
        EXPECT_LE(found, i);
        const Rgb q = palette(found);
        EXPECT_TRUE(q.r == p.r && q.g == p.g && q.b == p.b) << "index " << i;
    }
    // Left without a value on purpose of the check: the expected 0xFF000000 has to be written by
    // the call, even for the transparent index.
    std::uint32_t out;
    gfx_palette_rgb(&out, 0xFFFF);
    EXPECT_EQ(out, 0xFF000000u);
}

class GfxColorCtx : public GfxTest {};

// Every depth: palette indexes and RGB colours set on a context come back in the forms its depth
// keeps: unchanged on palette surfaces, through RGB565 or 0x00BBGGRR on deep ones.
TEST_F(GfxColorCtx, ContextColoursRoundTripInEveryDepth) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(testing::Message() << bpp << " bpp");
        gfx_buf &b = make(8, 4, bpp);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        for (int i = 0; i < 39; ++i) {
            // The real index goes into the first foreground colour and the second background
            // colour, with transparent in the other place, so a mix-up of the two halves of a pair
            // would show.
            gfx_set_fg_color(&ctx, static_cast<std::uint16_t>(i), 0xFFFF);
            gfx_set_bg_color(&ctx, 0xFFFF, static_cast<std::uint16_t>(i));
            int want = i;
            const Rgb p = palette(i);
            // RGB565 drops the low 3, 2 and 3 bits, so the index read back is the one nearest to
            // the cut colour. At 32 bits the colour stays exact, yet an entry that repeats an
            // earlier colour still comes back as the lower index.
            if (bpp == 16)
                want = nearest(p.r & 0xF8, p.g & 0xFC, p.b & 0xF8);
            else if (bpp == 32)
                want = nearest(p.r, p.g, p.b);
            const gfx_color_pair fg = gfx_get_fg_color(&ctx), bg = gfx_get_bg_color(&ctx);
            EXPECT_EQ(fg.c0, want) << "index " << i;
            EXPECT_EQ(fg.c1, 0xFFFF);
            EXPECT_EQ(bg.c0, 0xFFFF);
            EXPECT_EQ(bg.c1, want);
        }
        const std::uint32_t rgb = bgr(200, 100, 50);
        gfx_set_fg_rgb(&ctx, rgb, 0xFF000000);
        std::uint32_t out0 = 0, out1 = 0;
        gfx_get_fg_rgb(&ctx, &out0, &out1);
        // For (200, 100, 50), 16 bits give (200, 100, 48): only blue loses bits, since 200 is a
        // multiple of 8 and 100 of 4. Palette depths give the colour of the nearest entry instead.
        const std::uint32_t want =
            bpp == 32   ? rgb
            : bpp == 16 ? bgr(200, 100 & 0xFC, 50 & 0xF8)
                        : bgr(palette(nearest(200, 100, 50)).r, palette(nearest(200, 100, 50)).g,
                              palette(nearest(200, 100, 50)).b);
        EXPECT_EQ(out0, want);
        EXPECT_EQ(out1, 0xFF000000u);
        gfx_set_bg_rgb(&ctx, rgb, rgb);
        gfx_get_bg_rgb(&ctx, &out0, &out1);
        EXPECT_EQ(out1, want);
    }
}

TEST_F(GfxColorCtx, ColourMapsOnPaletteAndDeepTargets) {
    // Each index moves up by one and 38 wraps to 0, except that 3 becomes transparent. The context
    // hands back this same pointer, so the array has to outlive the contexts' use of it.
    std::uint16_t map[39];
    for (int i = 0; i < 39; ++i)
        map[i] = static_cast<std::uint16_t>(i == 3 ? 0xFFFF : (i + 1) % 39);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &make(4, 4, 8), 0, 0);
    gfx_set_color_map(&ctx, map);
    EXPECT_EQ(gfx_get_color_map(&ctx), map);
    // On a palette surface the map is stored without a mapping function; the 16-bit context below
    // does get one.
    EXPECT_EQ(ctx.color_map_fn, nullptr);

    gfx_ctx deep{};
    gfx_ctx_init(&deep, &make(4, 4, 16), 0, 0);
    gfx_set_fg_color(&deep, 3, 0xFFFF);
    const gfx_color_pair p = gfx_get_fg_color(&deep);
    EXPECT_EQ(p.c0, 3);
    EXPECT_EQ(p.c1, 0xFFFF);
    gfx_set_color_map(&deep, map);
    ASSERT_NE(deep.color_map_fn, nullptr);
    // Blue (9) maps to 10; red (3) maps to transparent; transparent stays. A deep pixel goes
    // through its nearest palette index: RGB565 white is nearest to 38, which maps to 0.
    EXPECT_EQ(deep.color_map_fn(gfx_color_cnvt(9, 8, 16), &deep, 16), gfx_color_cnvt(10, 8, 16));
    EXPECT_EQ(deep.color_map_fn(0xFFFF, &deep, 16), gfx_color_cnvt(0, 8, 16));
    EXPECT_EQ(deep.color_map_fn(gfx_color_cnvt(3, 8, 16), &deep, 16), 0x0020u);
    EXPECT_EQ(deep.color_map_fn(0x0020, &deep, 16), 0x0020u);
    // The depth argument decides the form here, not the 16-bit surface of the context. In 32 bits
    // white is exact and finds entry 14, whereas RGB565 white expands to (248, 252, 248) and lands
    // on 38.
    EXPECT_EQ(gfx_color_map_deep(bgr(255, 255, 255), &deep, 32), bgr(192, 192, 192)); // 14 -> 15
    gfx_set_color_map(&deep, nullptr);
    EXPECT_EQ(deep.color_map_fn, nullptr);
    // With no map set, the colour comes back unchanged.
    EXPECT_EQ(gfx_color_map_deep(0x1234, &deep, 16), 0x1234u);
}

} // namespace
