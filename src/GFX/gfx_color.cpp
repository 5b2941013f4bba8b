// Colours: the palette, conversions between the colour forms of the depths, the nearest-colour
// search, the colour setters and getters of a context and the colour map.

#include "GFX/gfx_int.h"

#include <cstdlib>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Several entries repeat a colour: they are distinct indexes for the map's colour schemes.
constexpr Rgb kPalette[GFX_PALETTE_SIZE] = {
    {64, 64, 64},    {0, 0, 0},       {128, 0, 0},     {255, 0, 0},     {0, 128, 0},
    {0, 255, 0},     {128, 128, 0},   {255, 255, 0},   {0, 0, 128},     {32, 32, 255},
    {128, 0, 128},   {255, 0, 255},   {0, 128, 128},   {0, 255, 255},   {255, 255, 255},
    {192, 192, 192}, {192, 240, 188}, {0, 0, 128},     {198, 198, 255}, {120, 228, 252},
    {160, 240, 252}, {200, 252, 252}, {220, 212, 148}, {200, 200, 200}, {0, 144, 252},
    {0, 200, 0},     {160, 240, 252}, {252, 56, 64},   {228, 0, 228},   {252, 220, 0},
    {252, 104, 0},   {0, 0, 0},       {120, 228, 252}, {180, 128, 0},   {200, 252, 252},
    {192, 240, 188}, {252, 180, 252}, {220, 212, 148}, {252, 252, 252},
};

bool is_palette_depth(int bpp) {
    return bpp <= 8;
}

// Packs 8-bit components into 5, 6 and 5 bits with red on top, dropping the low bits: (252, 104,
// 0) gives 0xF800 | 0x0340 = 0xFB40. An opaque colour that happens to pack to the transparent
// marker becomes 0, which is black, so it is not mistaken for transparent later.
std::uint32_t rgb_to_565(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const std::uint32_t v = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
    return v == GFX_TRANSPARENT_565 ? 0 : v;
}

