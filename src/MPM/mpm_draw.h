// Drawing of map features that needs no page: styles applied to a drawing context, styled lines
// and circles, symbols on their hot spots, bitmap colour maps, and the clipping of projected
// shapes to a page.
#pragma once

#include "GFX/gfx.h"
#include "MPM/mpm_ftr.h"

#include <cstdint>

// A point style: the bitmap and its colour map (the bitmap's own, or one built for the object in
// `inline_map`).
struct mpm_point_style {
    std::uint16_t bitmap;
    const std::uint16_t *cmap;
    std::uint16_t inline_map[8];
};

// The colour pair of a colour id in a colour mode (0 day, 1 night).
inline const mpm_color_pair &mpm_color(unsigned id, unsigned mode) {
    return mpm_color_table[id < MPM_COLOR_IDS ? id : 0][mode & 1];
}

// Places a bitmap with its top-left corner (or its centre) on the point, through the colour map.
void mpm_draw_bmp(gfx_ctx *ctx, const gfx_buf *bitmap, const std::uint16_t *cmap, gfx_point pt,
                  bool centred);
// A symbol with its hot spot on the point.
void mpm_draw_symbol(gfx_ctx *ctx, const mpm_point_style *style, gfx_point pt);
// The colour map of a bitmap passed through a palette map (entries below 39 mapped, others kept).
void mpm_bmp_color_map(std::uint16_t bitmap, const std::uint16_t *palette_map, std::uint16_t *out,
                       unsigned capacity);

// Origin 0, the colour map of the colour mode, line width 1, solid pen.
void mpm_ctx_style_reset(gfx_ctx *ctx, unsigned mode);
// Applies an area style; answers whether its outline is drawn as well.
bool mpm_area_style_apply(gfx_ctx *ctx, unsigned mode, const mpm_area_style *style);
// Applies a line style for its casing pass (answer 1: draw, then call again with no_casing) or
// its line pass (answer 0). With a highlight style that one replaces the line.
int mpm_line_style_apply(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style, bool no_casing,
                         const mpm_line_style *highlight, std::uint32_t *flags);
// The casing and the line of a styled polyline, and of a styled circle.
void mpm_draw_styled_polyline(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style,
                              bool no_casing, const mpm_line_style *highlight, int n,
                              const gfx_point *points);
void mpm_draw_styled_circle(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style, int x, int y,
                            int r);

// Clipping of a projected shape (device pixels, 32 bits) to a page of w x h pixels widened by a
// margin (100 pixels for closed shapes, 10 for open lines): the vertices are walked from the last
// to the first (a closed shape from its first vertex over its closing edge), and the parts outside
// run along the widened border, where no pen reaches the page. Writes at most `capacity` points;
// answers their count, 0 when fewer than 2 remain or the shape does not fit.
struct mpm_xy {
    std::int32_t x, y;
};
unsigned mpm_poly_clip(const mpm_xy *in, unsigned n, int w, int h, bool closed, gfx_point *out,
                       unsigned capacity);
// Without clipping: only the points where the shape crosses the page border, in walk order.
unsigned mpm_poly_crossings(const mpm_xy *in, unsigned n, int w, int h, bool closed, gfx_point *out,
                            unsigned capacity);
inline constexpr int MPM_MARGIN_CLOSED = 100;
inline constexpr int MPM_MARGIN_OPEN = 10;
