// Drawing context: binding to a surface, clip rectangle, origin, current point and pen, with the
// conversions between user and device coordinates.

#include "GFX/gfx_int.h"

#include <algorithm>

namespace {

// The user-space size (width, height) of the context's target.
gfx_point user_size(const gfx_ctx *ctx) {
    gfx_point p;
    // Height goes in before width: a target 240 wide and 320 high gives (320, 240) for
    // orientations 1 and 3, and (240, 320) otherwise.
    gfx_orient_size(ctx->orientation, ctx->target->height, ctx->target->width, &p);
    return p;
}

} // namespace

// The box is half-open, with r1 and c1 just past the last row and column, and is cut to the
// surface. A target without pixel memory, such as a window surface, gives an empty box, so fills
// that loop over it touch nothing.
gfx_box gfx_clip_box(const gfx_ctx *ctx) {
    const gfx_buf *t = ctx->target;
    if (t == nullptr || t->bits == nullptr)
        return {0, 0, 0, 0};
    return {std::max<int>(ctx->clip_row, 0), std::max<int>(ctx->clip_col, 0),
            std::min<int>(ctx->clip_row + ctx->clip_rows, t->height),
            std::min<int>(ctx->clip_col + ctx->clip_cols, t->width)};
}

void gfx_orient_size(int orientation, int a, int b, gfx_point *out) {
    if (orientation == 1 || orientation == 3)
        *out = {static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)};
    else
        *out = {static_cast<std::int16_t>(b), static_cast<std::int16_t>(a)};
}

// The order matters: target, orientation and scale come first because the clip, origin, position
// and pen setters read them, and the colour setters read the target's depth. The surface must not
// be null.
int gfx_ctx_init(gfx_ctx *ctx, gfx_buf *surface, std::uint16_t orientation, std::uint8_t drawn) {
    ctx->target = surface;
    ctx->orientation = orientation;
    ctx->scale_x = ctx->scale_y = 4096;
    ctx->op_row = ctx->op_col = ctx->op_row2 = ctx->op_col2 = 0;
    ctx->op_rows = ctx->op_cols = ctx->op_lim1 = ctx->op_lim2 = 0;
    const gfx_point size = user_size(ctx);
    // Opens the clip to the full surface as seen in the chosen orientation.
    gfx_set_clip(ctx, 0, 0, size.x, size.y);
    gfx_set_origin(ctx, 0, 0);
    gfx_move_to(ctx, 0, 0);
    ctx->fill_pattern = nullptr;
    ctx->dash_pattern = nullptr;
    ctx->dash_phase = 0;
    gfx_set_color_map(ctx, nullptr);
    ctx->line_width = 1;
    gfx_set_pen(ctx, 1, 1);
    ctx->pen_mode = GFX_PEN_SOLID;
    // 0xFFFF lies outside the palette, so on 16-bit and 32-bit targets both pairs start out
    // transparent until the caller sets colours.
    gfx_set_fg_color(ctx, 0xFFFF, 0xFFFF);
    ctx->fill_mode = GFX_FILL_SOLID;
    gfx_set_bg_color(ctx, 0xFFFF, 0xFFFF);
    ctx->drawn = drawn;
    return 0;
}

// The rectangle is measured from the surface's corner, not from the origin. A negative start moves
// to 0 without shortening the size, and a size below 1 becomes 1.
void gfx_set_clip(gfx_ctx *ctx, int x, int y, int w, int h) {
    x = gfx_scl(std::max(x, 0), ctx->scale_x);
    y = gfx_scl(std::max(y, 0), ctx->scale_y);
    w = std::max(gfx_scl(w, ctx->scale_x), 1);
    h = std::max(gfx_scl(h, ctx->scale_y), 1);
    const gfx_point size = user_size(ctx);
    const int uw = size.x, uh = size.y;
    // A start beyond the surface is pulled back to the last pixel, so the clip does not become
    // empty on a surface that has pixels: with uw 240, x 300 and w 50 the result is x 239 and w 1.
    // The inner max keeps the bounds of std::clamp in order when the size is 0.
    x = std::clamp(x, 0, std::max(uw - 1, 0));
    y = std::clamp(y, 0, std::max(uh - 1, 0));
    w = std::min(w, uw - x);
    h = std::min(h, uh - y);
    const gfx_dblock b =
        gfx_orient_block(ctx->orientation, ctx->target->width, ctx->target->height, x, y, w, h);
    ctx->clip_row = static_cast<std::int16_t>(b.row);
    ctx->clip_col = static_cast<std::int16_t>(b.col);
    ctx->clip_rows = static_cast<std::int16_t>(b.rows);
    ctx->clip_cols = static_cast<std::int16_t>(b.cols);
}

