// Lines, shapes and fills.
//
// Every shape is reduced to spans of rows, painted through the target's clip. A line leaves out
// its end pixel; a shape's outline is the set of its pixels that touch the outside, so that a
// 1-pixel pen never doubles a pixel and a fill never leaks past the outline.

#include "raster.h"

#include "ce/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gwe::detail {

// Turns GDI drawing calls into painted spans on a device context's bitmap. A painting call gets a
// DcView from dc_view, adds the target's origin to its device coordinates, makes an Ink from the
// pen, brush or colour, and holds a Drawing while it paints. Lines, rectangles and shapes all end
// in span, which cuts each row against the clip, writes the pixels and widens the touched
// rectangle. That rectangle builds up in the target during the call, and the Drawing hands the
// target to target_done once the lock is released.
Ink color_ink(const Target &t, COLORREF c, int rop2) {
    Ink ink;
    ink.rop2 = rop2;
    ink.value = from_rgb(t.bitmap->format, rgb_of(c));
    return ink;
}

// An empty result means there is nothing to paint, and callers count that as success. A pattern
// brush without a bitmap is painted in its plain colour instead.
std::optional<Ink> brush_ink(const Target &t, const BrushObj &b, int rop2) {
    if (b.style == BS_NULL)
        return std::nullopt;
    if (b.style != BS_PATTERN || !b.pattern)
        return color_ink(t, b.color, rop2);
    Ink ink;
    ink.rop2 = rop2;
    BitmapObj &p = *b.pattern;
    ink.pw = p.width;
    ink.ph = p.height;
    // Anchoring the tiles to the target's origin, not to the shape, makes neighbouring shapes
    // share one continuous pattern. With an 8-pixel tile and org.x = 3, surface column 1 reads
    // pattern column ((1 - 3) % 8 + 8) % 8 = 6.
    ink.org = t.origin;
    ink.pattern.reserve(static_cast<std::size_t>(p.width) * p.height);
    // Pattern rows tend to repeat a value, so the last conversion is kept and reused. The flag is
    // needed because the first pixel may itself be 0, which would otherwise match the initial
    // last_in.
    std::uint32_t last_in = 0, last_out = 0;
    bool have = false;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t *row = p.row(y);
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t v = get_pixel(row, x, p.format.bpp);
            if (!have || v != last_in) {
                last_in = v;
                last_out = from_rgb(t.bitmap->format, to_rgb(p.format, v));
                have = true;
            }
            ink.pattern.push_back(last_out);
        }
    }
    return ink;
}

// Works on whole pixel values, one bit position at a time, so it mixes stored values and not
// colour channels. R2_XORPEN is 7, so k = 6 picks the second and third terms: (~p & d) | (p & ~d).
// R2_NOT is 6, so k = 5 leaves ~d whatever the pen is.
std::uint32_t mix2(int rop2, std::uint32_t p, std::uint32_t d, std::uint32_t mask) {
    // The ROP2 code minus one is a truth table over (pen bit, target bit).
    const unsigned k = static_cast<unsigned>(rop2 - 1);
    std::uint32_t r = 0;
    if (k & 1)
        r |= ~p & ~d;
    if (k & 2)
        r |= ~p & d;
    if (k & 4)
        r |= p & ~d;
    if (k & 8)
        r |= p & d;
    // The complements above also set bits beyond the pixel's depth. The mask removes them:
    // inverting 0x00FF gives 0xFFFFFF00, which a mask of 0xFFFF cuts to 0xFF00.
    return r & mask;
}

