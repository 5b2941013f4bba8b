// Feature drawing that needs no page: styles on a drawing context, styled polylines and circles,
// symbols on their hot spots, and the clipping of projected shapes to the page.

#include "BMP/bmp.h"
#include "MPM/mpm_draw.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Compared with the first dash word: with no bit clear, that word has no gap, which lets a block
// pen give way to the solid pen in mpm_line_style_apply.
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;

// Exchanging the pair lets one colour id serve both passes of a line: the casing takes c1 as
// foreground, the line on top takes c0.
void set_pair(gfx_ctx *ctx, unsigned id, unsigned mode, bool exchanged) {
    const mpm_color_pair &p = mpm_color(id, mode);
    if (exchanged)
        gfx_set_fg_color(ctx, p.c1, p.c0);
    else
        gfx_set_fg_color(ctx, p.c0, p.c1);
}

} // namespace

void mpm_draw_bmp(gfx_ctx *ctx, const gfx_buf *bitmap, const std::uint16_t *cmap, gfx_point pt,
                  bool centred) {
    if (bitmap == nullptr || bitmap->bits == nullptr)
        return;
    gfx_point size;
    gfx_orient_size(ctx->orientation, bitmap->height, bitmap->width, &size);
    // Scales are fixed point with 12 fraction bits, so 4096 is 1.0, and adding 0x800 rounds to the
    // nearest pixel. Example: x 11 at scale 6144 gives 67584, which is 16.5 pixels, and lands on
    // 17.
    int x = (pt.x * ctx->scale_x + 0x800) >> 12, y = (pt.y * ctx->scale_y + 0x800) >> 12;
    if (centred) {
        x -= size.x / 2;
        y -= size.y / 2;
    }
    // The context's own map is put back after the blit, so drawing a bitmap does not change the
    // colours of what the caller draws next.
    const std::uint16_t *keep = gfx_get_color_map(ctx);
    gfx_set_color_map(ctx, cmap);
    gfx_bitblt(ctx, bitmap, 0, 0, x, y, size.x, size.y);
    gfx_set_color_map(ctx, keep);
}

void mpm_draw_symbol(gfx_ctx *ctx, const mpm_point_style *style, gfx_point pt) {
    const gfx_buf *b = bmp_get_by_set(style->bitmap);
    // A null cmap selects the map stored inside the style itself, so the style must stay alive
    // until the blit is done.
    const std::uint16_t *cmap = style->cmap != nullptr ? style->cmap : style->inline_map;
    if (bmp_has_attr(style->bitmap)) {
        const bmp_attr *a = bmp_get(style->bitmap);
        // The hot spot as the user sees the bitmap.
        gfx_point hot;
        // The stored hot spot refers to the unrotated bitmap, so it is turned along with the bits.
        // Example: width 20, height 10, hot spot (3, 2) becomes (7, 3) for orientation 1, (16, 7)
        // for 2 and (2, 16) for 3.
        switch (ctx->orientation & 3) {
        case 1:
            hot = {static_cast<std::int16_t>(b->height - 1 - a->hot_y),
                   static_cast<std::int16_t>(a->hot_x)};
            break;
        case 2:
            hot = {static_cast<std::int16_t>(b->width - 1 - a->hot_x),
                   static_cast<std::int16_t>(b->height - 1 - a->hot_y)};
            break;
        case 3:
            hot = {static_cast<std::int16_t>(a->hot_y),
                   static_cast<std::int16_t>(b->width - 1 - a->hot_x)};
            break;
        default:
            hot = {static_cast<std::int16_t>(a->hot_x), static_cast<std::int16_t>(a->hot_y)};
            break;
        }
        // The hot spot is in bitmap pixels but the point is still unscaled, so the offset is
        // divided by the scale that mpm_draw_bmp multiplies by later. Half the divisor is added to
        // round. Example: hot.x 7 at scale 8192 moves the point by (28672 + 4096) / 8192 = 4
        // units, or 8 pixels.
        const int sx = ctx->scale_x ? ctx->scale_x : 4096, sy = ctx->scale_y ? ctx->scale_y : 4096;
        pt.x = static_cast<std::int16_t>(pt.x - (hot.x * 4096 + sx / 2) / sx);
        pt.y = static_cast<std::int16_t>(pt.y - (hot.y * 4096 + sy / 2) / sy);
    }
    mpm_draw_bmp(ctx, b, cmap, pt, false);
}