// Red is in the low byte, as gfx_palette_rgb writes it. The top byte is ignored, so callers have
// to test for transparency first.
std::uint32_t bbggrr_to_565(std::uint32_t c) {
    return rgb_to_565(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The dropped low bits come back as zeros, so 0xFFFF expands to 0xF8FCF8 rather than full white.
// The top byte stays 0, which marks the result as opaque in the 32-bit form.
std::uint32_t expand_565(std::uint32_t v) {
    const std::uint32_t r = (v >> 8) & 0xF8;
    const std::uint32_t g = (v >> 3) & 0xFC;
    const std::uint32_t b = (v << 3) & 0xF8;
    return b << 16 | g << 8 | r;
}

} // namespace

// Packs the entry with blue high and red low: {252, 56, 64} becomes 0x4038FC. An index past the
// table yields the transparent value, so 0xFFFF can stand for no colour.
void gfx_palette_rgb(std::uint32_t *out, std::uint16_t index) {
    if (index >= GFX_PALETTE_SIZE) {
        *out = GFX_TRANSPARENT_32;
        return;
    }
    const Rgb &c = kPalette[index];
    *out = static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.r;
}

// Measures distance as the sum of the absolute component differences. A top byte of 0xFF means
// transparent and returns 0xFFFF without a search.
std::uint16_t gfx_nearest_palette(std::uint32_t rgb) {
    if ((rgb >> 24) == 0xFF)
        return 0xFFFF;
    const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    std::uint16_t best = 0;
    int best_sum = 1 << 30;
    for (int i = 0; i < GFX_PALETTE_SIZE; ++i) {
        const Rgb &c = kPalette[i];
        const int sum = std::abs(c.r - r) + std::abs(c.g - g) + std::abs(c.b - b);
        // The strict comparison keeps the lowest index among equal distances. Repeated colours
        // therefore do not survive a trip through 32 bits: index 17 holds {0, 0, 128} like index
        // 8, and comes back as 8.
        if (sum < best_sum) {
            best_sum = sum;
            best = static_cast<std::uint16_t>(i);
            if (sum == 0)
                break;
        }
    }
    return best;
}

bool gfx_is_transparent(gfx_color value, int bpp) {
    if (bpp == 16)
        return value == GFX_TRANSPARENT_565;
    // In the 32-bit form the top byte alone decides, so many different values count as
    // transparent; the other depths have a single marker value.
    if (bpp == 32)
        return (value >> 24) == 0xFF;
    return value == GFX_TRANSPARENT_PAL;
}

gfx_color gfx_color_cnvt(gfx_color value, int from_bpp, int to_bpp) {
    if (from_bpp == to_bpp)
        return value;
    const bool from_pal = is_palette_depth(from_bpp);
    const bool to_pal = is_palette_depth(to_bpp);
    // Indexes mean the same at every palette depth, so they pass through without a range check.
    if (from_pal && to_pal)
        return value;
    if (from_pal) {
        std::uint32_t rgb;
        // The range is tested before narrowing to 16 bits; otherwise 0x10001 would wrap to index 1
        // and pick a real colour.
        gfx_palette_rgb(&rgb,
                        value >= GFX_PALETTE_SIZE ? 0xFFFF : static_cast<std::uint16_t>(value));
        if (to_bpp == 32)
            return rgb;
        // A transparent index needs its own case here, because bbggrr_to_565 ignores the top byte
        // and would return an ordinary colour.
        return value >= GFX_PALETTE_SIZE ? GFX_TRANSPARENT_565 : bbggrr_to_565(rgb);
    }
    if (from_bpp == 16) {
        // The marker has to be caught before expansion, which would make it an opaque colour.
        if (value == GFX_TRANSPARENT_565)
            return to_pal ? GFX_TRANSPARENT_PAL : GFX_TRANSPARENT_32;
        const std::uint32_t rgb = expand_565(value);
        return to_pal ? gfx_nearest_palette(rgb) : rgb;
    }
    // from 32
    if ((value >> 24) == 0xFF)
        return to_pal ? GFX_TRANSPARENT_PAL : GFX_TRANSPARENT_565;
    return to_pal ? gfx_nearest_palette(value) : bbggrr_to_565(value);
}

// Only the low 16 bits of the result are kept, which suits destination depths up to 16.
std::uint16_t gfx_color_cnvt16(std::uint16_t value, int from_bpp, int to_bpp) {
    return static_cast<std::uint16_t>(gfx_color_cnvt(value, from_bpp, to_bpp));
}

namespace {

// A colour pair from one depth into the form of another.
void convert_pair(gfx_color *out0, gfx_color *out1, gfx_color v0, gfx_color v1, int from, int to) {
    *out0 = gfx_color_cnvt(v0, from, to);
    *out1 = gfx_color_cnvt(v1, from, to);
}

// Going back to indexes uses the nearest-colour search on deep targets, so a getter can return
// another index than the one set.
gfx_color_pair palette_pair(gfx_color v0, gfx_color v1, int bpp) {
    return {static_cast<std::uint16_t>(gfx_color_cnvt(v0, bpp, 8)),
            static_cast<std::uint16_t>(gfx_color_cnvt(v1, bpp, 8))};
}

} // namespace

// The pair is stored in the depth of the current target, so a target must be bound first, and
// colours have to be set again if a target of another depth replaces it.
void gfx_set_fg_color(gfx_ctx *ctx, std::uint16_t c0, std::uint16_t c1) {
    convert_pair(&ctx->fg_color0, &ctx->fg_color1, c0, c1, 8, ctx->target->bpp);
}

void gfx_set_bg_color(gfx_ctx *ctx, std::uint16_t c0, std::uint16_t c1) {
    convert_pair(&ctx->bg_color0, &ctx->bg_color1, c0, c1, 8, ctx->target->bpp);
}

gfx_color_pair gfx_get_fg_color(const gfx_ctx *ctx) {
    return palette_pair(ctx->fg_color0, ctx->fg_color1, ctx->target->bpp);
}

gfx_color_pair gfx_get_bg_color(const gfx_ctx *ctx) {
    return palette_pair(ctx->bg_color0, ctx->bg_color1, ctx->target->bpp);
}

void gfx_set_fg_rgb(gfx_ctx *ctx, std::uint32_t rgb0, std::uint32_t rgb1) {
    convert_pair(&ctx->fg_color0, &ctx->fg_color1, rgb0, rgb1, 32, ctx->target->bpp);
}

void gfx_set_bg_rgb(gfx_ctx *ctx, std::uint32_t rgb0, std::uint32_t rgb1) {
    convert_pair(&ctx->bg_color0, &ctx->bg_color1, rgb0, rgb1, 32, ctx->target->bpp);
}

// On a 16-bit target the low bits lost in packing read back as zeros, so the result can differ
// from what gfx_set_fg_rgb was given.
void gfx_get_fg_rgb(const gfx_ctx *ctx, std::uint32_t *out0, std::uint32_t *out1) {
    convert_pair(out0, out1, ctx->fg_color0, ctx->fg_color1, ctx->target->bpp, 32);
}

void gfx_get_bg_rgb(const gfx_ctx *ctx, std::uint32_t *out0, std::uint32_t *out1) {
    convert_pair(out0, out1, ctx->bg_color0, ctx->bg_color1, ctx->target->bpp, 32);
}

// Only the pointer is kept, so the table must outlive its use by the context. Null switches
// mapping off.
void gfx_set_color_map(gfx_ctx *ctx, const std::uint16_t *table) {
    ctx->color_map = table;
    ctx->color_map_fn = table != nullptr && ctx->target->bpp >= 16 ? gfx_color_map_deep : nullptr;
}

const std::uint16_t *gfx_get_color_map(const gfx_ctx *ctx) {
    return ctx->color_map;
}

// The table is indexed by palette entry, so a deep pixel goes to its nearest index, through the
// map and back to its own depth. Transparent pixels skip the map.
gfx_color gfx_color_map_deep(gfx_color pixel, const gfx_ctx *ctx, int depth) {
    if (ctx->color_map == nullptr || gfx_is_transparent(pixel, depth))
        return pixel;
    return gfx_color_cnvt(gfx_map_entry(ctx, gfx_color_cnvt(pixel, depth, 8)), 8, depth);
}

// Returns the transparent value whenever there is nothing to write, including when no map is set;
// gfx_remap_rect leaves such pixels as they are.
gfx_color gfx_map_pixel(const gfx_ctx *ctx, gfx_color v, int bpp) {
    const gfx_color none = gfx_transparent_of(bpp);
    if (ctx->color_map == nullptr || gfx_is_transparent(v, bpp))
        return none;
    gfx_color m;
    if (ctx->color_map_fn != nullptr) {
        m = ctx->color_map_fn(v, ctx, bpp);
    } else if (bpp <= 8) {
        m = gfx_map_entry(ctx, v); // a target pixel below 16 bits holds a palette index
    } else {
        m = gfx_color_map_deep(v, ctx, bpp);
    }
    // Folds every transparent form into the one value in none, since callers compare with that
    // value directly and 32 bits has many such forms.
    return gfx_is_transparent(m, bpp) ? none : m;
}
