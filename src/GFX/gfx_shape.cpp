// Composite shapes of the overlay and the fields: framed boxes with drop shadows and two-tone
// edges, rounded rectangles, and bitmaps stretched or shrunk into a rectangle. All are worked out
// on the device rectangle, so that the lighting of two-tone edges follows the orientation.

#include "GFX/gfx_int.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Box edges in the order top, left, bottom, right as the user sees the box: {colour selector
// (0 fg_color0, 1 fg_color1), start offset, end offset}. Top and left run forwards from their
// first pixel plus the start offset, bottom and right backwards from their last pixel plus the
// end offset, each over (length - start + end) pixels: the top edge in colour 0 over the whole
// width, the left edge in colour 1 from the second row down, the bottom edge in colour 1 between
// the corners and the right edge in colour 0 from the bottom row up to the second row. Worked out
// on the user's box and turned with it, the lighting looks the same in every orientation.
struct Edge {
    std::int8_t sel, start, end;
};
constexpr Edge kBoxEdges[4] = {{0, 0, 0}, {1, 1, 0}, {1, 1, -1}, {0, 1, 0}};
// Corner colours of rounded rectangles per orientation, for the device quadrants upper right,
// upper left, lower left, lower right.
constexpr std::uint8_t kRrectCorners[4][4] = {
    {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};
// Outline colours of circles per orientation, for the same device quadrants.
constexpr std::uint8_t kCircleQuadrants[4][4] = {
    {0, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}, {0, 0, 1, 1}};

// A device rectangle: rows r0..r0+rows-1, columns c0..c0+cols-1.
struct DRect {
    int r0, c0, rows, cols;
};

// The device rectangle of a user rectangle of pixels (already scaled) from the origin.
DRect device_rect(const gfx_ctx *ctx, int x, int y, int w, int h) {
    const gfx_dvec a = gfx_orient_vec(ctx->orientation, x, y);
    const gfx_dvec b = gfx_orient_vec(ctx->orientation, x + w - 1, y + h - 1);
    const int r0 = std::min(a.row, b.row), c0 = std::min(a.col, b.col);
    return {ctx->origin_row + r0, ctx->origin_col + c0, std::abs(a.row - b.row) + 1,
            std::abs(a.col - b.col) + 1};
}

// Keeps the foreground pair (and pen mode) of a context for the length of a call.
class KeepFg {
public:
    explicit KeepFg(gfx_ctx *ctx)
        : ctx_(ctx), c0_(ctx->fg_color0), c1_(ctx->fg_color1), pen_(ctx->pen_mode) {}
    ~KeepFg() {
        ctx_->fg_color0 = c0_;
        ctx_->fg_color1 = c1_;
        ctx_->pen_mode = pen_;
    }
    KeepFg(const KeepFg &) = delete;
    KeepFg &operator=(const KeepFg &) = delete;
    gfx_color colour(int sel) const { return sel ? c1_ : c0_; }

private:
    gfx_ctx *ctx_;
    gfx_color c0_, c1_;
    std::uint16_t pen_;
};

// The origin as user pixels from the surface's user top-left corner.
gfx_point origin_px(gfx_ctx *ctx) {
    const std::uint16_t sx = ctx->scale_x, sy = ctx->scale_y;
    ctx->scale_x = ctx->scale_y = 4096;
    gfx_point p;
    gfx_get_origin(ctx, &p);
    ctx->scale_x = sx;
    ctx->scale_y = sy;
    return p;
}

// Points (x, y) of the first quadrant of an ellipse with radii a (columns) and b (rows), by the
// midpoint algorithm in its two regions, from (0, b) to (a, 0); every pixel once.
std::vector<gfx_point> ellipse_quadrant(int a, int b) {
    std::vector<gfx_point> pts;
    const std::int64_t a2 = static_cast<std::int64_t>(a) * a, b2 = static_cast<std::int64_t>(b) * b;
    std::int64_t x = 0, y = b;
    // Decisions scaled by 4 to stay in integers.
    std::int64_t d1 = 4 * b2 - 4 * a2 * b + a2;
    while (b2 * x < a2 * y) {
        pts.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
        if (d1 < 0) {
            d1 += 4 * b2 * (2 * x + 3);
        } else {
            d1 += 4 * b2 * (2 * x + 3) - 8 * a2 * (y - 1);
            --y;
        }
        ++x;
    }
    std::int64_t d2 = b2 * (2 * x + 1) * (2 * x + 1) + 4 * a2 * (y - 1) * (y - 1) - 4 * a2 * b2;
    while (y >= 0) {
        pts.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
        if (d2 > 0) {
            d2 += 4 * a2 * (3 - 2 * y);
        } else {
            d2 += 8 * b2 * (x + 1) + 4 * a2 * (3 - 2 * y);
            ++x;
        }
        --y;
    }
    return pts;
}

// Half-width (columns) of each row of a rounded corner: index dy 0..b.
std::vector<int> corner_widths(int a, int b) {
    std::vector<int> w(static_cast<std::size_t>(b) + 1, 0);
    for (const gfx_point &p : ellipse_quadrant(a, b))
        w[static_cast<std::size_t>(p.y)] = std::max(w[static_cast<std::size_t>(p.y)], int{p.x});
    return w;
}

// A rounded rectangle in device terms: the rectangle and the corner radii along columns and rows.
struct RRect {
    DRect d;
    int rc, rr;
};

bool rrect_of(gfx_ctx *ctx, int x, int y, int w, int h, int radius, RRect *out) {
    if (w < 1 || h < 1)
        return false;
    radius = std::min(radius, (std::min(w, h) - 1) / 2);
    const int xs = gfx_scl(x, ctx->scale_x), ws = gfx_scl(w, ctx->scale_x);
    const int ys = gfx_scl(y, ctx->scale_y), hs = gfx_scl(h, ctx->scale_y);
    const int rx = gfx_scl(radius, ctx->scale_x), ry = gfx_scl(radius, ctx->scale_y);
    if (ws < 1 || hs < 1 || rx < 1 || ry < 1)
        return false;
    const bool turned = (ctx->orientation & 1) != 0;
    out->d = device_rect(ctx, xs, ys, ws, hs);
    out->rc = std::min(turned ? ry : rx, (out->d.cols - 1) / 2);
    out->rr = std::min(turned ? rx : ry, (out->d.rows - 1) / 2);
    return out->rc >= 1 && out->rr >= 1;
}

// A pen-mode run between two user pixels (scaled, from the origin) on one row or column, drawn
// in the direction from the first to the second.
void run_between(gfx_ctx *ctx, int xa, int ya, int xb, int yb) {
    const gfx_dvec a = gfx_orient_vec(ctx->orientation, xa, ya);
    const gfx_dvec b = gfx_orient_vec(ctx->orientation, xb, yb);
    const int ra = ctx->origin_row + a.row, ca = ctx->origin_col + a.col;
    const int rb = ctx->origin_row + b.row, cb = ctx->origin_col + b.col;
    if (ra == rb) {
        const int len = cb >= ca ? cb - ca + 1 : cb - ca - 1;
        gfx_wrt_run(ctx, false, ra, ca, len, 0);
    } else {
        const int len = rb >= ra ? rb - ra + 1 : rb - ra - 1;
        gfx_wrt_run(ctx, true, ca, ra, len, 0);
    }
}

} // namespace

