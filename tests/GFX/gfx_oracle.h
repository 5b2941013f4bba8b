// Brute-force references of the raster engine's tests, computed independently of the engine: the
// ideal line, the midpoint circle and the angles of an arc, and the exact even-odd rule of a
// polygon. The golden scenes are checked against them too.
#pragma once

#include "gfx_fixture.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace gfxoracle {

using gfxtest::get_px;

using Pixel = std::pair<int, int>; // row, column
using Pixels = std::set<Pixel>;

// The ideal pixels of a device segment, one per step along the major axis: the minor coordinate
// is the exact one rounded to the nearest pixel, a tie rounding away from the start when the
// minor delta is positive or zero and toward it otherwise (so that P->Q and Q->P agree).
inline std::vector<Pixel> ideal(int r0, int c0, int r1, int c1, bool with_end) {
    std::vector<Pixel> out;
    const int dr = r1 - r0, dc = c1 - c0;
    const bool steep = std::abs(dc) <= std::abs(dr);
    const int major = steep ? std::abs(dr) : std::abs(dc),
              minor = steep ? std::abs(dc) : std::abs(dr);
    const int smaj = (steep ? dr : dc) < 0 ? -1 : 1, smin = (steep ? dc : dr) < 0 ? -1 : 1;
    const bool tie_away = (steep ? dc : dr) >= 0;
    for (int j = 0; j <= major; ++j) {
        if (j == major && !with_end)
            break;
        int q = major ? j * minor / major : 0;
        const int rem = major ? j * minor - q * major : 0;
        if (2 * rem > major || (2 * rem == major && major && tie_away))
            ++q;
        const int a = j * smaj, b = q * smin;
        out.push_back(steep ? Pixel{r0 + a, c0 + b} : Pixel{r0 + b, c0 + a});
    }
    return out;
}

inline Pixels lit(const gfx_buf &b, std::uint32_t background) {
    Pixels s;
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c)
            if (get_px(b, r, c) != background)
                s.insert({r, c});
    return s;
}

// Absolute device position of user (x, y) with the origin at user (0, 0).
inline Pixel device(int o, int W, int H, int x, int y) {
    switch (o) {
    case 1:
        return {x, W - 1 - y};
    case 2:
        return {H - 1 - y, W - 1 - x};
    case 3:
        return {H - 1 - x, y};
    default:
        return {y, x};
    }
}

// The textbook midpoint circle: eight reflections of each point of the first octant.
inline Pixels midpoint_circle(int cr, int cc, int r) {
    Pixels s;
    int x = 0, y = r, d = 1 - r;
    while (x <= y) {
        const int pts[8][2] = {{x, y},  {y, x},  {-x, y},  {-y, x},
                               {x, -y}, {y, -x}, {-x, -y}, {-y, -x}};
        for (const auto &p : pts)
            s.insert({cr + p[1], cc + p[0]});
        if (d < 0)
            d += 2 * x + 3;
        else
            d += 2 * (x - y) + 5, --y;
        ++x;
    }
    return s;
}

// Display angle (counter-clockwise, rows pointing down) of a pixel around a centre, 0..2pi.
inline double angle(int cr, int cc, const Pixel &p) {
    double a = std::atan2(-(p.first - cr), p.second - cc);
    return a < 0 ? a + 2 * M_PI : a;
}

// Pixels of a full circle or of an arc between two directions (counter-clockwise from a0 to a1,
// display angles from the centre): every circle pixel strictly between them is drawn, none beyond
// them, and nothing off the circle.
inline ::testing::AssertionResult arc_matches(const Pixels &got, int cr, int cc, int r, double a0,
                                              double a1, bool full) {
    const Pixels circle = midpoint_circle(cr, cc, r);
    auto f = ::testing::AssertionFailure();
    int bad = 0;
    const double span = full ? 2 * M_PI : std::fmod(a1 - a0 + 4 * M_PI, 2 * M_PI);
    const double margin = 1e-9;
    for (const Pixel &p : circle) {
        const double off = std::fmod(angle(cr, cc, p) - a0 + 4 * M_PI, 2 * M_PI);
        if ((full || (off > margin && off < span - margin)) && !got.count(p) && bad++ < 5)
            f << "missing " << p.first << "," << p.second << "; ";
        if (!full && off > span + margin && off < 2 * M_PI - margin && got.count(p) && bad++ < 5)
            f << "extra " << p.first << "," << p.second << "; ";
    }
    for (const Pixel &p : got)
        if (!circle.count(p) && bad++ < 5)
            f << "off the circle " << p.first << "," << p.second << "; ";
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return f << bad << " pixels differ";
}

