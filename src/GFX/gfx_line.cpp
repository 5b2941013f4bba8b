// Lines from the current point, decomposed into horizontal or vertical runs, and arcs of circles
// (ellipses on scaled contexts) walked by the midpoint algorithms. The runs go to the pen-mode
// writers, which clip them and honour the line width, the dash pattern and the pen block.

#include "GFX/gfx_int.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Cohen-Sutherland clip of a device segment. The rectangle is the clip rectangle widened by one
// pixel on every side: a clipped end then lies just outside, so that leaving out the end pixel
// never leaves out a visible one. False when nothing of the segment can be visible.
bool preclip(const gfx_ctx *ctx, int &r0, int &c0, int &r1, int &c1) {
    const int xmin = ctx->clip_col - 1, xmax = ctx->clip_col + ctx->clip_cols;
    const int ymin = ctx->clip_row - 1, ymax = ctx->clip_row + ctx->clip_rows;
    auto code = [&](int r, int c) {
        int k = 0;
        if (c < xmin)
            k |= 1;
        else if (c > xmax)
            k |= 2;
        if (r < ymin)
            k |= 4;
        else if (r > ymax)
            k |= 8;
        return k;
    };
    for (;;) {
        const int k0 = code(r0, c0), k1 = code(r1, c1);
        if ((k0 | k1) == 0)
            return true;
        if (k0 & k1)
            return false;
        const int k = k0 ? k0 : k1;
        const std::int64_t dr = r1 - r0, dc = c1 - c0;
        std::int64_t r, c;
        if (k & 1) {
            c = xmin;
            r = r0 + dr * (xmin - c0) / dc;
        } else if (k & 2) {
            c = xmax;
            r = r0 + dr * (xmax - c0) / dc;
        } else if (k & 4) {
            r = ymin;
            c = c0 + dc * (ymin - r0) / dr;
        } else {
            r = ymax;
            c = c0 + dc * (ymax - r0) / dr;
        }
        if (k == k0) {
            r0 = static_cast<int>(r);
            c0 = static_cast<int>(c);
        } else {
            r1 = static_cast<int>(r);
            c1 = static_cast<int>(c);
        }
    }
}

} // namespace

void gfx_line_to(gfx_ctx *ctx, int x, int y, unsigned flags) {
    const gfx_dvec v = gfx_user_vec(ctx, x, y);
    int r0 = ctx->origin_row + ctx->cur_row, c0 = ctx->origin_col + ctx->cur_col;
    ctx->cur_row = v.row;
    ctx->cur_col = v.col;
    int r1 = ctx->origin_row + v.row, c1 = ctx->origin_col + v.col;
    const bool with_end = (flags & GFX_LINE_END) != 0;

    if (r0 == r1 && c0 == c1) {
        if (with_end) {
            ctx->op_rows = ctx->op_cols = 0;
            gfx_wrt_run(ctx, true, c0, r0, 1, 0);
        }
        return;
    }
    if (flags & GFX_LINE_PRECLIP) {
        auto limit = [](int &v) { v = std::clamp(v, -16384, 16383); };
        limit(r0), limit(c0), limit(r1), limit(c1);
        if (!preclip(ctx, r0, c0, r1, c1))
            return;
    }
    ctx->op_row = r0, ctx->op_col = c0, ctx->op_row2 = r1, ctx->op_col2 = c1;

    const int drow = r1 - r0, dcol = c1 - c0;
    const int sr = drow < 0 ? -1 : 1, sc = dcol < 0 ? -1 : 1;
    const int adr = std::abs(drow), adc = std::abs(dcol);
    // The minor step by which the parallel runs of a thick line move, so that diagonal thick lines
    // stay closed.
    if (adc <= adr) {
        ctx->op_cols = 1;
        ctx->op_rows = 2 * adc >= adr ? (sr == sc ? -1 : 1) : 0;
    } else {
        ctx->op_rows = 1;
        ctx->op_cols = 2 * adr >= adc ? (sr == sc ? -1 : 1) : 0;
    }

    // One run per step of the minor coordinate: vertical runs for steep lines, horizontal ones
    // for shallow lines. The bias makes P->Q and Q->P take the same pixels.
    const bool steep = adc <= adr;
    const int major = steep ? adr : adc, minor = steep ? adc : adr;
    const int smaj = steep ? sr : sc, smin = steep ? sc : sr;
    const int shift = steep ? ctx->op_rows : ctx->op_cols;
    int e = 2 * minor - major - ((steep ? dcol : drow) < 0 ? 1 : 0);
    int start = steep ? r0 : c0, line = steep ? c0 : r0, len = 0;
    for (int i = 0; i < major; ++i) {
        len += smaj;
        if (e >= 0) {
            gfx_wrt_run(ctx, steep, line, start, len, shift);
            start += len;
            line += smin;
            len = 0;
            e -= 2 * major;
        }
        e += 2 * minor;
    }
    gfx_wrt_run(ctx, steep, line, start, len + (with_end ? smaj : 0), shift);
}