void gfx_draw_box(gfx_ctx *ctx, int x, int y, int w, int h, int shadow, unsigned flags) {
    if (w < 1 || h < 1)
        return;
    if (flags & GFX_BOX_FILL)
        gfx_erase_rect(ctx, x, y, w, h);
    const int xs = gfx_scl(x, ctx->scale_x), ws = gfx_scl(w, ctx->scale_x);
    const int ys = gfx_scl(y, ctx->scale_y), hs = gfx_scl(h, ctx->scale_y);
    const int sh = gfx_scl(shadow, ctx->scale_y), sw = gfx_scl(shadow, ctx->scale_x);
    if (sh > 0 && sw > 0) {
        const gfx_point o = origin_px(ctx);
        gfx_remap_rect(ctx, o.x + xs + ws, o.y + ys + sh, sw, hs);
        gfx_remap_rect(ctx, o.x + xs + sw, o.y + ys + hs, ws - sw, sh);
    }
    if (ws < 1 || hs < 1)
        return;
    KeepFg keep(ctx);
    const bool two_tone = (flags & GFX_BOX_TWO_TONE) != 0;
    const int x1 = xs + ws - 1, y1 = ys + hs - 1;
    if (ws == 1 || hs == 1) {
        run_between(ctx, xs, ys, x1, y1);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const Edge &e = kBoxEdges[i];
        ctx->fg_color1 = two_tone ? keep.colour(e.sel) : keep.colour(1);
        const int len = (i == 1 || i == 3 ? hs : ws) - e.start + e.end;
        if (len < 1)
            continue;
        switch (i) {
        case 0: // top, forwards
            run_between(ctx, xs + e.start, ys, xs + e.start + len - 1, ys);
            break;
        case 1: // left, forwards
            run_between(ctx, xs, ys + e.start, xs, ys + e.start + len - 1);
            break;
        case 2: // bottom, backwards from its last pixel
            run_between(ctx, x1 + e.end, y1, x1 + e.end - len + 1, y1);
            break;
        default: // right, backwards from its last pixel
            run_between(ctx, x1, y1 + e.end, x1, y1 + e.end - len + 1);
            break;
        }
    }
}