// Even-odd rule, exactly: a pixel at span position c of scanline s is filled when an odd number of
// the polygon's edges (each half-open on the scan axis, first end included) cross the scanline at
// or before c. Vertices are (scan, span) pairs in device pixels from the origin; the crossings are
// compared in integers, so the reference is exact for any vertex.
struct Vtx {
    long long scan, span;
};
inline bool inside(const std::vector<Vtx> &pts, long long s, long long c) {
    int crossings = 0;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        Vtx a = pts[i], b = pts[(i + 1) % n];
        if (a.scan == b.scan)
            continue;
        if (a.scan > b.scan)
            std::swap(a, b);
        if (s < a.scan || s >= b.scan)
            continue;
        // crossing = a.span + (s - a.scan) * (b.span - a.span) / (b.scan - a.scan) <= c
        const long long ds = b.scan - a.scan;
        if (a.span * ds + (s - a.scan) * (b.span - a.span) <= c * ds)
            ++crossings;
    }
    return crossings % 2 == 1;
}

// A user length in device pixels, as the drawing context scales it: (v * scale + 2048) >> 12.
inline long long scaled(int v, unsigned scale) {
    return (static_cast<long long>(v) * scale + 2048) >> 12;
}

// The polygon's vertices as (scan, span) device pixels for an orientation and the two scales.
inline std::vector<Vtx> device_vertices(const std::vector<gfx_point> &pts, int o, unsigned sx,
                                        unsigned sy) {
    const bool scan_x = o == 1 || o == 3;
    std::vector<Vtx> out;
    for (const gfx_point &p : pts)
        out.push_back(scan_x ? Vtx{scaled(p.x, sx), scaled(p.y, sy)}
                             : Vtx{scaled(p.y, sy), scaled(p.x, sx)});
    return out;
}

// Scanline and span position of a device pixel, from the context's origin.
inline std::pair<long long, long long> scan_span(const gfx_ctx &ctx, int row, int col) {
    const int o = ctx.orientation & 3;
    const long long s = o == 2 || o == 3 ? ctx.origin_row - row : row - ctx.origin_row;
    const long long c = o == 1 || o == 2 ? ctx.origin_col - col : col - ctx.origin_col;
    return {s, c};
}

// Every pixel of the target against the even-odd rule within the clip rectangle, through a fill
// pattern when one is given (32 rows of 32 bits anchored to the surface); the first few
// differences are reported.
inline ::testing::AssertionResult fills_exactly(const gfx_ctx &ctx, const gfx_buf &b,
                                                const std::vector<gfx_point> &pts,
                                                std::uint32_t fill, std::uint32_t background,
                                                const std::uint32_t *pattern = nullptr) {
    const std::vector<Vtx> v = device_vertices(pts, ctx.orientation & 3, ctx.scale_x, ctx.scale_y);
    int bad = 0;
    auto f = ::testing::AssertionFailure();
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c) {
            const bool in_clip = r >= ctx.clip_row && r < ctx.clip_row + ctx.clip_rows &&
                                 c >= ctx.clip_col && c < ctx.clip_col + ctx.clip_cols;
            const auto [s, sp] = scan_span(ctx, r, c);
            const bool patterned = !pattern || ((pattern[r & 31] >> (c & 31)) & 1);
            const std::uint32_t want = in_clip && patterned && inside(v, s, sp) ? fill : background;
            if (get_px(b, r, c) != want && bad++ < 5)
                f << "(row " << r << ", col " << c << ") want " << want << "; ";
        }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return f << bad << " pixels differ";
}

} // namespace gfxoracle