// ---------------------------------------------------------------------------------------------
// Arcs
//
// The circle is walked in its first octant (the ellipse in its first quadrant) and every walked
// point is reflected into each sector (8 octants, or 4 quadrants) that is to be drawn. A sector
// draws the points it owns, so that each pixel of the outline is drawn once: for octants the even
// ones own the axis points and the odd ones the diagonal points; for quadrants 0 and 2 own the
// horizontal axis and 1 and 3 the vertical one, matching gfx_octant_of and quadrant_of.
// Within the sectors holding the start or the end, a point is drawn when its direction lies
// counter-clockwise from the start direction (or clockwise from the end direction).

int gfx_octant_of(int a, int b) {
    if (a < 0 && b < 0)
        return a <= b ? 3 : 2;
    if (a < 0)
        return a >= -b ? 5 : 4;
    if (a == 0)
        return b >= 0 ? 6 : 2;
    if (b <= 0)
        return a <= -b ? 1 : 0;
    return b <= a ? 7 : 6;
}

namespace {

enum SectorMode { kSkip, kWhole, kFromStart, kToEnd, kBetween, kExcept };

int quadrant_of(int a, int b) {
    if (a > 0 && b <= 0)
        return 0;
    if (a <= 0 && b < 0)
        return 1;
    if (a < 0 && b >= 0)
        return 2;
    return 3;
}

struct ArcWalk {
    gfx_ctx *ctx;
    bool ellipse;
    int sectors;                 // 8 octants or 4 quadrants
    int cr, cc;                  // centre, device
    std::int64_t sa, sb, ea, eb; // start and end directions (columns, rows)
    int mode[8];
    std::uint8_t phase[8];
    const gfx_color *quadrant_colours; // device quadrants UR, UL, LL, LR, or none
};

// Display counter-clockwise cross product of (a1, b1) and (a2, b2), rows pointing down.
std::int64_t ccw(std::int64_t a1, std::int64_t b1, std::int64_t a2, std::int64_t b2) {
    return b1 * a2 - a1 * b2;
}

bool included(const ArcWalk &w, int k, int a, int b) {
    const bool after_start = ccw(w.sa, w.sb, a, b) >= 0;
    const bool before_end = ccw(a, b, w.ea, w.eb) >= 0;
    switch (w.mode[k]) {
    case kWhole:
        return true;
    case kFromStart:
        return after_start;
    case kToEnd:
        return before_end;
    case kBetween:
        return after_start && before_end;
    case kExcept:
        return after_start || before_end;
    default:
        return false;
    }
}

// The point (x, y) of the first octant or quadrant reflected into sector k, as a device vector
// (columns a, rows b), and whether the sector owns it.
bool reflect(const ArcWalk &w, int k, int x, int y, int &a, int &b) {
    if (w.ellipse) {
        static const int sa[4] = {1, -1, -1, 1}, sb[4] = {-1, -1, 1, 1};
        a = sa[k] * x;
        b = sb[k] * y;
        return (k == 0 || k == 2) ? x != 0 : y != 0;
    }
    switch (k) {
    case 0:
        a = y, b = -x;
        break;
    case 1:
        a = x, b = -y;
        break;
    case 2:
        a = -x, b = -y;
        break;
    case 3:
        a = -y, b = -x;
        break;
    case 4:
        a = -y, b = x;
        break;
    case 5:
        a = -x, b = y;
        break;
    case 6:
        a = x, b = y;
        break;
    default:
        a = y, b = x;
        break;
    }
    return (k & 1) ? (x >= 1 && x <= y) : x < y;
}

void draw_piece(ArcWalk &w, int k, bool vertical, int a0, int b0, int a1, int b1) {
    gfx_ctx *ctx = w.ctx;
    const int first = vertical ? b0 : a0, last = vertical ? b1 : a1;
    const int len = last - first + (last >= first ? 1 : -1);
    ctx->dash_phase = w.phase[k];
    if (w.quadrant_colours != nullptr)
        ctx->fg_color1 = w.quadrant_colours[w.ellipse ? k : k / 2];
    if (vertical)
        gfx_wrt_run(ctx, true, w.cc + a0, w.cr + first, len, 0);
    else
        gfx_wrt_run(ctx, false, w.cr + b0, w.cc + first, len, 0);
    w.phase[k] = ctx->dash_phase;
}

// One group of walked points: (x = from..to, y = fixed) when by_y, else (x = fixed, y = from
// down to to). Consecutive points of a group are neighbours along one axis.
void draw_group(ArcWalk &w, bool by_y, int fixed, int from, int to) {
    const int step = by_y ? 1 : -1;
    const int count = by_y ? to - from + 1 : from - to + 1;
    for (int k = 0; k < w.sectors; ++k) {
        if (w.mode[k] == kSkip)
            continue;
        const bool vertical = w.ellipse ? !by_y : (k == 0 || k == 3 || k == 4 || k == 7);
        bool open = false;
        int pa0 = 0, pb0 = 0, pa1 = 0, pb1 = 0;
        for (int i = 0; i < count; ++i) {
            const int v = from + i * step;
            const int x = by_y ? v : fixed, y = by_y ? fixed : v;
            int a, b;
            const bool take = reflect(w, k, x, y, a, b) && included(w, k, a, b);
            if (take) {
                if (!open)
                    pa0 = a, pb0 = b, open = true;
                pa1 = a, pb1 = b;
            } else if (open) {
                draw_piece(w, k, vertical, pa0, pb0, pa1, pb1);
                open = false;
            }
        }
        if (open)
            draw_piece(w, k, vertical, pa0, pb0, pa1, pb1);
    }
}

void walk_circle(ArcWalk &w, int r) {
    int x = 0, y = r, d = 1 - r, xs = 0;
    while (x < y) {
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            draw_group(w, true, y, xs, x);
            --y;
            xs = x + 1;
        }
        ++x;
    }
    if (x == y)
        draw_group(w, true, y, xs, x);
    else if (xs <= x - 1)
        draw_group(w, true, y, xs, x - 1);
}