// Undoes the orientation step of gfx_set_clip and then the scaling. It reports the rectangle after
// clamping, which may be smaller than the one requested.
void gfx_get_clip(const gfx_ctx *ctx, gfx_rect *out) {
    const int W = ctx->target->width, H = ctx->target->height;
    const int row = ctx->clip_row, col = ctx->clip_col, rows = ctx->clip_rows,
              cols = ctx->clip_cols;
    int x, y, w, h;
    switch (ctx->orientation & 3) {
    case 1:
        // The user y axis runs against the columns here, so the far edge of the block is its
        // start: with W 240, col 200 and cols 30, y is 240 - 200 - 30 = 10. h has to be assigned
        // before y uses it.
        x = row, w = rows, h = cols, y = W - col - h;
        break;
    case 2:
        h = rows, w = cols, y = H - row - h, x = W - col - w;
        break;
    case 3:
        w = rows, h = cols, x = H - row - w, y = col;
        break;
    default:
        x = col, y = row, w = cols, h = rows;
        break;
    }
    *out = {static_cast<std::int16_t>(gfx_unscl(x, ctx->scale_x)),
            static_cast<std::int16_t>(gfx_unscl(y, ctx->scale_y)),
            static_cast<std::int16_t>(gfx_unscl(w, ctx->scale_x)),
            static_cast<std::int16_t>(gfx_unscl(h, ctx->scale_y))};
}

// The origin is a single pixel, so a mirrored axis counts from W - 1 or H - 1: in orientation 1
// with W 240, a scaled y of 10 lands on column 229. The value is not clamped and may lie outside
// the surface.
void gfx_set_origin(gfx_ctx *ctx, int x, int y) {
    const int xs = gfx_scl(x, ctx->scale_x), ys = gfx_scl(y, ctx->scale_y);
    const int W = ctx->target->width, H = ctx->target->height;
    switch (ctx->orientation & 3) {
    case 1:
        ctx->origin_row = xs, ctx->origin_col = W - 1 - ys;
        break;
    case 2:
        ctx->origin_row = H - 1 - ys, ctx->origin_col = W - 1 - xs;
        break;
    case 3:
        ctx->origin_row = H - 1 - xs, ctx->origin_col = ys;
        break;
    default:
        ctx->origin_row = ys, ctx->origin_col = xs;
        break;
    }
}

// Each case solves the matching one in gfx_set_origin for the scaled x and y, so the two switches
// must change together.
void gfx_get_origin(const gfx_ctx *ctx, gfx_point *out) {
    const int W = ctx->target->width, H = ctx->target->height;
    const int r = ctx->origin_row, c = ctx->origin_col;
    int xs, ys;
    switch (ctx->orientation & 3) {
    case 1:
        xs = r, ys = W - 1 - c;
        break;
    case 2:
        ys = H - 1 - r, xs = W - 1 - c;
        break;
    case 3:
        xs = H - 1 - r, ys = c;
        break;
    default:
        xs = c, ys = r;
        break;
    }
    *out = {static_cast<std::int16_t>(gfx_unscl(xs, ctx->scale_x)),
            static_cast<std::int16_t>(gfx_unscl(ys, ctx->scale_y))};
}

// The position is kept as a device offset from the origin, not as an absolute pixel, so moving the
// origin later also moves the current point.
void gfx_move_to(gfx_ctx *ctx, int x, int y) {
    const gfx_dvec v = gfx_user_vec(ctx, x, y);
    ctx->cur_row = v.row;
    ctx->cur_col = v.col;
}

void gfx_get_pos(const gfx_ctx *ctx, gfx_point *out) {
    // After the turn back to user space, the row member holds x and the col member holds y, hence
    // the scales used below.
    const gfx_dvec u = gfx_unorient_vec(ctx->orientation, ctx->cur_row, ctx->cur_col);
    *out = {static_cast<std::int16_t>(gfx_unscl(u.row, ctx->scale_x)),
            static_cast<std::int16_t>(gfx_unscl(u.col, ctx->scale_y))};
}

void gfx_plot_to(gfx_ctx *ctx, int x, int y) {
    gfx_move_to(ctx, x, y);
    // The origin is added only now, giving gfx_plot an absolute device pixel in op_row and op_col.
    ctx->op_row = ctx->origin_row + ctx->cur_row;
    ctx->op_col = ctx->origin_col + ctx->cur_col;
    gfx_plot(ctx);
}

// Each side is at least one device pixel, however small the scale. In orientations 1 and 3 the
// user's width runs along the rows, so the two sides swap.
void gfx_set_pen(gfx_ctx *ctx, int w, int h) {
    const int ws = std::max(gfx_scl(w, ctx->scale_x), 1);
    const int hs = std::max(gfx_scl(h, ctx->scale_y), 1);
    if (ctx->orientation == 1 || ctx->orientation == 3) {
        ctx->pen_rows = static_cast<std::int16_t>(ws);
        ctx->pen_cols = static_cast<std::int16_t>(hs);
    } else {
        ctx->pen_cols = static_cast<std::int16_t>(ws);
        ctx->pen_rows = static_cast<std::int16_t>(hs);
    }
}

// Reports the pen size held in the context, converted to user units; whatever out held before is
// not read.
void gfx_xfrm_pt(const gfx_ctx *ctx, gfx_point *out) {
    const gfx_dvec u = gfx_unorient_vec(ctx->orientation, ctx->pen_rows, ctx->pen_cols);
    *out = {static_cast<std::int16_t>(gfx_unscl(u.row, ctx->scale_x)),
            static_cast<std::int16_t>(gfx_unscl(u.col, ctx->scale_y))};
}