void mpm_bmp_color_map(std::uint16_t bitmap, const std::uint16_t *palette_map, std::uint16_t *out,
                       unsigned capacity) {
    const std::uint16_t *own = bmp_get_info(bitmap);
    // The shorter of the map and the buffer decides; entries of `out` past that are left as they
    // were, and the caller is not told the count.
    const unsigned n = std::min(bmp_color_map_size(bitmap), capacity);
    for (unsigned i = 0; i < n; ++i) {
        const std::uint16_t v = own[i];
        // A null palette map turns this into a plain copy of the bitmap's own map.
        out[i] = v < GFX_PALETTE_SIZE && palette_map != nullptr ? palette_map[v] : v;
    }
}

// Pen size, dash and fill settings are not touched here; they stay as the last style left them.
void mpm_ctx_style_reset(gfx_ctx *ctx, unsigned mode) {
    gfx_set_origin(ctx, 0, 0);
    gfx_set_color_map(ctx, mpm_mode_cmaps[mode & 1]);
    ctx->line_width = 1;
    ctx->pen_mode = GFX_PEN_SOLID;
}

bool mpm_area_style_apply(gfx_ctx *ctx, unsigned mode, const mpm_area_style *style) {
    const mpm_color_pair &p = mpm_color(style->color, mode);
    gfx_set_fg_color(ctx, p.c0, p.c1);
    gfx_set_bg_color(ctx, p.c0, p.c1);
    ctx->pen_mode = GFX_PEN_SOLID;
    ctx->fill_mode = static_cast<std::uint16_t>(style->fill_mode);
    ctx->line_width = 1;
    ctx->fill_pattern = nullptr;
    // A negative pattern means none. Otherwise the context points straight at the bitmap's bits,
    // so these must outlive the fill.
    if (style->pattern >= 0) {
        const gfx_buf *b = bmp_get_by_set(static_cast<unsigned>(style->pattern));
        // Only this format can be read as 32 words, one per row; with any other bitmap the pattern
        // stays null.
        if (b->width == 32 && b->height == 32 && b->bpp == 1)
            ctx->fill_pattern = reinterpret_cast<const std::uint32_t *>(b->bits);
    }
    return style->outline != 0;
}

int mpm_line_style_apply(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style, bool no_casing,
                         const mpm_line_style *highlight, std::uint32_t *flags) {
    // A highlight is tested before the casing, so a highlighted line is drawn in one pass and the
    // normal style is not read.
    if (highlight != nullptr) {
        set_pair(ctx, highlight->color, mode, false);
        ctx->pen_mode = static_cast<std::uint16_t>(highlight->pen_mode);
        ctx->line_width = static_cast<std::uint16_t>(highlight->line_width);
        gfx_set_pen(ctx, highlight->pen_width, highlight->pen_width);
        ctx->dash_pattern = highlight->dash;
        ctx->dash_phase = 0;
        gfx_set_color_map(ctx, mpm_mode_cmaps[mode & 1]);
        *flags = highlight->casing_flags;
        return 0;
    }
    // The casing is a solid block pen in the exchanged colours. The dash is not set here, since
    // the line pass that must follow sets its own.
    if (style->casing_width >= 1 && !no_casing) {
        set_pair(ctx, style->color, mode, true);
        ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
        ctx->line_width = 1;
        gfx_set_pen(ctx, style->casing_width, style->casing_width);
        *flags = style->casing_flags;
        return 1;
    }
    set_pair(ctx, style->color, mode, false);
    ctx->pen_mode = static_cast<std::uint16_t>(style->pen_mode);
    ctx->line_width = static_cast<std::uint16_t>(style->line_width);
    ctx->dash_pattern = style->dash;
    ctx->dash_phase = 0;
    gfx_set_color_map(ctx, mpm_mode_cmaps[mode & 1]);
    if (style->pen_width >= 2) {
        gfx_set_pen(ctx, style->pen_width, style->pen_width);
    } else if (ctx->pen_mode == GFX_PEN_BLOCK_SOLID && style->dash != nullptr &&
               style->dash[0] == kAllOnes) {
        ctx->pen_mode = GFX_PEN_SOLID;
    }
    *flags = style->pen_flags;
    return 0;
}

