// Blits: a block of device pixels from a source surface to the context's target, through the
// platform's BitBlt where both sides have device contexts and no colour map is involved, otherwise
// by copying words in software (equal depths) or pixel by pixel with conversion.

#include "GFX/gfx_int.h"
#include "TSK/tsk.h"
#include "gwe/gdi.h"

#include <algorithm>

namespace {

constexpr char kBitbltPrjFile[] = "GFX/gfx_bitblt_prj";

// `k` (1..32) bits of a row from bit position `pos`.
std::uint32_t bitblt_prj_read_bits(const std::uint32_t *row, unsigned pos, unsigned k) {
    const unsigned w = pos >> 5, sh = pos & 31;
    std::uint64_t v = row[w] >> sh;
    if (sh + k > 32)
        v |= static_cast<std::uint64_t>(row[w + 1]) << (32 - sh);
    return k == 32 ? static_cast<std::uint32_t>(v)
                   : static_cast<std::uint32_t>(v) & ((1u << k) - 1);
}

// Writes `k` bits at `pos`, all within one word of the row.
void write_bits(std::uint32_t *row, unsigned pos, unsigned k, std::uint32_t v) {
    const unsigned sh = pos & 31;
    const std::uint32_t mask = (k == 32 ? 0xFFFFFFFFu : (1u << k) - 1) << sh;
    std::uint32_t &w = row[pos >> 5];
    w = (w & ~mask) | ((v << sh) & mask);
}

// Copies n bits of a row, in target-word pieces; the bits around the block keep their values.
void copy_bits(std::uint32_t *dst, unsigned dbit, const std::uint32_t *src, unsigned sbit,
               unsigned n, bool backwards) {
    if (!backwards) {
        for (unsigned pos = dbit; pos < dbit + n;) {
            const unsigned k = std::min(32 - (pos & 31), dbit + n - pos);
            write_bits(dst, pos, k, bitblt_prj_read_bits(src, sbit + (pos - dbit), k));
            pos += k;
        }
        return;
    }
    for (unsigned pos = dbit + n; pos > dbit;) {
        const unsigned start = std::max(dbit, (pos - 1) & ~31u);
        const unsigned k = pos - start;
        write_bits(dst, start, k, bitblt_prj_read_bits(src, sbit + (start - dbit), k));
        pos = start;
    }
}

struct Block {
    int drow, dcol, srow, scol, rows, cols;
};

void software_copy(const gfx_buf *t, const gfx_buf *s, const Block &b) {
    const int bpp = t->bpp;
    // Within one pixel memory the copy runs against the direction in which the block moves.
    const bool shared = t->bits == s->bits;
    const bool upward = shared && b.srow < b.drow;
    const bool backwards = shared && b.srow == b.drow && b.scol < b.dcol;
    for (int i = 0; i < b.rows; ++i) {
        const int r = upward ? b.rows - 1 - i : i;
        copy_bits(gfx_row(t, b.drow + r), static_cast<unsigned>(b.dcol) * bpp,
                  gfx_row(s, b.srow + r), static_cast<unsigned>(b.scol) * bpp,
                  static_cast<unsigned>(b.cols) * bpp, backwards);
    }
}

void converting_copy(const gfx_ctx *ctx, const gfx_buf *t, const gfx_buf *s, const Block &b) {
    const int sbpp = s->bpp, dbpp = t->bpp;
    const bool mapped = ctx->color_map != nullptr;
    for (int r = 0; r < b.rows; ++r) {
        const std::uint32_t *srow = gfx_row(s, b.srow + r);
        std::uint32_t *drow = gfx_row(t, b.drow + r);
        for (int c = 0; c < b.cols; ++c) {
            gfx_color v = gfx_px_get(srow, b.scol + c, sbpp);
            if (mapped) {
                // Deep sources go through the mapping function, palette-domain values through the
                // table itself (a stored picture's own values index its map).
                if (ctx->color_map_fn != nullptr)
                    v = ctx->color_map_fn(v, ctx, sbpp);
                else if (sbpp >= 16)
                    v = gfx_color_map_deep(v, ctx, sbpp);
                else
                    v = gfx_map_entry(ctx, v);
                if (gfx_is_transparent(v, sbpp) || (sbpp <= 8 && v >= GFX_TRANSPARENT_PAL))
                    continue;
            }
            gfx_px_put(drow, b.dcol + c, dbpp, gfx_color_cnvt(v, sbpp, dbpp));
        }
    }
}

// Cuts the block to the clip rectangle (moving the source start with a cut at the top or left)
// and to the source surface. False when nothing remains.
bool clip_block(const gfx_ctx *ctx, const gfx_buf *s, Block &b) {
    auto cut_lo = [](int &d, int &src, int &len, int lo) {
        if (d < lo) {
            src += lo - d;
            len -= lo - d;
            d = lo;
        }
    };
    cut_lo(b.drow, b.srow, b.rows, ctx->clip_row);
    cut_lo(b.dcol, b.scol, b.cols, ctx->clip_col);
    cut_lo(b.srow, b.drow, b.rows, 0);
    cut_lo(b.scol, b.dcol, b.cols, 0);
    b.rows = std::min({b.rows, ctx->clip_row + ctx->clip_rows - b.drow, s->height - b.srow});
    b.cols = std::min({b.cols, ctx->clip_col + ctx->clip_cols - b.dcol, s->width - b.scol});
    if (ctx->target->bits != nullptr) {
        b.rows = std::min(b.rows, ctx->target->height - b.drow);
        b.cols = std::min(b.cols, ctx->target->width - b.dcol);
    }
    return b.rows > 0 && b.cols > 0;
}

// A source below 8 bits per pixel keeps its pixels in the engine's order, which the platform's
// transfers do not read: it reaches a window through an 8-bit copy.
void blit_via_8bit(gfx_ctx *ctx, const gfx_buf *s, const Block &b, HDC wdc) {
    gfx_buf tmp{};
    tmp.width = static_cast<std::int16_t>(b.cols);
    tmp.height = static_cast<std::int16_t>(b.rows);
    tmp.bpp = 8;
    gfx_buf_create(&tmp);
    if (tmp.bits != nullptr) {
        converting_copy(ctx, &tmp, s, Block{0, 0, b.srow, b.scol, b.rows, b.cols});
        BitBlt(wdc, b.dcol, b.drow, b.cols, b.rows, tmp.mem_dc, 0, 0, SRCCOPY);
    }
    gfx_buf_destroy(&tmp, nullptr);
}

} // namespace

