// Single pixels at absolute device positions: written in the second foreground colour or read
// raw, inside the clip rectangle only (no origin, orientation or scale applies).

#include "GFX/gfx_int.h"
#include "TSK/tsk.h"

namespace {

constexpr char kGetsetPxlsFile[] = "GFX/GFX_getset_pxls";

bool inside(const gfx_ctx *ctx, int column, int row) {
    const gfx_box box = gfx_clip_box(ctx);
    return row >= box.r0 && row < box.r1 && column >= box.c0 && column < box.c1;
}

} // namespace

void GFX_set_pxl(gfx_ctx *ctx, int column, int row, int count) {
    if (count != 1)
        tsk_assert_fail(kGetsetPxlsFile, 133);
    if (!inside(ctx, column, row))
        return;
    ctx->drawn = 1;
    const gfx_buf *t = ctx->target;
    if (!gfx_is_transparent(ctx->fg_color1, t->bpp))
        gfx_px_put(gfx_row(t, row), column, t->bpp, ctx->fg_color1);
}

void GFX_get_pxl(gfx_ctx *ctx, int column, int row, int count, gfx_color *out) {
    if (count != 1)
        tsk_assert_fail(kGetsetPxlsFile, 223);
    if (!inside(ctx, column, row))
        return;
    ctx->drawn = 1;
    *out = gfx_px_get(gfx_row(ctx->target, row), column, ctx->target->bpp);
}