void gfx_fill_rrect(gfx_ctx *ctx, int x, int y, int w, int h, int radius) {
    RRect rr;
    if (!rrect_of(ctx, x, y, w, h, radius, &rr))
        return;
    KeepFg keep(ctx);
    ctx->fg_color0 = ctx->bg_color0;
    ctx->fg_color1 = ctx->bg_color1;
    const DRect &d = rr.d;
    const std::vector<int> half = corner_widths(rr.rc, rr.rr);
    for (int r = 0; r < d.rows; ++r) {
        // Rows within a corner's height take the corner's width at that distance.
        const int from_edge = std::min(r, d.rows - 1 - r);
        int inset = 0;
        if (from_edge < rr.rr)
            inset = rr.rc - half[static_cast<std::size_t>(rr.rr - from_edge)];
        gfx_wrt_span(ctx, d.r0 + r, d.c0 + inset, d.c0 + d.cols - 1 - inset);
    }
}

void gfx_draw_rrect(gfx_ctx *ctx, int x, int y, int w, int h, int radius, unsigned flags) {
    RRect rr;
    if (!rrect_of(ctx, x, y, w, h, radius, &rr))
        return;
    if (flags & GFX_BOX_FILL)
        gfx_fill_rrect(ctx, x, y, w, h, radius);
    KeepFg keep(ctx);
    const bool two_tone = (flags & GFX_BOX_TWO_TONE) != 0;
    const int o = ctx->orientation & 3;
    const DRect &d = rr.d;
    const int r1 = d.r0 + d.rows - 1, c1 = d.c0 + d.cols - 1;
    auto colour = [&](int sel) { ctx->fg_color1 = two_tone ? keep.colour(sel) : keep.colour(1); };

    // Straight edges between the corners, coloured as a box's edges.
    const Edge *edges = kBoxEdges;
    const int hlen = d.cols - 2 * rr.rc - 2, vlen = d.rows - 2 * rr.rr - 2;
    if (hlen > 0) {
        colour(edges[0].sel);
        gfx_wrt_run(ctx, false, d.r0, d.c0 + rr.rc + 1, hlen, 0);
        colour(edges[2].sel);
        gfx_wrt_run(ctx, false, r1, c1 - rr.rc - 1, -hlen, 0);
    }
    if (vlen > 0) {
        colour(edges[1].sel);
        gfx_wrt_run(ctx, true, d.c0, d.r0 + rr.rr + 1, vlen, 0);
        colour(edges[3].sel);
        gfx_wrt_run(ctx, true, c1, r1 - rr.rr - 1, -vlen, 0);
    }
    // Corners: quadrants upper right, upper left, lower left, lower right of the device.
    const int cl = d.c0 + rr.rc, cr = c1 - rr.rc, ct = d.r0 + rr.rr, cb = r1 - rr.rr;
    const std::vector<gfx_point> quarter = ellipse_quadrant(rr.rc, rr.rr);
    for (int q = 0; q < 4; ++q) {
        colour(kRrectCorners[o][q]);
        const bool right = q == 0 || q == 3, up = q < 2;
        for (const gfx_point &p : quarter) {
            // Where two corners meet on one row or column, the shared pixel belongs to the
            // left or upper one.
            if (right && p.x == 0 && cr == cl)
                continue;
            if (!up && p.y == 0 && cb == ct)
                continue;
            const int row = up ? ct - p.y : cb + p.y;
            const int col = right ? cr + p.x : cl - p.x;
            gfx_wrt_run(ctx, false, row, col, 1, 0);
        }
    }
}