void walk_ellipse(ArcWalk &w, std::int64_t A, std::int64_t B) {
    const std::int64_t a2 = A * A, b2 = B * B;
    std::int64_t x = 0, y = B, xs = 0;
    std::int64_t d1 = 4 * b2 - 4 * a2 * B + a2;
    while (b2 * x < a2 * y) {
        if (d1 < 0) {
            d1 += 4 * b2 * (2 * x + 3);
        } else {
            d1 += 4 * b2 * (2 * x + 3) + 4 * a2 * (2 - 2 * y);
            draw_group(w, true, static_cast<int>(y), static_cast<int>(xs), static_cast<int>(x));
            --y;
            xs = x + 1;
        }
        ++x;
    }
    if (xs <= x - 1)
        draw_group(w, true, static_cast<int>(y), static_cast<int>(xs), static_cast<int>(x - 1));
    std::int64_t d2 = b2 * (2 * x + 1) * (2 * x + 1) + 4 * a2 * (y - 1) * (y - 1) - 4 * a2 * b2;
    std::int64_t ys = y;
    while (y >= 0) {
        if (d2 > 0) {
            d2 += 4 * a2 * (3 - 2 * y);
        } else {
            d2 += 4 * b2 * (2 * x + 2) + 4 * a2 * (3 - 2 * y);
            draw_group(w, false, static_cast<int>(x), static_cast<int>(ys), static_cast<int>(y));
            ++x;
            ys = y - 1;
        }
        --y;
    }
    if (ys >= 0)
        draw_group(w, false, static_cast<int>(x), static_cast<int>(ys), 0);
}

// Sector boxes (device offsets from the centre) for the visibility test.
struct Span2 {
    int a0, a1, b0, b1;
};
Span2 sector_box(bool ellipse, int k, int A, int B) {
    if (ellipse) {
        static const Span2 q[4] = {{0, 1, -1, 0}, {-1, 0, -1, 0}, {-1, 0, 0, 1}, {0, 1, 0, 1}};
        return {q[k].a0 * A, q[k].a1 * A, q[k].b0 * B, q[k].b1 * B};
    }
    const int r = A, d = static_cast<int>((static_cast<std::int64_t>(A) * 0xB505) >> 16);
    switch (k) {
    case 0:
        return {d - 1, r, -d - 1, 0};
    case 1:
        return {0, d + 1, -r, -d + 1};
    case 2:
        return {-d - 1, 0, -r, -d + 1};
    case 3:
        return {-r, -d + 1, -d - 1, 0};
    case 4:
        return {-r, -d + 1, 0, d + 1};
    case 5:
        return {-d - 1, 0, d - 1, r};
    case 6:
        return {0, d + 1, d - 1, r};
    default:
        return {d - 1, r, 0, d + 1};
    }
}