namespace {

// Grows the rectangle that target_done will find; it takes surface coordinates with right and
// bottom exclusive.
void touch(Target &t, int x0, int y0, int x1, int y1) {
    t.touched = rect_union(t.touched, RECT{x0, y0, x1, y1});
}

// Paints [x0, x1) of row y with no clipping.
void raw_span(Target &t, int y, int x0, int x1, const Ink &ink) {
    BitmapObj &b = *t.bitmap;
    std::uint8_t *row = b.row(y);
    const int bpp = b.format.bpp;
    // A solid copy doesn't depend on what is already there, so it skips the read and the mix. A
    // pattern can't take this path, since its value changes from pixel to pixel.
    if (ink.rop2 == R2_COPYPEN && ink.pattern.empty()) {
        if (bpp == 16) {
            const auto v = static_cast<std::uint16_t>(ink.value);
            for (int x = x0; x < x1; ++x)
                std::memcpy(row + x * 2, &v, 2);
            return;
        }
        if (bpp == 8) {
            std::memset(row + x0, static_cast<int>(ink.value & 0xFF),
                        static_cast<std::size_t>(x1 - x0));
            return;
        }
        for (int x = x0; x < x1; ++x)
            put_pixel(row, x, bpp, ink.value);
        return;
    }
    // This mode keeps the target as it is, so the loop below would only write back what it read.
    if (ink.rop2 == R2_NOP)
        return;
    const std::uint32_t mask = b.format.value_mask();
    for (int x = x0; x < x1; ++x)
        put_pixel(row, x, bpp, mix2(ink.rop2, ink.at(x, y), get_pixel(row, x, bpp), mask));
}

} // namespace

void span(Target &t, int y, int x0, int x1, const Ink &ink) {
    if (x1 <= x0)
        return;
    // The clip may split the row into several pieces. Only the pieces that are painted are
    // recorded as touched, so a span that is clipped away adds nothing.
    t.clip.for_span(y, x0, x1, [&](int a, int b) {
        raw_span(t, y, a, b, ink);
        touch(t, a, y, b, y + 1);
    });
}

void fill(Target &t, const RECT &r, const Ink &ink) {
    // Cutting to the clip's bounding box first keeps the row loop short for a huge rectangle. The
    // exact clip is still applied by span, as the box can be larger than the region.
    const RECT c = rect_intersect(r, t.clip.bounds());
    for (int y = c.top; y < c.bottom; ++y)
        span(t, y, c.left, c.right, ink);
}