void gfx_bitblt(gfx_ctx *ctx, const gfx_buf *source, int sx, int sy, int dx, int dy, int w, int h) {
    gfx_buf *t = ctx->target;
    ctx->source = source;
    const int orient = ctx->orientation;
    const gfx_dblock d = gfx_orient_block(orient, t->width, t->height, dx, dy, w, h);
    const gfx_dblock s = gfx_orient_block(orient, source->width, source->height, sx, sy, w, h);
    ctx->op_row = d.row, ctx->op_col = d.col, ctx->op_row2 = s.row, ctx->op_col2 = s.col;
    ctx->op_rows = d.rows, ctx->op_cols = d.cols;
    Block b{d.row, d.col, s.row, s.col, d.rows, d.cols};

    const bool mapped = ctx->color_map != nullptr;
    const bool src_pixels = source->bits != nullptr;
    const bool dst_pixels = t->bits != nullptr;
    const bool src_dc = source->mem_dc != nullptr;
    const bool dst_dc = t->mem_dc != nullptr;

    if (!mapped && t->window != nullptr && !dst_pixels && src_pixels && src_dc) {
        if (!clip_block(ctx, source, b))
            return;
        ctx->drawn = 1;
        HDC wdc = GetDC(t->window);
        if (wdc == nullptr) {
            tsk_assert_fail(kBitbltPrjFile, 230);
            return;
        }
        if (source->bpp >= 8)
            BitBlt(wdc, b.dcol, b.drow, b.cols, b.rows, source->mem_dc, b.scol, b.srow, SRCCOPY);
        else
            blit_via_8bit(ctx, source, b, wdc);
        ReleaseDC(t->window, wdc);
        return;
    }
    // The platform's transfers read pixels below 8 bits per pixel in another order within a
    // byte; such blocks are copied by the engine itself.
    if (!mapped && dst_pixels && dst_dc && src_pixels && src_dc && source->bpp >= 8 &&
        t->bpp >= 8) {
        if (!clip_block(ctx, source, b))
            return;
        ctx->drawn = 1;
        BitBlt(t->mem_dc, b.dcol, b.drow, b.cols, b.rows, source->mem_dc, b.scol, b.srow, SRCCOPY);
        return;
    }
    if (!src_pixels || !dst_pixels) {
        tsk_assert_fail(kBitbltPrjFile, mapped ? 199 : 316);
        return;
    }
    if (!clip_block(ctx, source, b))
        return;
    ctx->drawn = 1;
    // Nothing produces packed pixels, so the unpack step only reports and the source is read as
    // it is.
    if (source->pack_flags & 0xC0)
        GFX_unpack(source);
    if (!mapped && source->bpp == t->bpp)
        software_copy(t, source, b);
    else
        converting_copy(ctx, t, source, b);
}