void gfx_polyline(gfx_ctx *ctx, int n, const gfx_point *points, unsigned flags) {
    if (n < 2 || points == nullptr)
        return;
    gfx_move_to(ctx, points[0].x, points[0].y);
    for (int i = 1; i < n; ++i)
        gfx_line_to(ctx, points[i].x, points[i].y, i == n - 1 ? flags & GFX_LINE_END : 0);
}

void gfx_circle(gfx_ctx *ctx, int x, int y, int r, unsigned flags) {
    if (r < 1)
        return;
    const gfx_dvec c = gfx_user_vec(ctx, x, y);
    const int cr = ctx->origin_row + c.row, cc = ctx->origin_col + c.col;
    const bool ellipse = ctx->scale_x != 4096 || ctx->scale_y != 4096;
    int A = r, B = r; // column and row radius
    if (ellipse) {
        const int rx = gfx_scl(r, ctx->scale_x), ry = gfx_scl(r, ctx->scale_y);
        const bool turned = (ctx->orientation & 1) != 0;
        // Limited so that the decision terms stay within 64 bits.
        A = std::min(turned ? ry : rx, 16383);
        B = std::min(turned ? rx : ry, 16383);
        if (A < 1 || B < 1)
            return;
    }
    if (flags & GFX_BOX_FILL) {
        KeepFg keep_fill(ctx);
        ctx->fg_color0 = ctx->bg_color0;
        ctx->fg_color1 = ctx->bg_color1;
        const gfx_box box = gfx_clip_box(ctx);
        if (cr + B >= box.r0 && cr - B < box.r1 && cc + A >= box.c0 && cc - A < box.c1) {
            // Half-width of each row offset from the centre, every row filled once.
            std::vector<int> half;
            if (ellipse) {
                half = corner_widths(A, B);
            } else {
                half.assign(static_cast<std::size_t>(r) + 1, 0);
                int px = 0, py = r, d = 1 - r;
                while (px <= py) {
                    half[py] = std::max(half[py], px);
                    half[px] = std::max(half[px], py);
                    if (d < 0) {
                        d += 2 * px + 3;
                    } else {
                        d += 2 * (px - py) + 5;
                        --py;
                    }
                    ++px;
                }
            }
            for (int dy = static_cast<int>(half.size()) - 1; dy >= 0; --dy) {
                gfx_wrt_span(ctx, cr - dy, cc - half[dy], cc + half[dy]);
                if (dy != 0)
                    gfx_wrt_span(ctx, cr + dy, cc - half[dy], cc + half[dy]);
            }
        }
    }
    KeepFg keep(ctx);
    gfx_color colours[4];
    const bool two_tone = (flags & GFX_BOX_TWO_TONE) != 0;
    for (int q = 0; q < 4; ++q)
        colours[q] = keep.colour(two_tone ? kCircleQuadrants[ctx->orientation & 3][q] : 1);
    gfx_circle_outline(ctx, cr, cc, A, B, ellipse, colours);
}