void line(Target &t, POINT a, POINT b, const Ink &ink, int width, bool dashed) {
    int x = a.x, y = a.y;
    // Bresenham's method with one error term for all eight directions: dx is kept positive and dy
    // negative, while sx and sy hold the signs. From (0,0) to (3,1), dx = 3, dy = -1 and err
    // starts at 2; the painted pixels are (0,0), (1,0) and (2,1).
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    // A wide pen stamps a square at each step. For even widths the extra pixel goes right and
    // down: width 4 gives half = 1, covering y - 1 to y + 2.
    const int half = (width - 1) / 2;
    // The test comes before painting, which is what leaves the end pixel out. A line whose ends
    // coincide therefore paints nothing.
    for (int step = 0; !(x == b.x && y == b.y); ++step) {
        // Dashes are counted in steps, not in distance: six steps on, two off. The count starts
        // again with each call, so each segment of a polyline begins with a dash.
        if (!dashed || step % 8 < 6) {
            if (width <= 1)
                span(t, y, x, x + 1, ink);
            else
                for (int yy = y - half; yy < y - half + width; ++yy)
                    span(t, yy, x - half, x - half + width, ink);
        }
        // Both tests must use the error from before this step. If both pass, the line moves
        // diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void shape(Target &t, int top, const std::vector<std::pair<int, int>> &rows, const Ink *fill_ink,
           const Ink *outline) {
    const int n = static_cast<int>(rows.size());
    // Rows outside the shape read as empty (first > second), so the top and bottom rows need no
    // special case when their neighbours are looked up.
    auto row = [&](int i) {
        return i < 0 || i >= n ? std::pair<int, int>{1, 0} : rows[static_cast<std::size_t>(i)];
    };
    for (int i = 0; i < n; ++i) {
        const auto [x0, x1] = row(i);
        if (x0 > x1)
            continue;
        const int y = top + i;
        if (!outline) {
            span(t, y, x0, x1 + 1, *fill_ink);
            continue;
        }
        // A pixel is inside when its four neighbours belong to the shape.
        const auto up = row(i - 1), down = row(i + 1);
        // The inside is where this row, shrunk by one at each end, overlaps the rows above and
        // below. For a row 0..9 with 2..7 above and 0..9 below, in0 = max(1, 2, 0) = 2 and in1 =
        // min(8, 7, 9) = 7, so 0..1 and 8..9 are outline.
        const int in0 = std::max({x0 + 1, up.first, down.first});
        const int in1 = std::min({x1 - 1, up.second, down.second});
        // With an empty neighbour each pixel of the row touches the outside, so the whole row is
        // outline. The empty row's {1, 0} alone would not show that reliably through max and min,
        // hence the explicit tests.
        if (in0 > in1 || up.first > up.second || down.first > down.second) {
            span(t, y, x0, x1 + 1, *outline);
            continue;
        }
        // The three spans meet without overlapping, so a mixing ROP2 code is applied once to each
        // pixel.
        span(t, y, x0, in0, *outline);
        span(t, y, in1 + 1, x1 + 1, *outline);
        if (fill_ink)
            span(t, y, in0, in1 + 1, *fill_ink);
    }
}

std::vector<std::pair<int, int>> round_rect_rows(int l, int t, int r, int b, int cw, int ch) {
    std::vector<std::pair<int, int>> rows;
    // An empty or reversed rectangle gives no rows, and shape then paints nothing. Callers put the
    // corners in order beforehand.
    if (r <= l || b <= t)
        return rows;
    // A corner ellipse as large as the rectangle makes the whole shape an ellipse; 0 x 0 leaves
    // plain corners.
    cw = std::clamp(cw, 0, r - l);
    ch = std::clamp(ch, 0, b - t);
    rows.reserve(static_cast<std::size_t>(b - t));
    // Half axes and centres of the corner ellipse, on pixel centres.
    const double rx = (cw - 1) / 2.0, ry = (ch - 1) / 2.0;
    for (int y = t; y < b; ++y) {
        double inset = 0;
        // An axis of 1 would make ry zero and the division below meaningless, so such corners stay
        // square.
        if (ch > 1 && cw > 1) {
            double cy = -1;
            if (y < t + ch / 2)
                cy = t + ry;
            else if (y >= b - ch / 2)
                cy = b - 1 - ry;
            if (cy >= 0) {
                // Solves the ellipse equation for the half width at this row. In a 5 x 5 ellipse
                // at the origin rx = ry = 2; row 1 has dy = -0.5, w = 1.73 and an inset of 0.27,
                // which rounds up to 1. The rows come out 1, 3, 5, 3 and 1 pixels wide.
                const double dy = (y - cy) / ry;
                const double w = dy >= 1 || dy <= -1 ? 0 : rx * std::sqrt(1 - dy * dy);
                inset = rx - w;
            }
        }
        // The small bias stops rounding noise from pushing an inset that is really whole, such as
        // 2, up to 3.
        const int in = static_cast<int>(std::ceil(inset - 1e-9));
        rows.emplace_back(l + in, r - 1 - in);
    }
    return rows;
}

} // namespace gwe::detail

using namespace gwe::detail;

namespace {

// Shifts device coordinates to the surface coordinates that span and the clip use.
POINT on_surface(const Target &t, int x, int y) {
    return POINT{x + t.origin.x, y + t.origin.y};
}

std::optional<Ink> pen_ink(const DcView &v) {
    if (v.pen->style == PS_NULL)
        return std::nullopt;
    return color_ink(v.target, v.pen->color, v.state.rop2);
}

// Fills and outlines a shape with the device context's brush and pen.
BOOL draw_shape(HDC hdc, int l, int t, int r, int b, int cw, int ch) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    // Corners may come in any order. They are sorted before the pen test below so that its
    // shrinking takes the right and bottom edges.
    if (r < l)
        std::swap(l, r);
    if (b < t)
        std::swap(t, b);
    const auto pen = pen_ink(v);
    if (!pen) {
        // Without a pen the shape is one pixel smaller.
        --r;
        --b;
    }
    const auto brush = brush_ink(v.target, *v.brush, v.state.rop2);
    const POINT o = on_surface(v.target, l, t);
    const POINT e = on_surface(v.target, r, b);
    // Takes the bitmap's lock until the function returns. It is a plain mutex, so nothing called
    // from here on may lock the same bitmap again.
    Drawing d(v.target);
    shape(v.target, o.y, round_rect_rows(o.x, o.y, e.x, e.y, cw, ch), brush ? &*brush : nullptr,
          pen ? &*pen : nullptr);
    return TRUE;
}