void mpm_draw_styled_polyline(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style,
                              bool no_casing, const mpm_line_style *highlight, int n,
                              const gfx_point *points) {
    std::uint32_t flags = 0;
    // The casing has to go first, because the line is painted over its middle. An answer of 1 also
    // implies there is no highlight, so the second call can pass null for it.
    if (mpm_line_style_apply(ctx, mode, style, no_casing, highlight, &flags) == 1) {
        gfx_polyline(ctx, n, points, flags);
        mpm_line_style_apply(ctx, mode, style, true, nullptr, &flags);
    }
    gfx_polyline(ctx, n, points, flags);
}

void mpm_draw_styled_circle(gfx_ctx *ctx, unsigned mode, const mpm_line_style *style, int x, int y,
                            int r) {
    std::uint32_t flags = 0;
    // The flags variable is needed only because the style call writes through it; both circle
    // calls pass 0.
    if (mpm_line_style_apply(ctx, mode, style, false, nullptr, &flags) == 1) {
        gfx_circle(ctx, x, y, r, 0);
        mpm_line_style_apply(ctx, mode, style, true, nullptr, &flags);
    }
    gfx_circle(ctx, x, y, r, 0);
}

// ---------------------------------------------------------------------------------------------
// Clipping

namespace {

// The walk order: a closed shape from its first vertex, then from the last down to the first; an
// open line from the last vertex down to the first.
template <class F> void walk(const mpm_xy *in, unsigned n, bool closed, F &&f) {
    if (n == 0)
        return;
    if (closed) {
        // Repeating the first vertex yields n + 1 calls: three vertices are visited as 0, 2, 1, 0.
        f(in[0]);
        for (unsigned i = n; i-- > 0;)
            f(in[i]);
    } else {
        for (unsigned i = n; i-- > 0;)
            f(in[i]);
    }
}

// Collects points for the caller's buffer and drops a point equal to the one before it. The repeat
// test comes before the capacity test, so a repeat at a full buffer is not an overflow. After an
// overflow nothing more is stored, and both callers answer 0.
struct Out {
    gfx_point *p;
    unsigned cap, n = 0;
    bool overflow = false;
    void emit(std::int64_t x, std::int64_t y) {
        const gfx_point q{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        if (n > 0 && p[n - 1].x == q.x && p[n - 1].y == q.y)
            return;
        if (n >= cap) {
            overflow = true;
            return;
        }
        p[n++] = q;
    }
};

// One clipping stage: keeps the half-plane `inside` of a border line, replacing what lies beyond
// by the crossing points (so that outside runs follow the border).
struct Stage {
    int edge;       // 0 left, 1 right, 2 top, 3 bottom
    std::int64_t v; // the border coordinate
    // The border itself counts as inside, so a vertex lying exactly on it is kept as it is.
    bool inside(const mpm_xy &p) const {
        switch (edge) {
        case 0:
            return p.x >= v;
        case 1:
            return p.x <= v;
        case 2:
            return p.y >= v;
        default:
            return p.y <= v;
        }
    }
    // Call only with a and b on different sides of the border: that keeps the divisor from being
    // zero. The products need 64 bits. Example: from (-300, 0) to (100, 200) with v = -100, y is
    // 200 * 200 / 400 = 100, giving (-100, 100).
    mpm_xy cross(const mpm_xy &a, const mpm_xy &b) const {
        const std::int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
        if (edge < 2) {
            const std::int64_t y = ay + (by - ay) * (v - ax) / (bx - ax);
            return {static_cast<std::int32_t>(v), static_cast<std::int32_t>(y)};
        }
        const std::int64_t x = ax + (bx - ax) * (v - ay) / (by - ay);
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(v)};
    }
};

} // namespace