void gfx_draw_bmp(gfx_ctx *ctx, const gfx_buf *source, int sx, int sy, int dx, int dy, int sw,
                  int sh, int dw, int dh) {
    gfx_buf *t = ctx->target;
    if (source == nullptr || t == nullptr || source->bits == nullptr || t->bits == nullptr ||
        source->bpp != t->bpp)
        return;
    const unsigned scx = ctx->scale_x, scy = ctx->scale_y;
    sx = gfx_scl(sx, scx), sw = gfx_scl(sw, scx), dx = gfx_scl(dx, scx), dw = gfx_scl(dw, scx);
    sy = gfx_scl(sy, scy), sh = gfx_scl(sh, scy), dy = gfx_scl(dy, scy), dh = gfx_scl(dh, scy);
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1)
        return;
    const int o = ctx->orientation;
    const gfx_dblock s = gfx_orient_block(o, source->width, source->height, sx, sy, sw, sh);
    const gfx_dblock d = gfx_orient_block(o, t->width, t->height, dx, dy, dw, dh);
    // A source rectangle that leaves its surface is refused whole.
    if (s.row < 0 || s.col < 0 || s.row + s.rows > source->height || s.col + s.cols > source->width)
        return;
    const gfx_box box = gfx_clip_box(ctx);
    const int r0 = std::max(d.row, box.r0), r1 = std::min(d.row + d.rows, box.r1);
    const int c0 = std::max(d.col, box.c0), c1 = std::min(d.col + d.cols, box.c1);
    if (r0 >= r1 || c0 >= c1)
        return;
    ctx->drawn = 1;
    // The source part that the clipped destination shows.
    const int srow = s.row + ((r0 - d.row) * s.rows + d.rows / 2) / d.rows;
    const int scol = s.col + ((c0 - d.col) * s.cols + d.cols / 2) / d.cols;
    const int rows = r1 - r0, cols = c1 - c0;
    const int srows = std::max(1, (rows * s.rows + d.rows / 2) / d.rows);
    const int scols = std::max(1, (cols * s.cols + d.cols / 2) / d.cols);
    const int bpp = t->bpp;
    // Within one pixel memory the source part is read from a copy, so that no source pixel is
    // overwritten before it is read.
    std::vector<std::uint32_t> copy;
    const bool shared = source->bits == t->bits;
    if (shared) {
        copy.resize(static_cast<std::size_t>(srows) * scols);
        for (int r = 0; r < srows; ++r) {
            const int sr = std::min(srow + r, source->height - 1);
            for (int c = 0; c < scols; ++c)
                copy[static_cast<std::size_t>(r) * scols + c] =
                    gfx_px_get(gfx_row(source, sr), std::min(scol + c, source->width - 1), bpp);
        }
    }
    // Nearest neighbour by error terms: target row i shows source row i * srows / rows.
    int sr = 0, er = 0;
    for (int r = 0; r < rows; ++r) {
        std::uint32_t *out = gfx_row(t, r0 + r);
        const int src_row = std::min(srow + sr, source->height - 1);
        const std::uint32_t *in = gfx_row(source, src_row);
        int sc = 0, ec = 0;
        for (int c = 0; c < cols; ++c) {
            const int src_col = std::min(scol + sc, source->width - 1);
            const std::uint32_t v =
                shared ? copy[static_cast<std::size_t>(std::min(sr, srows - 1)) * scols +
                              std::min(sc, scols - 1)]
                       : gfx_px_get(in, src_col, bpp);
            gfx_px_put(out, c0 + c, bpp, v);
            ec += scols;
            while (ec >= cols) {
                ec -= cols;
                ++sc;
            }
        }
        er += srows;
        while (er >= rows) {
            er -= rows;
            ++sr;
        }
    }
}