BOOL raster_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL LineTo(HDC hdc, int x, int y) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    // A null pen skips the drawing, yet the current position below still moves.
    if (auto ink = pen_ink(v)) {
        Drawing d(v.target);
        line(v.target, on_surface(v.target, v.state.pos.x, v.state.pos.y),
             on_surface(v.target, x, y), *ink, v.pen->width, v.pen->style == PS_DASH);
    }
    // The position is kept in device coordinates, without the target's origin, which is added anew
    // at each draw. The bitmap's lock has been released by now.
    dc_set_pos(hdc, POINT{x, y});
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT *points, int count) {
    if (!points || count < 2)
        return raster_fail(ERROR_INVALID_PARAMETER);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    if (auto ink = pen_ink(v)) {
        Drawing d(v.target);
        // Each segment leaves out its end and the next one starts there, so with a 1-pixel pen a
        // joint is painted once. The last point stays unpainted.
        for (int i = 0; i + 1 < count; ++i)
            line(v.target, on_surface(v.target, points[i].x, points[i].y),
                 on_surface(v.target, points[i + 1].x, points[i + 1].y), *ink, v.pen->width,
                 v.pen->style == PS_DASH);
    }
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT *points, int count) {
    if (!points || count < 2)
        return raster_fail(ERROR_INVALID_PARAMETER);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    // Works on a copy, since the points are shifted to surface coordinates and the caller's array
    // is const.
    std::vector<POINT> p(points, points + count);
    for (auto &q : p)
        q = on_surface(v.target, q.x, q.y);
    Drawing d(v.target);
    if (auto brush = brush_ink(v.target, *v.brush, v.state.rop2)) {
        // Scan lines through pixel centres; crossings sorted along x with their winding.
        int ymin = p[0].y, ymax = p[0].y;
        for (const auto &q : p) {
            ymin = std::min<int>(ymin, q.y);
            ymax = std::max<int>(ymax, q.y);
        }
        // Rows outside the clip's box would paint nothing, so they are dropped before any
        // crossings are computed.
        const RECT bounds = v.target.clip.bounds();
        ymin = std::max<int>(ymin, bounds.top);
        ymax = std::min<int>(ymax, bounds.bottom);
        std::vector<std::pair<double, int>> xs;
        for (int y = ymin; y < ymax; ++y) {
            const double cy = y + 0.5;
            xs.clear();
            for (std::size_t i = 0; i < p.size(); ++i) {
                const POINT a = p[i], b = p[(i + 1) % p.size()];
                // A horizontal edge can't cross a row's centre line, and it would divide by zero
                // below.
                if (a.y == b.y)
                    continue;
                const bool down = a.y < b.y;
                const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
                // Vertices have whole coordinates and centre lines lie at .5, so a line never
                // passes through a vertex and no crossing is counted twice where two edges meet.
                if (cy < y0 || cy >= y1)
                    continue;
                const double x = a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
                xs.emplace_back(x, down ? 1 : -1);
            }
            std::sort(xs.begin(), xs.end());
            int wind = 0;
            for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
                wind += xs[i].second;
                // With windings +1, +1, -1, -1, WINDING fills all three gaps between the
                // crossings, as the sum goes 1, 2, 1. The alternate mode fills the first and third
                // and leaves the middle one open.
                const bool in = v.state.poly_fill == WINDING ? wind != 0 : (i % 2) == 0;
                if (!in)
                    continue;
                // Takes the pixels whose centres lie between the crossings: 1.2 and 4.7 give 1 and
                // 5, thus pixels 1 to 4. Neighbouring gaps round their shared crossing alike, so
                // their spans neither overlap nor leave a hole.
                const int x0 = static_cast<int>(std::ceil(xs[i].first - 0.5));
                const int x1 = static_cast<int>(std::ceil(xs[i + 1].first - 0.5));
                span(v.target, y, x0, x1, *brush);
            }
        }
    }
    // The outline goes on after the fill, so it stays visible where they share pixels. The index
    // wraps round, which draws the closing edge from the last point to the first.
    if (auto ink = pen_ink(v))
        for (std::size_t i = 0; i < p.size(); ++i)
            line(v.target, p[i], p[(i + 1) % p.size()], *ink, v.pen->width,
                 v.pen->style == PS_DASH);
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return draw_shape(hdc, left, top, right, bottom, 0, 0);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    return draw_shape(hdc, left, top, right, bottom, width, height);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    // Corners as large as the box make it an ellipse. If a null pen shrinks the box,
    // round_rect_rows clamps these sizes to match.
    return draw_shape(hdc, left, top, right, bottom, std::abs(right - left),
                      std::abs(bottom - top));
}

