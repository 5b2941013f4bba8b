// Area fills: the scanline polygon fill in a caller's work buffer, rectangle erase, whole-surface
// fill and the in-place recolouring of a rectangle. Fills draw with the background pair.

#include "GFX/gfx_int.h"

#include <algorithm>
#include <cstring>

namespace {

// The work buffer is plain bytes of the caller; its tables are read and written through copies.
template <class T> T fill_load(const std::uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void fill_store(std::uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Edge entry: u16 index of its lower vertex (the end further along the scan axis), u16 index of
// its upper vertex, then (at offset 4) the i32 first span position at or after the edge's crossing
// of the current scanline. The crossing is computed exactly from the two vertices on every
// scanline, so no fixed-point slope can overflow or drift, whatever the scale and the vertices.
constexpr int kEdgeBytes = 12;

std::uintptr_t round_up4(std::uintptr_t v) {
    return (v + 3) & ~std::uintptr_t{3};
}

// ceil(num / den) for den > 0.
std::int64_t ceil_div(std::int64_t num, std::int64_t den) {
    const std::int64_t q = num / den;
    return q + ((num % den) > 0 ? 1 : 0);
}

} // namespace

int gfx_fill_poly(gfx_ctx *ctx, int n, const gfx_point *points, int work_size, void *work) {
    auto *const base = static_cast<std::uint8_t *>(work);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(base);
    const int skip = static_cast<int>(round_up4(addr) - addr);
    const int usable = work_size > skip ? (work_size - skip) & ~3 : 0;
    if (n < 2 || usable < 2 * n)
        return 0;
    std::uint8_t *const order = base + skip; // n u16 vertex indexes sorted by scan coordinate
    const int edge_offset = static_cast<int>(round_up4(2 * static_cast<std::uintptr_t>(n)));
    std::uint8_t *const edges = order + edge_offset;
    const int capacity = usable > edge_offset ? (usable - edge_offset) / kEdgeBytes : 0;

    gfx_keep_fg colors(ctx, ctx->fill_mode);
    const int orient = ctx->orientation & 3;
    const bool scan_is_x = orient == 1 || orient == 3;
    const unsigned scan_scale = scan_is_x ? ctx->scale_x : ctx->scale_y;
    const unsigned span_scale = scan_is_x ? ctx->scale_y : ctx->scale_x;
    auto scan_of = [&](int i) { return scan_is_x ? points[i].x : points[i].y; };
    // Scaled coordinates of a vertex: device pixels from the origin along the two axes.
    auto scan_px = [&](int i) { return gfx_scl(scan_of(i), scan_scale); };
    auto span_px = [&](int i) {
        return gfx_scl(scan_is_x ? points[i].y : points[i].x, span_scale);
    };

    // Insertion sort of the vertex indexes by scan coordinate; equal keys keep their order.
    for (int i = 0; i < n; ++i) {
        int j = i;
        while (j > 0 && scan_of(fill_load<std::uint16_t>(order + 2 * (j - 1))) > scan_of(i)) {
            fill_store(order + 2 * j, fill_load<std::uint16_t>(order + 2 * (j - 1)));
            --j;
        }
        fill_store(order + 2 * j, static_cast<std::uint16_t>(i));
    }
    auto sorted = [&](int i) { return static_cast<int>(fill_load<std::uint16_t>(order + 2 * i)); };

    // Scanlines: from the first vertex to the last (the last not filled), within the rows of the
    // clip rectangle. Scanline s lies on device row origin + s, or origin - s when the orientation
    // runs the scan axis up the rows.
    const gfx_box box = gfx_clip_box(ctx);
    if (box.empty())
        return skip + edge_offset;
    const bool rows_up = orient == 2 || orient == 3;
    const int clip_first = rows_up ? ctx->origin_row - (box.r1 - 1) : box.r0 - ctx->origin_row;
    const int clip_end = rows_up ? ctx->origin_row - box.r0 + 1 : box.r1 - ctx->origin_row;
    const int s_first = std::max(scan_px(sorted(0)), clip_first);
    const int s_last = std::min(scan_px(sorted(n - 1)), clip_end);

    // The first span position at or after the crossing of the edge from vertex a to vertex b
    // (scan of a <= s < scan of b) with scanline s.
    auto crossing = [&](int a, int b, int s) {
        const std::int64_t as = scan_px(a), ap = span_px(a);
        const std::int64_t ds = scan_px(b) - as, dp = span_px(b) - ap;
        return static_cast<std::int32_t>(ceil_div(ap * ds + (s - as) * dp, ds));
    };

    int active = 0, most = 0, result = 0, next = 0;
    auto edge = [&](int i) { return edges + i * kEdgeBytes; };
    for (int s = s_first; s < s_last && result == 0; ++s) {
        // Vertices reached by this scanline open and close their edges.
        for (; next < n && scan_px(sorted(next)) <= s; ++next) {
            const int v = sorted(next);
            for (int side = 0; side < 2 && result == 0; ++side) {
                const int w = side == 0 ? (v == 0 ? n - 1 : v - 1) : (v == n - 1 ? 0 : v + 1);
                const int ws = scan_px(w);
                if (ws > s) {
                    if (active == capacity) {
                        result = -1;
                        break;
                    }
                    std::uint8_t *e = edge(active++);
                    fill_store(e, static_cast<std::uint16_t>(w));
                    fill_store(e + 2, static_cast<std::uint16_t>(v));
                    fill_store(e + 4, std::int32_t{0});
                    fill_store(e + 8, std::int32_t{0});
                    most = std::max(most, active);
                } else if (ws < s) {
                    for (int i = 0; i < active; ++i) {
                        if (fill_load<std::uint16_t>(edge(i)) == v) {
                            std::memmove(edge(i), edge(i + 1), (active - i - 1) * kEdgeBytes);
                            --active;
                            break;
                        }
                    }
                }
            }
        }
        if (result != 0)
            break;
        // Each edge's crossing of this scanline, then the edges by crossing and spans between
        // pairs: a pixel c is filled when left <= c < right, that is from the first position at
        // or after left up to the one before the first at or after right.
        for (int i = 0; i < active; ++i)
            fill_store(edge(i) + 4, crossing(fill_load<std::uint16_t>(edge(i) + 2),
                                             fill_load<std::uint16_t>(edge(i)), s));
        for (int i = 1; i < active; ++i) {
            std::uint8_t tmp[kEdgeBytes];
            std::memcpy(tmp, edge(i), kEdgeBytes);
            const std::int32_t key = fill_load<std::int32_t>(tmp + 4);
            int j = i;
            while (j > 0 && fill_load<std::int32_t>(edge(j - 1) + 4) > key) {
                std::memcpy(edge(j), edge(j - 1), kEdgeBytes);
                --j;
            }
            std::memcpy(edge(j), tmp, kEdgeBytes);
        }
        for (int i = 0; i + 1 < active; i += 2) {
            const int first = fill_load<std::int32_t>(edge(i) + 4);
            const int last = fill_load<std::int32_t>(edge(i + 1) + 4) - 1;
            if (last < first)
                continue;
            int row, c0, c1;
            switch (orient) {
            case 1:
                row = ctx->origin_row + s, c0 = ctx->origin_col - last,
                c1 = ctx->origin_col - first;
                break;
            case 2:
                row = ctx->origin_row - s, c0 = ctx->origin_col - last,
                c1 = ctx->origin_col - first;
                break;
            case 3:
                row = ctx->origin_row - s, c0 = ctx->origin_col + first,
                c1 = ctx->origin_col + last;
                break;
            default:
                row = ctx->origin_row + s, c0 = ctx->origin_col + first,
                c1 = ctx->origin_col + last;
                break;
            }
            gfx_wrt_span(ctx, row, c0, c1);
        }
    }
    return result != 0 ? result : skip + edge_offset + most * kEdgeBytes;
}

void gfx_erase_rect(gfx_ctx *ctx, int x, int y, int w, int h) {
    if (w < 1 || h < 1)
        return;
    const int fill = ctx->fill_mode;
    std::uint16_t pen = ctx->pen_mode;
    if (fill == GFX_FILL_SOLID)
        pen = GFX_PEN_BLOCK_SOLID;
    else if (fill == GFX_FILL_PATTERN)
        pen = GFX_PEN_BLOCK_PATTERN;
    gfx_keep_fg colors(ctx, pen);
    const int xs = gfx_scl(x, ctx->scale_x), ys = gfx_scl(y, ctx->scale_y);
    const int ws = gfx_scl(w, ctx->scale_x), hs = gfx_scl(h, ctx->scale_y);
    int row, col, rows, cols;
    switch (ctx->orientation & 3) {
    case 1:
        col = -ys - hs + 1, row = xs, cols = hs, rows = ws;
        break;
    case 2:
        col = -xs - ws + 1, row = -ys - hs + 1, cols = ws, rows = hs;
        break;
    case 3:
        col = ys, row = -xs - ws + 1, cols = hs, rows = ws;
        break;
    default:
        col = xs, row = ys, cols = ws, rows = hs;
        break;
    }
    row += ctx->origin_row;
    col += ctx->origin_col;
    if (rows < 1 || cols < 1)
        return;
    if (fill == GFX_FILL_SOLID || fill == GFX_FILL_PATTERN) {
        gfx_wrt_block(ctx, row, col, rows, cols);
        return;
    }
    for (int r = row; r < row + rows; ++r)
        gfx_wrt_span(ctx, r, col, col + cols - 1);
}

void gfx_fill_surface(gfx_ctx *ctx) {
    gfx_buf *t = ctx->target;
    if (t == nullptr || t->bits == nullptr || gfx_is_transparent(ctx->fg_color0, t->bpp) ||
        t->stride % 4 != 0)
        return;
    const std::uint32_t word = gfx_rep(ctx->fg_color0, t->bpp);
    gfx_fill_words(reinterpret_cast<std::uint32_t *>(t->bits),
                   static_cast<std::size_t>(t->stride / 4) * t->height, word);
    ctx->drawn = 1;
}

void gfx_remap_rect(gfx_ctx *ctx, int x, int y, int w, int h) {
    const gfx_buf *t = ctx->target;
    const gfx_dblock b = gfx_orient_block(ctx->orientation, t->width, t->height, x, y, w, h);
    const gfx_box box = gfx_clip_box(ctx);
    const int r0 = std::max(b.row, box.r0), r1 = std::min(b.row + b.rows, box.r1);
    const int c0 = std::max(b.col, box.c0), c1 = std::min(b.col + b.cols, box.c1);
    if (r0 >= r1 || c0 >= c1)
        return;
    ctx->drawn = 1;
    const int bpp = t->bpp;
    const gfx_color none = gfx_transparent_of(bpp);
    for (int r = r0; r < r1; ++r) {
        std::uint32_t *row = gfx_row(t, r);
        for (int c = c0; c < c1; ++c) {
            const gfx_color m = gfx_map_pixel(ctx, gfx_px_get(row, c, bpp), bpp);
            if (m != none)
                gfx_px_put(row, c, bpp, m);
        }
    }
}