unsigned mpm_poly_clip(const mpm_xy *in, unsigned n, int w, int h, bool closed, gfx_point *out,
                       unsigned capacity) {
    if (n == 0)
        return 0;
    const int m = closed ? MPM_MARGIN_CLOSED : MPM_MARGIN_OPEN;
    // For a page 480 wide, a closed shape is cut at x = -100 and 579, an open line at -10 and 489.
    const Stage stages[4] = {{0, -m}, {1, w - 1 + m}, {2, -m}, {3, h - 1 + m}};
    // Each stage clips the previous stage's points (Sutherland-Hodgman); a closed shape's closing
    // edge is clipped like the others, an open line keeps its ends where they lie inside.
    // Kept between calls: a render clips many shapes.
    thread_local std::vector<mpm_xy> cur, next;
    cur.clear();
    walk(in, n, closed, [&](const mpm_xy &p) { cur.push_back(p); });
    if (closed)
        cur.pop_back(); // the walk's closing vertex: the stages close the shape themselves
    for (const Stage &s : stages) {
        next.clear();
        const std::size_t count = cur.size();
        for (std::size_t i = 0; i < count; ++i) {
            const mpm_xy &q = cur[i];
            // The first point of an open line has no edge leading to it, so it is only kept or
            // dropped.
            if (i == 0 && !closed) {
                if (s.inside(q))
                    next.push_back(q);
                continue;
            }
            // For the first point of a closed shape the predecessor is the last one, which is how
            // the closing edge gets clipped. Both references stay valid because points are only
            // added to `next`.
            const mpm_xy &p = cur[i == 0 ? count - 1 : i - 1];
            const bool pin = s.inside(p), qin = s.inside(q);
            // The crossing goes in before q, which keeps the walk order both when entering and
            // when leaving. Two successive crossings of a border are thereby joined along it.
            if (pin != qin)
                next.push_back(s.cross(p, q));
            if (qin)
                next.push_back(q);
        }
        cur.swap(next);
        if (cur.empty())
            return 0;
    }
    Out o{out, capacity};
    for (const mpm_xy &p : cur)
        o.emit(p.x, p.y);
    // The buffer may already hold points when the answer is 0, so callers must go by the count.
    if (o.overflow || o.n < 2)
        return 0;
    return o.n;
}

unsigned mpm_poly_crossings(const mpm_xy *in, unsigned n, int w, int h, bool closed, gfx_point *out,
                            unsigned capacity) {
    Out o{out, capacity};
    bool first = true;
    mpm_xy prev{};
    // These are the page's own edge pixels, with no margin added.
    const std::int64_t x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    walk(in, n, closed, [&](const mpm_xy &q) {
        if (first) {
            first = false;
            prev = q;
            return;
        }
        const mpm_xy p = prev;
        // Moved on before any early return, so a segment that misses the page still hands its end
        // to the next one.
        prev = q;
        // Liang-Barsky: the parameters where the segment enters and leaves the page.
        const std::int64_t dx = static_cast<std::int64_t>(q.x) - p.x,
                           dy = static_cast<std::int64_t>(q.y) - p.y;
        double t0 = 0, t1 = 1;
        const double pk[4] = {static_cast<double>(-dx), static_cast<double>(dx),
                              static_cast<double>(-dy), static_cast<double>(dy)};
        const double qk[4] = {static_cast<double>(p.x - x0), static_cast<double>(x1 - p.x),
                              static_cast<double>(p.y - y0), static_cast<double>(y1 - p.y)};
        for (int k = 0; k < 4; ++k) {
            // The segment runs parallel to this border: it either lies beyond it and cannot meet
            // the page, or the border puts no limit on it.
            if (pk[k] == 0) {
                if (qk[k] < 0)
                    return;
                continue;
            }
            const double t = qk[k] / pk[k];
            // A negative pk means the segment is heading inward across this border, so it can only
            // raise the entry parameter; otherwise it can only lower the exit.
            if (pk[k] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
        if (t0 > t1)
            return;
        const auto inside = [&](const mpm_xy &a) {
            return a.x >= x0 && a.x <= x1 && a.y >= y0 && a.y <= y1;
        };
        // Only an end off the page has a crossing, so a segment passing right through gives entry,
        // then exit. Example: on a 480 x 320 page, (-100, 50) to (100, 150) has t0 = 0.5 and
        // yields just (0, 100). The half takes the sign of the difference because the cast
        // truncates toward zero.
        if (!inside(p))
            o.emit(p.x + static_cast<std::int64_t>(t0 * dx + (dx >= 0 ? 0.5 : -0.5)),
                   p.y + static_cast<std::int64_t>(t0 * dy + (dy >= 0 ? 0.5 : -0.5)));
        if (!inside(q))
            o.emit(p.x + static_cast<std::int64_t>(t1 * dx + (dx >= 0 ? 0.5 : -0.5)),
                   p.y + static_cast<std::int64_t>(t1 * dy + (dy >= 0 ? 0.5 : -0.5)));
    });
    // Unlike mpm_poly_clip, a single point is a valid answer here.
    return o.overflow ? 0 : o.n;
}