namespace {

// Paints `r` (device coordinates) with a brush (or a system colour index + 1).
BOOL brush_fill(HDC hdc, const RECT &r, HBRUSH brush, bool frame) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    std::optional<Ink> ink;
    const auto index = reinterpret_cast<std::uintptr_t>(brush);
    // Small values can't be looked up as objects here: 1 to 32 stand for system colours 0 to 31.
    if (index >= 1 && index <= 32) {
        ink = color_ink(v.target, sys_color(static_cast<int>(index - 1)));
    } else {
        auto b = brush_object(brush);
        if (!b)
            return raster_fail(ERROR_INVALID_HANDLE);
        // The default ROP2 code applies, so the device context's own drawing mode has no effect on
        // these fills.
        ink = brush_ink(v.target, *b);
    }
    if (!ink)
        return TRUE;
    const RECT s = rect_offset(r, v.target.origin.x, v.target.origin.y);
    Drawing d(v.target);
    if (!frame) {
        fill(v.target, s, *ink);
    } else if (!rect_empty(s)) {
        fill(v.target, RECT{s.left, s.top, s.right, s.top + 1}, *ink);
        fill(v.target, RECT{s.left, s.bottom - 1, s.right, s.bottom}, *ink);
        // The side strips leave out the top and bottom rows, which the two fills above have
        // already covered.
        fill(v.target, RECT{s.left, s.top + 1, s.left + 1, s.bottom - 1}, *ink);
        fill(v.target, RECT{s.right - 1, s.top + 1, s.right, s.bottom - 1}, *ink);
    }
    return TRUE;
}

} // namespace

int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
    if (!rect)
        return raster_fail(ERROR_INVALID_PARAMETER);
    return brush_fill(hdc, *rect, brush, false);
}

int FrameRect(HDC hdc, const RECT *rect, HBRUSH brush) {
    if (!rect)
        return raster_fail(ERROR_INVALID_PARAMETER);
    return brush_fill(hdc, *rect, brush, true);
}

