// Raster writers: the only code that changes target pixels for points, runs, spans and blocks.
// Each clips its primitive to the clip rectangle itself and marks the context drawn when something
// is left; rows are read and written as aligned 32-bit words.

#include "GFX/gfx_int.h"

#include <algorithm>
#include <cstring>

namespace {

// A run or span cut to the clip box: pixels first..first+count-1 along the line, or count 0.
struct Cut {
    int first, count;
};

// Both ranges are half open: start 5 and 10 pixels cut to 8..12 give first 8, count 4. Without
// overlap the count is 0, never negative.
Cut cut(int start, int n, int lo, int hi) {
    const int a = std::max(start, lo);
    const int b = std::min(start + n, hi);
    return {a, b > a ? b - a : 0};
}

// RGB565 blend of the existing pixel d and the colour s by the weight a of d, on 8-bit channels.
std::uint32_t blend_565(std::uint32_t d, std::uint32_t s, std::uint32_t a) {
    // The weights add up to 255 but the shift divides by 256, so results round down: a 5-bit
    // channel of 31 blended with 31 gives 30.
    auto mix = [a](std::uint32_t dc, std::uint32_t sc) { return (dc * a + sc * (255 - a)) >> 8; };
    const std::uint32_t r = mix(((d >> 11) & 0x1F) * 8, ((s >> 11) & 0x1F) * 8) >> 3;
    const std::uint32_t g = mix(((d >> 5) & 0x3F) * 4, ((s >> 5) & 0x3F) * 4) >> 2;
    const std::uint32_t b = mix((d & 0x1F) * 8, (s & 0x1F) * 8) >> 3;
    const std::uint32_t v = r << 11 | g << 5 | b;
    // A blend that happens to equal the transparent colour is stored as 0, so the target does not
    // receive that reserved value.
    return v == GFX_TRANSPARENT_565 ? 0 : v;
}

// Visits the pixels of a clipped run: fn(row pointer, column) for each, in increasing order.
template <class F> void each_pixel(const gfx_buf *t, bool vertical, int line, const Cut &c, F fn) {
    if (!vertical) {
        std::uint32_t *row = gfx_row(t, line);
        // The third argument is the index within the cut, which dash_run needs to find its dash
        // bit.
        for (int i = 0; i < c.count; ++i)
            fn(row, c.first + i, i);
    } else {
        for (int i = 0; i < c.count; ++i)
            fn(gfx_row(t, c.first + i), line, i);
    }
}

void solid_run(gfx_ctx *ctx, bool vertical, int line, const Cut &c) {
    const gfx_buf *t = ctx->target;
    const gfx_color fg = ctx->fg_color1;
    if (gfx_is_transparent(fg, t->bpp))
        return;
    if (!vertical) {
        // A row can be filled by whole words with the colour repeated in them; a column has to be
        // written pixel by pixel below.
        gfx_row_fill(gfx_row(t, line), c.first, c.count, t->bpp, gfx_rep(fg, t->bpp));
        return;
    }
    each_pixel(t, true, line, c,
               [&](std::uint32_t *row, int col, int) { gfx_px_put(row, col, t->bpp, fg); });
}

// One dashed run (plain or recolouring) with its dash word, already clipped. The first drawn
// pixel in the direction of travel takes bit `phase`.
void dash_run(gfx_ctx *ctx, bool vertical, int line, const Cut &c, std::uint32_t dash, int phase,
              bool backwards, bool recolor) {
    const gfx_buf *t = ctx->target;
    const int bpp = t->bpp;
    const gfx_color fg = ctx->fg_color1;
    // Recolouring does not use the foreground colour, so a transparent one stops only the plain
    // dash.
    if (!recolor && gfx_is_transparent(fg, bpp))
        return;
    const gfx_color none = gfx_transparent_of(bpp);
    each_pixel(t, vertical, line, c, [&](std::uint32_t *row, int col, int i) {
        // Pixels are visited in increasing order, so a backwards run counts its bits from the far
        // end: with 5 pixels and phase 3, the last one visited takes bit 3 and the first bit 7.
        const int bit = backwards ? (phase + c.count - 1 - i) & 31 : (phase + i) & 31;
        if (((dash >> bit) & 1) == 0)
            return;
        if (!recolor) {
            gfx_px_put(row, col, bpp, fg);
            return;
        }
        // The new colour depends on the pixel already there; a transparent result leaves that
        // pixel unchanged.
        const gfx_color m = gfx_map_pixel(ctx, gfx_px_get(row, col, bpp), bpp);
        if (m != none)
            gfx_px_put(row, col, bpp, m);
    });
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by this macro, Clang through __has_feature. That test is
// nested in its own #if because a compiler without __has_feature could not parse it in the outer
// condition.
#define GFX_CHECKED_STORES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GFX_CHECKED_STORES 1
#endif
#endif
#ifndef GFX_CHECKED_STORES
#define GFX_CHECKED_STORES 0
#endif

void gfx_fill_words(std::uint32_t *p, std::size_t n, std::uint32_t word) {
    if (n == 0)
        return;
    // memset can only repeat one byte, so it serves just for words whose four bytes are equal,
    // such as 0x1F1F1F1F.
    if ((word & 0xFF) * 0x01010101u == word) {
        std::memset(p, static_cast<int>(word & 0xFF), n * 4);
        return;
    }
#if defined(__x86_64__) && !GFX_CHECKED_STORES
    // The processor's string store: as fast as the library's memset, for any word (a loop of
    // stores, or copies of a filled part onto the rest, took half as long again). The sanitizer
    // builds keep the plain loop, whose stores they check.
    asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(word) : "memory");
#else
    std::fill_n(p, n, word);
#endif
}

// Fills n pixels from col and keeps the neighbours that share the first and last word. The word
// must hold the pixel value repeated over all 32 bits.
void gfx_row_fill(std::uint32_t *row, int col, int n, int bpp, std::uint32_t word) {
    if (n <= 0)
        return;
    const unsigned bit0 = static_cast<unsigned>(col) * bpp;
    const unsigned bit1 = static_cast<unsigned>(col + n) * bpp;
    // Using the last bit rather than the end keeps a run that ends on a word boundary from
    // touching the next word. Column 3 with 6 pixels at 8 bpp spans bits 24 to 71, so words 0 to
    // 2.
    const unsigned w0 = bit0 >> 5, w1 = (bit1 - 1) >> 5;
    const std::uint32_t m0 = 0xFFFFFFFFu << (bit0 & 31);
    // An end on a word boundary needs the full mask; the shift formula would give 0 there and lose
    // the last word.
    const std::uint32_t m1 = (bit1 & 31) ? (1u << (bit1 & 31)) - 1 : 0xFFFFFFFFu;
    // With both ends in one word the masks must be combined, as either alone would overwrite
    // pixels beyond the other end.
    if (w0 == w1) {
        const std::uint32_t m = m0 & m1;
        row[w0] = (row[w0] & ~m) | (word & m);
        return;
    }
    row[w0] = (row[w0] & ~m0) | (word & m0);
    std::fill(row + w0 + 1, row + w1, word);
    row[w1] = (row[w1] & ~m1) | (word & m1);
}

void gfx_wrt_block(gfx_ctx *ctx, int row, int col, int rows, int cols) {
    const gfx_box box = gfx_clip_box(ctx);
    const Cut rc = cut(row, rows, box.r0, box.r1);
    const Cut cc = cut(col, cols, box.c0, box.c1);
    if (rc.count == 0 || cc.count == 0)
        return;
    // Set as soon as part of the block is inside the clip box, even if a transparent colour or a
    // null pattern then leaves the pixels unchanged.
    ctx->drawn = 1;
    const gfx_buf *t = ctx->target;
    const int bpp = t->bpp;
    if (ctx->pen_mode == GFX_PEN_BLOCK_SOLID) {
        if (gfx_is_transparent(ctx->fg_color1, bpp))
            return;
        const std::uint32_t word = gfx_rep(ctx->fg_color1, bpp);
        // The stride is in bytes. Only if the columns fill it exactly do the rows join without a
        // gap; otherwise a single run would overwrite padding or clipped columns.
        if (cc.first == 0 && cc.count * bpp == t->stride * 8) {
            // Whole rows without padding: one run of words.
            gfx_fill_words(gfx_row(t, rc.first),
                           static_cast<std::size_t>(rc.count) * (t->stride / 4), word);
            return;
        }
        for (int r = rc.first; r < rc.first + rc.count; ++r)
            gfx_row_fill(gfx_row(t, r), cc.first, cc.count, bpp, word);
        return;
    }
    if (ctx->fill_pattern == nullptr)
        return;
    const gfx_color colors[2] = {ctx->fg_color0, ctx->fg_color1};
    const bool keep[2] = {gfx_is_transparent(colors[0], bpp), gfx_is_transparent(colors[1], bpp)};
    for (int r = rc.first; r < rc.first + rc.count; ++r) {
        std::uint32_t *line = gfx_row(t, r);
        // The pattern is tied to the target's rows and columns, not to the block's corner, so
        // adjoining blocks continue it without a seam. Bit 0 falls on columns divisible by 32.
        const std::uint32_t pattern = ctx->fill_pattern[r & 31];
        for (int c = cc.first; c < cc.first + cc.count; ++c) {
            const unsigned bit = (pattern >> (c & 31)) & 1;
            if (!keep[bit])
                gfx_px_put(line, c, bpp, colors[bit]);
        }
    }
}

void gfx_wrt_point(gfx_ctx *ctx, int row, int col) {
    switch (ctx->pen_mode) {
    case GFX_PEN_BLOCK_PATTERN:
    case GFX_PEN_BLOCK_SOLID:
        // The block is centred on the point; an even size reaches one pixel further up and left,
        // so 4 rows cover row - 2 to row + 1.
        gfx_wrt_block(ctx, row - ctx->pen_rows / 2, col - ctx->pen_cols / 2, ctx->pen_rows,
                      ctx->pen_cols);
        return;
    case GFX_PEN_SOLID: {
        const gfx_box box = gfx_clip_box(ctx);
        if (row < box.r0 || row >= box.r1 || col < box.c0 || col >= box.c1)
            return;
        ctx->drawn = 1;
        if (!gfx_is_transparent(ctx->fg_color1, ctx->target->bpp))
            gfx_px_put(gfx_row(ctx->target, row), col, ctx->target->bpp, ctx->fg_color1);
        return;
    }
    // Other pens, the dashed ones among them, leave no mark for a single point.
    default:
        return;
    }
}

// Draws a run of |len| pixels from start, where a negative len travels towards lower coordinates.
// Lines of a wide run are offset lengthwise by shift for each step from the centre line; block
// pens ignore shift and line width.
void gfx_wrt_run(gfx_ctx *ctx, bool vertical, int line, int start, int len, int shift) {
    if (len == 0)
        return;
    const bool backwards = len < 0;
    const int n = backwards ? -len : len;
    // Turns the start into the lowest pixel: start 10 with length -4 covers 7 to 10, so it becomes
    // 7.
    if (backwards)
        start = start + len + 1;

    const int mode = ctx->pen_mode;
    if (mode == GFX_PEN_BLOCK_PATTERN || mode == GFX_PEN_BLOCK_SOLID) {
        const int pr = ctx->pen_rows, pc = ctx->pen_cols;
        // The rectangle swept by the pen: 10 pixels with a pen 3 columns wide cover 12 columns,
        // starting one before the run.
        if (!vertical)
            gfx_wrt_block(ctx, line - pr / 2, start - pc / 2, pr, n + pc - 1);
        else
            gfx_wrt_block(ctx, start - pr / 2, line - pc / 2, n + pr - 1, pc);
        return;
    }
    if (mode != GFX_PEN_SOLID && mode != GFX_PEN_DASH && mode != GFX_PEN_DASH_RECOLOR)
        return;

    const bool dashed = mode != GFX_PEN_SOLID;
    const int phase = ctx->dash_phase;
    // Advances by the full length before any clipping, so the dashes of the next run continue even
    // if this one is invisible. The run itself uses the old phase: phase 30 and 5 pixels leave 3
    // for the next.
    if (dashed)
        ctx->dash_phase = static_cast<std::uint8_t>((phase + (n & 0xFF)) & 31);

    const gfx_box box = gfx_clip_box(ctx);
    const int t = ctx->line_width >= 2 ? ctx->line_width : 1;
    // The first pair of limits lies across the run, the second along it.
    const int lo = vertical ? box.c0 : box.r0, hi = vertical ? box.c1 : box.r1;
    const int along_lo = vertical ? box.r0 : box.c0, along_hi = vertical ? box.r1 : box.c1;
    for (int k = 0; k < t; ++k) {
        const int l = line - t / 2 + k;
        if (l < lo || l >= hi)
            continue;
        // With three lines and shift 1, the starts are displaced by -1, 0 and 1. All lines keep
        // the same length.
        const Cut c = cut(start + (k - t / 2) * shift, n, along_lo, along_hi);
        if (c.count == 0)
            continue;
        ctx->drawn = 1;
        if (!dashed) {
            solid_run(ctx, vertical, l, c);
            continue;
        }
        if (ctx->dash_pattern == nullptr)
            continue;
        // Word 0 lies on the right-hand side of the direction of travel as displayed.
        const bool right_first = vertical ? !backwards : backwards;
        // dash_pattern must hold one word for each line of the width. For a run towards higher
        // columns with three lines, k = 2 takes word 0.
        const int word = right_first ? k : t - 1 - k;
        dash_run(ctx, vertical, l, c, ctx->dash_pattern[word], phase, backwards,
                 mode == GFX_PEN_DASH_RECOLOR);
    }
}

// Both end columns belong to the span and may come in either order.
void gfx_wrt_span(gfx_ctx *ctx, int row, int c0, int c1) {
    if (c1 < c0)
        std::swap(c0, c1);
    const int n = c1 - c0 + 1;
    const int mode = ctx->fill_mode;
    if (mode != GFX_FILL_PATTERN && mode != GFX_FILL_SOLID && mode != GFX_FILL_RECOLOR &&
        mode != GFX_FILL_TRANSLUCENT)
        return;
    const gfx_buf *t = ctx->target;
    const int bpp = t ? t->bpp : 0;
    // Unlike the other modes, a translucent span of one pixel or with a transparent colour returns
    // before the context is marked drawn.
    if (mode == GFX_FILL_TRANSLUCENT && (n == 1 || gfx_is_transparent(ctx->fg_color1, bpp)))
        return;
    const gfx_box box = gfx_clip_box(ctx);
    if (row < box.r0 || row >= box.r1)
        return;
    const Cut c = cut(c0, n, box.c0, box.c1);
    if (c.count == 0)
        return;
    ctx->drawn = 1;
    const gfx_color fg = ctx->fg_color1;
    switch (mode) {
    case GFX_FILL_PATTERN: {
        if (ctx->fill_pattern == nullptr || gfx_is_transparent(fg, bpp))
            return;
        // Only the 1 bits are drawn here; 0 bits leave the target alone, whereas gfx_wrt_block
        // paints them in fg_color0.
        const std::uint32_t pattern = ctx->fill_pattern[row & 31];
        each_pixel(t, false, row, c, [&](std::uint32_t *r, int col, int) {
            if ((pattern >> (col & 31)) & 1)
                gfx_px_put(r, col, bpp, fg);
        });
        return;
    }
    case GFX_FILL_SOLID:
        solid_run(ctx, false, row, c);
        return;
    case GFX_FILL_RECOLOR: {
        const gfx_color none = gfx_transparent_of(bpp);
        each_pixel(t, false, row, c, [&](std::uint32_t *r, int col, int) {
            const gfx_color m = gfx_map_pixel(ctx, gfx_px_get(r, col, bpp), bpp);
            if (m != none)
                gfx_px_put(r, col, bpp, m);
        });
        return;
    }
    default: // translucent
        // Blending needs 16-bit pixels. The translucency is the weight of the existing pixel, so 0
        // means the plain colour.
        if (ctx->translucency == 0 || bpp != 16) {
            solid_run(ctx, false, row, c);
            return;
        }
        each_pixel(t, false, row, c, [&](std::uint32_t *r, int col, int) {
            gfx_px_put(r, col, 16, blend_565(gfx_px_get(r, col, 16), fg, ctx->translucency));
        });
        return;
    }
}

void gfx_plot(gfx_ctx *ctx) {
    gfx_wrt_point(ctx, ctx->op_row, ctx->op_col);
}

void gfx_hrun(gfx_ctx *ctx) {
    // op_col2 is a signed length here, not an end column as in gfx_fill_span, and op_cols is the
    // shift between the parallel lines.
    gfx_wrt_run(ctx, false, ctx->op_row, ctx->op_col, ctx->op_col2, ctx->op_cols);
}

void gfx_vrun(gfx_ctx *ctx) {
    // Here op_col is the fixed line, op_row the start, op_row2 the signed length and op_rows the
    // shift.
    gfx_wrt_run(ctx, true, ctx->op_col, ctx->op_row, ctx->op_row2, ctx->op_rows);
}

void gfx_fill_span(gfx_ctx *ctx) {
    gfx_wrt_span(ctx, ctx->op_row, ctx->op_col, ctx->op_col2);
}

void gfx_fill_block(gfx_ctx *ctx, std::uint32_t cols, std::uint32_t rows) {
    // Each argument packs a signed start in its high half and an unsigned size in its low half:
    // rows 0xFFFE0005 means 5 rows from row -2. The columns come first here but second in
    // gfx_wrt_block.
    gfx_wrt_block(ctx, static_cast<std::int16_t>(rows >> 16), static_cast<std::int16_t>(cols >> 16),
                  static_cast<int>(rows & 0xFFFF), static_cast<int>(cols & 0xFFFF));
}