// Walks the sectors of an arc or a whole outline that are to be drawn, leaving out those whose
// box misses the clip rectangle; each sector keeps its own dash phase from the context's.
void walk_sectors(ArcWalk &w, int A, int B) {
    gfx_ctx *ctx = w.ctx;
    const int cr = w.cr, cc = w.cc;
    // Sectors whose box misses the clip rectangle are left out.
    bool any = false;
    for (int k = 0; k < w.sectors; ++k) {
        if (w.mode[k] == kSkip)
            continue;
        const Span2 s = sector_box(w.ellipse, k, A, B);
        const bool hit = cc + s.a1 >= ctx->clip_col && cc + s.a0 < ctx->clip_col + ctx->clip_cols &&
                         cr + s.b1 >= ctx->clip_row && cr + s.b0 < ctx->clip_row + ctx->clip_rows;
        if (!hit)
            w.mode[k] = kSkip;
        any = any || hit;
    }
    if (!any)
        return;

    const std::uint8_t phase = ctx->dash_phase;
    std::fill(w.phase, w.phase + 8, phase);
    if (w.ellipse)
        walk_ellipse(w, A, B);
    else
        walk_circle(w, A);
    ctx->dash_phase = phase;
}

} // namespace

void gfx_arc_to(gfx_ctx *ctx, int cx, int cy, int r, unsigned flags, int x, int y) {
    const gfx_dvec c = gfx_user_vec(ctx, cx, cy);
    const gfx_dvec e = gfx_user_vec(ctx, x, y);
    const int cr = ctx->origin_row + c.row, cc = ctx->origin_col + c.col;
    const int sr = ctx->origin_row + ctx->cur_row, sc = ctx->origin_col + ctx->cur_col;
    const int er = ctx->origin_row + e.row, ec = ctx->origin_col + e.col;
    ctx->cur_row = e.row;
    ctx->cur_col = e.col;
    const bool full = sr == er && sc == ec;
    if (full && !(flags & GFX_ARC_FULL)) {
        ctx->op_row = er;
        ctx->op_col = ec;
        gfx_plot(ctx);
        return;
    }

    ArcWalk w{};
    w.ctx = ctx;
    w.cr = cr;
    w.cc = cc;
    w.ellipse = ctx->scale_x != 4096 || ctx->scale_y != 4096;
    w.sectors = w.ellipse ? 4 : 8;
    int A = r, B = r; // column and row radius
    if (w.ellipse) {
        const int rx = gfx_scl(r, ctx->scale_x), ry = gfx_scl(r, ctx->scale_y);
        const bool turned = (ctx->orientation & 1) != 0;
        // Large radii are limited so that the decision terms stay within 64 bits.
        A = std::min(turned ? ry : rx, 16383);
        B = std::min(turned ? rx : ry, 16383);
    }
    if (A <= 0 || B <= 0)
        return;

    std::int64_t sa = sc - cc, sb = sr - cr, ea = ec - cc, eb = er - cr;
    if (flags & GFX_ARC_CLOCKWISE) {
        std::swap(sa, ea);
        std::swap(sb, eb);
    }
    w.sa = sa, w.sb = sb, w.ea = ea, w.eb = eb;
    auto sector = [&](std::int64_t a, std::int64_t b) {
        return w.ellipse ? quadrant_of(static_cast<int>(a), static_cast<int>(b))
                         : gfx_octant_of(static_cast<int>(a), static_cast<int>(b));
    };
    if (full) {
        std::fill(w.mode, w.mode + 8, kWhole);
    } else {
        const int ks = sector(sa, sb), ke = sector(ea, eb);
        std::fill(w.mode, w.mode + 8, kSkip);
        if (ks != ke) {
            w.mode[ks] = kFromStart;
            w.mode[ke] = kToEnd;
            for (int k = (ks + 1) % w.sectors; k != ke; k = (k + 1) % w.sectors)
                w.mode[k] = kWhole;
        } else if (ccw(sa, sb, ea, eb) >= 0) {
            w.mode[ks] = kBetween;
        } else {
            // The arc runs all the way round: the other sectors whole, this one but the gap.
            std::fill(w.mode, w.mode + w.sectors, kWhole);
            w.mode[ks] = kExcept;
        }
    }

    walk_sectors(w, A, B);
}

void gfx_circle_outline(gfx_ctx *ctx, int cr, int cc, int A, int B, bool ellipse,
                        const gfx_color *quadrant_colours) {
    if (A <= 0 || B <= 0)
        return;
    ArcWalk w{};
    w.ctx = ctx;
    w.cr = cr;
    w.cc = cc;
    w.ellipse = ellipse;
    w.sectors = ellipse ? 4 : 8;
    w.quadrant_colours = quadrant_colours;
    std::fill(w.mode, w.mode + 8, kWhole);
    walk_sectors(w, A, B);
}