BOOL InvertRect(HDC hdc, const RECT *rect) {
    if (!rect)
        return raster_fail(ERROR_INVALID_PARAMETER);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    Ink ink;
    // This mode ignores the ink's value, so none is set. Inverting the same rectangle a second
    // time restores it.
    ink.rop2 = R2_NOT;
    Drawing d(v.target);
    fill(v.target, rect_offset(*rect, v.target.origin.x, v.target.origin.y), ink);
    return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT *rect) {
    if (!rect)
        return raster_fail(ERROR_INVALID_PARAMETER);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    Ink ink;
    ink.rop2 = R2_NOT;
    const RECT s = rect_offset(*rect, v.target.origin.x, v.target.origin.y);
    if (rect_empty(s))
        return TRUE;
    Drawing d(v.target);
    // Every other pixel of the border, so that drawing it twice removes it.
    for (int x = s.left; x < s.right; x += 2) {
        span(v.target, s.top, x, x + 1, ink);
        // In a rectangle one row high, top and bottom are the same row, and inverting it twice
        // would erase the dots.
        if (s.bottom - 1 != s.top)
            span(v.target, s.bottom - 1, x, x + 1, ink);
    }
    // Starts two rows down because the row at s.top already has its corner dot. The column test
    // below guards a rectangle one pixel wide in the same way.
    for (int y = s.top + 2; y < s.bottom - 1; y += 2) {
        span(v.target, y, s.left, s.left + 1, ink);
        if (s.right - 1 != s.left)
            span(v.target, y, s.right - 1, s.right, ink);
    }
    return TRUE;
}

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
    if (!rect)
        return raster_fail(ERROR_INVALID_PARAMETER);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    RECT s = rect_offset(*rect, v.target.origin.x, v.target.origin.y);
    Drawing d(v.target);
    // Flat look: each edge line is one pixel; raised edges are light at the top left and dark at
    // the bottom right, sunken ones the other way round; BF_FLAT draws black lines.
    auto lines = [&](COLORREF tl, COLORREF br) {
        // The bottom and right strips are painted last, so the corners they share with the top and
        // left ones take the second colour.
        const Ink a = color_ink(v.target, tl), b = color_ink(v.target, br);
        if (flags & BF_TOP)
            fill(v.target, RECT{s.left, s.top, s.right, s.top + 1}, a);
        if (flags & BF_LEFT)
            fill(v.target, RECT{s.left, s.top, s.left + 1, s.bottom}, a);
        if (flags & BF_BOTTOM)
            fill(v.target, RECT{s.left, s.bottom - 1, s.right, s.bottom}, b);
        if (flags & BF_RIGHT)
            fill(v.target, RECT{s.right - 1, s.top, s.right, s.bottom}, b);
        // Moves inwards only on the sides that were drawn, so the next pair of lines sits inside
        // this one. With all four sides, 0,0,20,10 becomes 1,1,19,9.
        s = RECT{s.left + ((flags & BF_LEFT) ? 1 : 0), s.top + ((flags & BF_TOP) ? 1 : 0),
                 s.right - ((flags & BF_RIGHT) ? 1 : 0), s.bottom - ((flags & BF_BOTTOM) ? 1 : 0)};
    };
    const COLORREF light = RGB(255, 255, 255), face = sys_color(COLOR_BTNFACE),
                   shadow = sys_color(COLOR_BTNSHADOW), dark = RGB(0, 0, 0);
    if (flags & BF_FLAT) {
        if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER))
            lines(dark, dark);
    } else {
        // The outer edge must come before the inner one, as each call to lines shrinks s. If both
        // raised and sunken bits are set, raised wins.
        if (edge & BDR_RAISEDOUTER)
            lines(light, dark);
        else if (edge & BDR_SUNKENOUTER)
            lines(shadow, light);
        if (edge & BDR_RAISEDINNER)
            lines(face, shadow);
        else if (edge & BDR_SUNKENINNER)
            lines(dark, face);
    }
    if (flags & BF_MIDDLE)
        fill(v.target, s, color_ink(v.target, face));
    // What remains inside the drawn lines goes back to the caller, returned to device coordinates.
    if (flags & BF_ADJUST)
        *rect = rect_offset(s, -v.target.origin.x, -v.target.origin.y);
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    DcView v;
    if (!dc_view(hdc, &v))
        return 0xFFFFFFFF;
    const POINT p = on_surface(v.target, x, y);
    // A pixel outside the clip gives the same result as a bad device context, and no lock is taken
    // for it.
    if (!v.target.clip.contains(p.x, p.y))
        return 0xFFFFFFFF;
    const Ink ink = color_ink(v.target, color);
    Drawing d(v.target);
    span(v.target, p.y, p.x, p.x + 1, ink);
    // Returns the colour as the bitmap can hold it, which may differ from the one asked for.
    return colorref_of(to_rgb(v.target.bitmap->format, ink.value));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DcView v;
    if (!dc_view(hdc, &v))
        return 0xFFFFFFFF;
    const POINT p = on_surface(v.target, x, y);
    if (!v.target.clip.contains(p.x, p.y))
        return 0xFFFFFFFF;
    BitmapObj &b = *v.target.bitmap;
    // Reading touches nothing, so a plain lock is enough and target_done is not involved.
    std::lock_guard lk(b.lock);
    return colorref_of(to_rgb(b.format, get_pixel(b.row(p.y), p.x, b.format.bpp)));
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
    DcView v;
    if (!dc_view(hdc, &v))
        return 0xFFFFFFFF;
    const auto &f = v.target.bitmap->format;
    // Converting to the target's format and back shows what rounding the format causes; no pixel
    // is read.
    return colorref_of(to_rgb(f, from_rgb(f, rgb_of(color))));
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
    auto r = region_object(region);
    auto b = brush_object(brush);
    if (!r || !b)
        return raster_fail(ERROR_INVALID_HANDLE);
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    auto ink = brush_ink(v.target, *b);
    if (!ink)
        return TRUE;
    // Copied because offset changes the region in place, and the caller's region object must keep
    // its position.
    Region shape_region = r->region;
    shape_region.offset(v.target.origin.x, v.target.origin.y);
    Drawing d(v.target);
    for (const RECT &rc : shape_region.rects())
        fill(v.target, rc, *ink);
    return TRUE;
}
