// Shared inner workings of the raster engine: scaling, orientation, pixel access and the writer
// entry points on plain device coordinates.
#pragma once

#include "GFX/gfx.h"

#include <bit>
#include <cstdint>

// Pixel rows are addressed as little-endian 32-bit words; this build assumes a little-endian host.
static_assert(std::endian::native == std::endian::little);

// A user length in device pixels: round(v * scale / 4096) with v as signed 16-bit.
inline int gfx_scl(int v, unsigned scale) {
    const std::int32_t p =
        static_cast<std::int32_t>(static_cast<std::int16_t>(v)) * static_cast<std::uint16_t>(scale);
    return (p + 2048) >> 12;
}

// The reverse: device pixels back to user units, rounded half away from zero so that negative
// values come back as exactly as positive ones (-4 pixels at 1.0 is -4 units, not -3).
inline int gfx_unscl(int d, unsigned scale) {
    if (scale == 0)
        return 0;
    const std::int64_t half = d < 0 ? -static_cast<std::int64_t>(scale / 2) : scale / 2;
    return static_cast<int>((static_cast<std::int64_t>(d) * 4096 + half) / scale);
}

// Device vector (rows, columns) of a scaled user vector (x, y) under an orientation.
struct gfx_dvec {
    int row, col;
};
inline gfx_dvec gfx_orient_vec(int orientation, int x, int y) {
    switch (orientation & 3) {
    case 1:
        return {x, -y};
    case 2:
        return {-y, -x};
    case 3:
        return {-x, y};
    default:
        return {y, x};
    }
}
// The inverse: (x, y) of a device vector.
inline gfx_dvec gfx_unorient_vec(int orientation, int row, int col) {
    switch (orientation & 3) {
    case 1:
        return {row, -col}; // x, y
    case 2:
        return {-col, -row};
    case 3:
        return {-row, col};
    default:
        return {col, row};
    }
}
// The device vector of user (x, y) scaled by the context's scales.
inline gfx_dvec gfx_user_vec(const gfx_ctx *ctx, int x, int y) {
    return gfx_orient_vec(ctx->orientation, gfx_scl(x, ctx->scale_x), gfx_scl(y, ctx->scale_y));
}

// A device rectangle of a block given in user-orientation pixels from the surface's user top-left
// corner: x, y, w, h on a surface of W x H device pixels.
struct gfx_dblock {
    int row, col, rows, cols;
};
inline gfx_dblock gfx_orient_block(int orientation, int W, int H, int x, int y, int w, int h) {
    switch (orientation & 3) {
    case 1:
        return {x, W - y - h, w, h};
    case 2:
        return {H - y - h, W - x - w, h, w};
    case 3:
        return {H - x - w, y, w, h};
    default:
        return {y, x, h, w};
    }
}

// The clip rectangle limited to the target's pixels: rows r0..r1-1, columns c0..c1-1. Empty when
// the target has no pixel memory.
struct gfx_box {
    int r0, c0, r1, c1;
    bool empty() const { return r0 >= r1 || c0 >= c1; }
};
gfx_box gfx_clip_box(const gfx_ctx *ctx);

// Pixel access by the row layout of every surface: pixel c of a row sits at bit (c * bpp) mod 32
// of the 32-bit word ((c * bpp) / 32) of the row.
inline std::uint32_t *gfx_row(const gfx_buf *b, int row) {
    return reinterpret_cast<std::uint32_t *>(b->bits +
                                             static_cast<std::ptrdiff_t>(row) * b->stride);
}
inline std::uint32_t gfx_bpp_mask(int bpp) {
    return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
}
inline std::uint32_t gfx_px_get(const std::uint32_t *row, int col, int bpp) {
    const unsigned bit = static_cast<unsigned>(col) * bpp;
    return (row[bit >> 5] >> (bit & 31)) & gfx_bpp_mask(bpp);
}
inline void gfx_px_put(std::uint32_t *row, int col, int bpp, std::uint32_t v) {
    const unsigned bit = static_cast<unsigned>(col) * bpp;
    const std::uint32_t m = gfx_bpp_mask(bpp) << (bit & 31);
    std::uint32_t &w = row[bit >> 5];
    w = (w & ~m) | ((v << (bit & 31)) & m);
}
// The colour repeated over a whole word.
inline std::uint32_t gfx_rep(std::uint32_t v, int bpp) {
    v &= gfx_bpp_mask(bpp);
    for (int s = bpp; s < 32; s <<= 1)
        v |= v << s;
    return v;
}
// Writes `word` over n consecutive words (whole rows of a surface).
void gfx_fill_words(std::uint32_t *p, std::size_t n, std::uint32_t word);
// Writes `word` (a repeated colour) over n pixels of a row from column `col`.
void gfx_row_fill(std::uint32_t *row, int col, int n, int bpp, std::uint32_t word);

// The transparent value of a depth.
inline gfx_color gfx_transparent_of(int bpp) {
    return bpp == 16 ? GFX_TRANSPARENT_565 : bpp == 32 ? GFX_TRANSPARENT_32 : GFX_TRANSPARENT_PAL;
}

// The colour-map entry of a palette-domain value; a value past the 39 entries of the map is no
// colour and maps to 0xFFFF (transparent: the pixel is left as it is).
inline std::uint16_t gfx_map_entry(const gfx_ctx *ctx, gfx_color index) {
    return index < GFX_PALETTE_SIZE ? ctx->color_map[index] : GFX_TRANSPARENT_PAL;
}

// The colour-map value of a target pixel, or the transparent value of the depth when the pixel
// must stay (no map, a transparent pixel or a transparent map entry).
gfx_color gfx_map_pixel(const gfx_ctx *ctx, gfx_color v, int bpp);

// Writers on device coordinates. Runs have a signed length; `shift` is the minor step by which
// the parallel copies of a thick run move along it.
void gfx_wrt_point(gfx_ctx *ctx, int row, int col);
// The whole outline of a circle (eight octants) or, on scaled contexts, an ellipse (four
// quadrants) around the device point (cr, cc) with column radius A and row radius B, in pen-mode
// runs; with quadrant colours (device quadrants upper right, upper left, lower left, lower right)
// each quadrant is drawn in its own fg_color1.
void gfx_circle_outline(gfx_ctx *ctx, int cr, int cc, int A, int B, bool ellipse,
                        const gfx_color *quadrant_colours);
void gfx_wrt_run(gfx_ctx *ctx, bool vertical, int line, int start, int len, int shift);
void gfx_wrt_span(gfx_ctx *ctx, int row, int c0, int c1);
void gfx_wrt_block(gfx_ctx *ctx, int row, int col, int rows, int cols);
