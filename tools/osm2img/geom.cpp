/*
 * Plane geometry on int32 coordinates: cuts, thinning, area, containment and ring assembly. Cuts
 * find a crossing in 128-bit integers and round it once, in cross_at, so lines and rings cut at
 * the same boundary agree on the point. Clipping a line walks its segments and collects runs;
 * clipping a ring applies four half-plane cuts in turn. Lines that end on a rectangle's edge
 * become rings in two steps: exit_parity picks which arcs of the edge to follow, then close_along
 * walks arcs and lines alternately. Both number the ends through sorted_ends, so a parity holds
 * only for the same lines and rectangle.
 */
#include "geom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel::osm2img {

namespace {

using i128 = __int128;

// Division in C++ truncates towards zero, so a negative quotient with a remainder needs one less:
// -7 / 2 gives -3 and becomes -4. Rounding then goes the same way on both sides of zero.
i128 floor_div(i128 a, i128 b) { // b > 0
    i128 q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

// Rounding up to a coarse grid can reach 2^31, one more than an int32 holds, so the result is
// limited before the cast.
std::int32_t clamp32(i128 v) {
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The coordinate `want` (0 lon, 1 lat) of the point of segment a-b whose other coordinate is c,
// rounded to the grid. The ends are taken in a fixed order so that the result does not depend on
// the segment's direction.
std::int32_t cross_at(Pt a, Pt b, int axis, std::int32_t c, unsigned shift) {
    // Order by longitude, then latitude. Two neighbours that hold the same edge in opposite
    // directions thus do the same arithmetic.
    auto key = [](const Pt &p) { return std::pair(p.lon, p.lat); };
    if (key(b) < key(a))
        std::swap(a, b);
    // x is the coordinate that is known (c), y the one sought; axis 0 cuts at a longitude and
    // yields a latitude.
    const i128 ax = axis == 0 ? a.lon : a.lat, bx = axis == 0 ? b.lon : b.lat;
    const i128 ay = axis == 0 ? a.lat : a.lon, by = axis == 0 ? b.lat : b.lon;
    i128 den = bx - ax;
    // A difference of two int32 values needs 33 bits and a product of two about 66, more than
    // 64-bit integers can hold.
    i128 num = (by - ay) * (c - ax);
    // The segment runs parallel to the cut, so there is no single crossing; the first end in the
    // fixed order gives the value, without rounding.
    if (den == 0)
        return clamp32(ay);
    // The ordering above makes den positive for axis 0 only; for axis 1 the latitudes may fall.
    // floor_div needs a positive divisor, so both signs are flipped.
    if (den < 0) {
        den = -den;
        num = -num;
    }
    const i128 y = ay * den + num; // the crossing times den
    const i128 unit = i128(1) << shift;
    // Rounds y / den to the nearest multiple of unit, ties upward, in one division. From (lon 0,
    // lat 0) to (lon 4, lat 10) at longitude 2, y is 20 and den 4, so the exact latitude is 5.
    // Shift 0 gives 44 / 8, thus 5; shift 2 gives 56 / 32, thus 1 * 4 = 4.
    return clamp32(floor_div(2 * y + den * unit, 2 * den * unit) * unit);
}

// The cut coordinate is taken over exactly as c, so the point lies on the boundary; only the other
// one is computed and rounded.
Pt cross_point(const Pt &a, const Pt &b, int axis, std::int32_t c, unsigned shift) {
    Pt p;
    if (axis == 0) {
        p.lon = c;
        p.lat = cross_at(a, b, 0, c, shift);
    } else {
        p.lat = c;
        p.lon = cross_at(a, b, 1, c, shift);
    }
    return p;
}

double seg_dist(const Pt &p, const Pt &a, const Pt &b) {
    const double ax = a.lon, ay = a.lat;
    const double dx = double(b.lon) - ax, dy = double(b.lat) - ay;
    const double px = double(p.lon) - ax, py = double(p.lat) - ay;
    const double len2 = dx * dx + dy * dy;
    // t is the place of the foot of the perpendicular along a-b. A segment of zero length has no
    // direction, so t = 0 measures the distance to a.
    double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
    // Beyond either end the nearest point is that end, which makes this the distance to the
    // segment and not to its endless line.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - t * dx, py - t * dy);
}

// Marks in `keep` the points needed strictly between `from` and `to`; the caller marks the two
// ends. Pending ranges sit on an explicit stack, so a long line does not deepen the call stack.
void dp_range(const std::vector<Pt> &line, std::size_t from, std::size_t to, double tol,
              std::vector<bool> &keep) {
    std::vector<std::pair<std::size_t, std::size_t>> stack{{from, to}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b <= a + 1)
            continue;
        // Below any distance, so that the first inner point is taken even when it lies exactly on
        // the chord.
        double worst = -1;
        std::size_t at = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double d = seg_dist(line[i], line[a], line[b]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        // A point exactly at the tolerance is dropped. With tolerance 0 only points on their chord
        // go.
        if (worst > tol) {
            keep[at] = true;
            stack.push_back({a, at});
            stack.push_back({at, b});
        }
    }
}

// Liang-Barsky with exact fractions: t = num / den, den > 0.
struct Frac {
    i128 num = 0, den = 1;
};
// Compares by cross-multiplying, without division or rounding; this is valid only because both
// denominators are positive.
bool less(const Frac &a, const Frac &b) {
    return a.num * b.den < b.num * a.den;
}

// The visible part of segment a-b: false when none; else the entering and leaving boundaries
// (-1 when the segment's own end is inside). Boundaries: 0 west, 1 east, 2 south, 3 north.
bool visible(const Pt &a, const Pt &b, const Rect &r, int *enter, int *leave) {
    const i128 dx = i128(b.lon) - a.lon, dy = i128(b.lat) - a.lat;
    // For each boundary k a point at t is inside while p[k] * t <= q[k]. Negative p means the
    // segment heads inward over that boundary, positive p outward. From longitude -10 to 10 with
    // west at 0, p[0] = -20 and q[0] = -10, so it enters at t = 10 / 20.
    const i128 p[4] = {-dx, dx, -dy, dy};
    const i128 q[4] = {i128(a.lon) - r.west, i128(r.east) - a.lon, i128(a.lat) - r.south,
                       i128(r.north) - a.lat};
    Frac t0{0, 1}, t1{1, 1};
    *enter = *leave = -1;
    for (int k = 0; k < 4; ++k) {
        // Parallel to this boundary: the segment lies wholly on one side of it, and being on the
        // line counts as inside.
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        if (p[k] < 0) {
            const Frac t{-q[k], -p[k]};
            // The latest entry and the earliest exit bound the visible part. The test is strict,
            // so at a corner the boundary with the lower number is kept.
            if (less(t0, t)) {
                t0 = t;
                *enter = k;
            }
        } else {
            const Frac t{q[k], p[k]};
            if (less(t, t1)) {
                t1 = t;
                *leave = k;
            }
        }
    }
    // Equal values pass: a segment that meets the rectangle in a single point counts as visible.
    if (less(t1, t0))
        return false;
    // A boundary reached at the segment's own end is no cut.
    if (*enter >= 0 && t0.num == 0)
        *enter = -1;
    if (*leave >= 0 && t1.num == t1.den)
        *leave = -1;
    return true;
}

Pt boundary_point(const Pt &a, const Pt &b, const Rect &r, int k, unsigned shift) {
    switch (k) {
    case 0:
        return cross_point(a, b, 0, r.west, shift);
    case 1:
        return cross_point(a, b, 0, r.east, shift);
    case 2:
        return cross_point(a, b, 1, r.south, shift);
    default:
        return cross_point(a, b, 1, r.north, shift);
    }
}

// Perimeter position, clockwise from the north-west corner; -1 off the edge.
std::int64_t perimeter_at(const Pt &p, const Rect &r) {
    // The difference of two int32 values can exceed an int32, hence 64 bits. With w = 10 and h = 4
    // the corners lie at 0, 10, 14 and 24; a point on the south edge 3 from the west is at 10 + 4
    // + 7 = 21. A corner belongs to the first test that matches, so the north-west one is 0 and
    // not 28.
    const std::int64_t w = std::int64_t(r.east) - r.west, h = std::int64_t(r.north) - r.south;
    if (p.lat == r.north && p.lon >= r.west && p.lon <= r.east)
        return std::int64_t(p.lon) - r.west;
    if (p.lon == r.east && p.lat >= r.south && p.lat <= r.north)
        return w + (std::int64_t(r.north) - p.lat);
    if (p.lat == r.south && p.lon >= r.west && p.lon <= r.east)
        return w + h + (std::int64_t(r.east) - p.lon);
    if (p.lon == r.west && p.lat >= r.south && p.lat <= r.north)
        return 2 * w + h + (std::int64_t(p.lat) - r.south);
    return -1;
}

// One end of one line: its perimeter position, the index of its line, and whether it is the line's
// first point or its last.
struct End {
    std::int64_t at;
    std::size_t line;
    bool first;
};

// The lines' ends in clockwise order; false when one is off the edge.
bool sorted_ends(const std::vector<std::vector<Pt>> &lines, const Rect &r, std::vector<End> *ends) {
    ends->clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() < 2)
            return false;
        const std::int64_t a = perimeter_at(lines[i].front(), r);
        const std::int64_t b = perimeter_at(lines[i].back(), r);
        if (a < 0 || b < 0)
            return false;
        ends->push_back({a, i, true});
        ends->push_back({b, i, false});
    }
    // Line index and end kind break ties, so that ends on the same place get a fixed order and
    // both callers see the same numbering.
    std::sort(ends->begin(), ends->end(), [](const End &x, const End &y) {
        return std::tie(x.at, x.line, x.first) < std::tie(y.at, y.line, y.first);
    });
    return true;
}

} // namespace

// No points give an inverted rectangle (south above north). Any proper rectangle contains that
// one, so clip_ring hands an empty ring straight back.
Rect bounds(const std::vector<Pt> &pts) {
    Rect r{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
           std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
    for (const auto &p : pts) {
        r.south = std::min(r.south, p.lat);
        r.north = std::max(r.north, p.lat);
        r.west = std::min(r.west, p.lon);
        r.east = std::max(r.east, p.lon);
    }
    return r;
}

std::int32_t snap(std::int32_t v, unsigned shift) {
    if (shift == 0)
        return v;
    const std::int64_t unit = std::int64_t(1) << shift;
    // The right shift rounds down, so adding half a unit first rounds to nearest. With shift 4, 24
    // becomes 32 and -24 becomes -16.
    std::int64_t s = ((std::int64_t(v) + unit / 2) >> shift) << shift;
    // Near the top of the range the upper multiple does not fit an int32; the one below it is
    // taken, which is still on the grid.
    if (s > std::numeric_limits<std::int32_t>::max())
        s -= unit;
    return static_cast<std::int32_t>(s);
}

Pt snap(Pt p, unsigned shift) {
    return {snap(p.lat, shift), snap(p.lon, shift)};
}

// Each stretch between two fixed points is thinned on its own, so a fixed point is also a chord
// end for its neighbours. `fixed` may be shorter than the line or empty; missing entries count as
// not fixed.
std::vector<bool> simplify(const std::vector<Pt> &line, double tolerance,
                           const std::vector<bool> &fixed) {
    std::vector<bool> keep(line.size(), false);
    if (line.empty())
        return keep;
    keep.front() = keep.back() = true;
    std::size_t from = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (i + 1 == line.size() || (i < fixed.size() && fixed[i])) {
            keep[i] = true;
            dp_range(line, from, i, tolerance, keep);
            from = i;
        }
    }
    return keep;
}

Ring simplify_ring(const Ring &ring, double tolerance) {
    if (ring.size() <= 3)
        return ring;
    // The ring is thinned as a closed line, whose two ends coincide and give no useful chord.
    // Fixing the point farthest from the start splits it into two lines with proper chords.
    std::size_t far = 0;
    double worst = -1;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double d =
            std::hypot(double(ring[i].lon) - ring[0].lon, double(ring[i].lat) - ring[0].lat);
        if (d > worst) {
            worst = d;
            far = i;
        }
    }
    std::vector<Pt> closed = ring;
    closed.push_back(ring.front());
    std::vector<bool> fixed(closed.size(), false);
    fixed[far] = true;
    const auto keep = simplify(closed, tolerance, fixed);
    Ring out;
    // Leaves out the repeated first point, as rings are stored open. A ring thinner than the
    // tolerance can come back with only two points.
    for (std::size_t i = 0; i + 1 < closed.size(); ++i)
        if (keep[i])
            out.push_back(closed[i]);
    return out;
}

// Only neighbours are compared, so a place visited again later stays. A ring that is all one place
// shrinks to a single point, not to nothing.
void drop_repeats(std::vector<Pt> &pts, bool ring) {
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (ring)
        while (pts.size() > 1 && pts.back() == pts.front())
            pts.pop_back();
}

double length(const std::vector<Pt> &line) {
    double l = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        l += std::hypot(double(line[i].lon) - line[i - 1].lon,
                        double(line[i].lat) - line[i - 1].lat);
    return l;
}

double area2(const Ring &ring) {
    double a = 0;
    if (ring.size() < 3)
        return 0;
    // Measuring from the first point keeps the products small, so doubles lose less precision. The
    // sum is a fan of triangles: a counter-clockwise square of side 2 gives 4 + 4 = 8, twice its
    // area.
    const double x0 = ring[0].lon, y0 = ring[0].lat;
    for (std::size_t i = 1; i + 1 < ring.size(); ++i)
        a += (double(ring[i].lon) - x0) * (double(ring[i + 1].lat) - y0) -
             (double(ring[i + 1].lon) - x0) * (double(ring[i].lat) - y0);
    return a;
}

namespace {

// Whether the ray from `p` towards the east crosses the edge from `b` to `a`.
bool crosses(const Pt &a, const Pt &b, const Pt &p) {
    // The lower end of an edge counts and the upper does not, so a ray through a shared vertex is
    // counted once for two edges that continue upward. Level edges drop out here too, which keeps
    // the division below from a zero divisor.
    if ((a.lat > p.lat) == (b.lat > p.lat))
        return false;
    const double x =
        double(a.lon) + (double(p.lat) - a.lat) * (double(b.lon) - a.lon) / (double(b.lat) - a.lat);
    return double(p.lon) < x;
}

} // namespace

bool inside(const Ring &ring, const Pt &p) {
    bool in = false;
    const std::size_t n = ring.size();
    // j trails i by one and starts at the last point, which brings in the closing edge. An empty
    // ring contains nothing.
    for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++)
        in ^= crosses(ring[i], ring[j], p);
    return in;
}

bool inside(const std::vector<Ring> &rings, const Pt &p) {
    bool in = false;
    // Each ring that holds the point flips the answer, so a point in a hole comes out as outside
    // whichever way the rings turn.
    for (const auto &r : rings)
        in ^= inside(r, p);
    return in;
}

RingsTest::RingsTest(const std::vector<Ring> &rings) {
    std::size_t edges = 0;
    south_ = INT32_MAX;
    north_ = INT32_MIN;
    for (const auto &r : rings) {
        edges += r.size();
        for (const Pt &q : r) {
            south_ = std::min(south_, q.lat);
            north_ = std::max(north_, q.lat);
        }
    }
    // True only when there is no point at all. The inverted limits then make inside() refuse each
    // position before it touches the empty bands.
    if (south_ > north_)
        return;
    // About eight edges per band, at least one band and at most 1024.
    const std::size_t n = std::clamp<std::size_t>(edges / 8, 1, 1024);
    // The added 1 keeps the northernmost latitude in the last band: a span of 100 in 10 bands
    // gives a step of 11, and 100 / 11 is band 9.
    step_ = (std::int64_t(north_) - south_) / std::int64_t(n) + 1;
    bands_.resize(n);
    for (const auto &r : rings)
        for (std::size_t i = 0, j = r.empty() ? 0 : r.size() - 1; i < r.size(); j = i++) {
            const Pt &a = r[i], &b = r[j];
            // Only a point whose latitude lies in [lower end, upper end) can meet the edge.
            const std::int32_t lo = std::min(a.lat, b.lat), hi = std::max(a.lat, b.lat);
            // A level edge cannot be crossed by the ray, so it is not stored.
            if (lo == hi)
                continue;
            // An edge is copied into each band it touches, so a lookup needs one band only and
            // still meets each candidate edge once.
            for (std::size_t k = band(lo), last = band(hi); k <= last; ++k)
                bands_[k].push_back({a, b});
        }
}

// Requires a latitude from south_ to north_; anything else would index outside the bands.
std::size_t RingsTest::band(std::int32_t lat) const {
    return static_cast<std::size_t>((std::int64_t(lat) - south_) / step_);
}

bool RingsTest::inside(const Pt &p) const {
    if (p.lat < south_ || p.lat > north_)
        return false;
    bool in = false;
    for (const auto &[a, b] : bands_[band(p.lat)])
        in ^= crosses(a, b, p);
    return in;
}

// A line at longitudes -5, 5, 15 clipped to 0..10 gives one part at 0, 5, 10 with the indexes -1,
// 1, -1.
std::vector<std::vector<Pt>> clip_line(const std::vector<Pt> &line, const Rect &r, unsigned shift,
                                       std::vector<std::vector<int>> *from) {
    std::vector<std::vector<Pt>> parts;
    std::vector<Pt> run;
    std::vector<int> run_from;
    // Ends the current part. A run of a single point is discarded, and `from` grows in step with
    // the parts.
    auto flush = [&] {
        if (run.size() >= 2) {
            parts.push_back(std::move(run));
            if (from)
                from->push_back(std::move(run_from));
        }
        run.clear();
        run_from.clear();
    };
    auto push = [&](const Pt &p, int index) {
        // Two points of the line on one place stay two when their indexes are asked for.
        const bool two = from && index >= 0 && !run_from.empty() && run_from.back() >= 0 &&
                         run_from.back() != index;
        // Neighbouring segments both push their common point, with the same index, and it is
        // stored once. When a cut falls on a point of the line, the real index replaces the -1.
        if (!run.empty() && run.back() == p && !two) {
            if (index >= 0)
                run_from.back() = index;
            return;
        }
        run.push_back(p);
        run_from.push_back(index);
    };
    if (line.size() == 1 && r.contains(line[0]))
        return parts;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const Pt &a = line[i], &b = line[i + 1];
        int enter = -1, leave = -1;
        if (!visible(a, b, r, &enter, &leave)) {
            flush();
            continue;
        }
        const Pt p = enter < 0 ? a : boundary_point(a, b, r, enter, shift);
        const Pt q = leave < 0 ? b : boundary_point(a, b, r, leave, shift);
        // A part must be continuous; a start that differs from the last point begins a new one.
        if (!run.empty() && run.back() != p)
            flush();
        push(p, enter < 0 ? static_cast<int>(i) : -1);
        push(q, leave < 0 ? static_cast<int>(i + 1) : -1);
        if (leave >= 0)
            flush();
    }
    flush();
    return parts;
}

// Walks the edges from prev to cur and adds a crossing wherever one changes sides; points exactly
// on c count as inside. A ring that falls apart into several pieces stays one ring, its pieces
// linked along the cut.
Ring cut_ring(const Ring &ring, int axis, std::int32_t c, bool high, unsigned shift) {
    Ring out;
    const std::size_t n = ring.size();
    if (n == 0)
        return out;
    auto in = [&](const Pt &p) {
        const std::int32_t v = axis == 0 ? p.lon : p.lat;
        return high ? v >= c : v <= c;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Pt &prev = ring[(i + n - 1) % n], &cur = ring[i];
        const bool pi = in(prev), ci = in(cur);
        if (ci) {
            if (!pi)
                out.push_back(cross_point(prev, cur, axis, c, shift));
            out.push_back(cur);
        } else if (pi) {
            out.push_back(cross_point(prev, cur, axis, c, shift));
        }
    }
    drop_repeats(out, true);
    // Fewer than three points enclose no area, so a ring that only touches the kept side becomes
    // empty.
    if (out.size() < 3)
        out.clear();
    return out;
}

Ring clip_ring(const Ring &ring, const Rect &r, unsigned shift) {
    const Rect b = bounds(ring);
    // A ring wholly inside is returned as it is, so its points are not rounded to the grid.
    if (r.contains(b))
        return ring;
    if (!r.overlaps(b))
        return {};
    Ring out = cut_ring(ring, 0, r.west, true, shift);
    out = cut_ring(out, 0, r.east, false, shift);
    out = cut_ring(out, 1, r.south, true, shift);
    out = cut_ring(out, 1, r.north, false, shift);
    return out;
}

Ring join_holes(Ring outer, std::vector<Ring> holes, unsigned *dropped) {
    // The outer ring is turned counter-clockwise and the holes clockwise, so that in the joined
    // ring the holes' areas subtract.
    if (area2(outer) < 0)
        std::reverse(outer.begin(), outer.end());
    for (auto &h : holes)
        if (area2(h) > 0)
            std::reverse(h.begin(), h.end());
    auto east_end = [](const Ring &h) {
        std::size_t m = 0;
        for (std::size_t i = 1; i < h.size(); ++i)
            if (h[i].lon > h[m].lon || (h[i].lon == h[m].lon && h[i].lat < h[m].lat))
                m = i;
        return m;
    };
    std::vector<std::size_t> order(holes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The easternmost hole goes first. A ray going east from a later hole may meet an earlier one,
    // which must by then be part of the outer ring to be joined to. Equal longitudes keep the
    // given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return holes[a][east_end(holes[a])].lon > holes[b][east_end(holes[b])].lon;
    });
    for (const std::size_t hi : order) {
        const Ring &hole = holes[hi];
        if (hole.size() < 3)
            continue;
        const std::size_t m = east_end(hole);
        const Pt M = hole[m];
        // The nearest edge of the ring that a ray from M eastward meets.
        double best = std::numeric_limits<double>::infinity();
        std::size_t edge = outer.size();
        const std::size_t n = outer.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Pt &a = outer[i], &b = outer[(i + 1) % n];
            // A level edge has no single crossing and would divide by zero; the edges next to it
            // include their ends, so its corners can still be hit.
            if (a.lat == b.lat)
                continue;
            if (M.lat < std::min(a.lat, b.lat) || M.lat > std::max(a.lat, b.lat))
                continue;
            const double x = double(a.lon) + (double(M.lat) - a.lat) * (double(b.lon) - a.lon) /
                                                 (double(b.lat) - a.lat);
            if (x >= M.lon && x < best) {
                best = x;
                edge = i;
            }
        }
        if (edge == n) {
            if (dropped)
                ++*dropped;
            continue;
        }
        const Pt &a = outer[edge], &b = outer[(edge + 1) % n];
        // The hit edge's eastern end is the first choice for the bridge, as it cannot lie west of
        // M.
        std::size_t p = a.lon >= b.lon ? edge : (edge + 1) % n;
        // A ring point inside the triangle M, hit point, P hides P: take the one nearest to the
        // ray's direction instead.
        const double ix = best, iy = M.lat;
        const Pt P = outer[p];
        auto in_triangle = [&](const Pt &v) {
            auto side = [](double ax, double ay, double bx, double by, double cx, double cy) {
                return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
            };
            const double d1 = side(M.lon, M.lat, ix, iy, v.lon, v.lat);
            const double d2 = side(ix, iy, P.lon, P.lat, v.lon, v.lat);
            const double d3 = side(P.lon, P.lat, M.lon, M.lat, v.lon, v.lat);
            // v is inside when the three side values do not have mixed signs. This works for
            // either turning direction of the triangle and counts its border as inside.
            const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
            return !(neg && pos);
        };
        double best_angle = std::numeric_limits<double>::infinity(), best_dist = best_angle;
        for (std::size_t i = 0; i < n; ++i) {
            const Pt &v = outer[i];
            if (i == p || v == P || v.lon < M.lon || v == M)
                continue;
            if (!in_triangle(v))
                continue;
            const double dx = double(v.lon) - M.lon, dy = std::abs(double(v.lat) - M.lat);
            const double angle = std::atan2(dy, dx);
            const double dist = std::hypot(dx, dy);
            // The smallest angle to the ray wins, then the shorter distance. The infinite start
            // values let the first point found in the triangle replace P.
            if (angle < best_angle || (angle == best_angle && dist < best_dist)) {
                best_angle = angle;
                best_dist = dist;
                p = i;
            }
        }
        Ring joined;
        joined.reserve(outer.size() + hole.size() + 2);
        joined.insert(joined.end(), outer.begin(), outer.begin() + static_cast<long>(p) + 1);
        // Runs one step past the full circle, so M appears twice, as does outer[p] around the
        // hole. The bridge is thus walked there and back: 4 outer and 3 hole points give 4 + 3 + 2
        // = 9.
        for (std::size_t k = 0; k <= hole.size(); ++k)
            joined.push_back(hole[(m + k) % hole.size()]);
        joined.push_back(outer[p]);
        joined.insert(joined.end(), outer.begin() + static_cast<long>(p) + 1, outer.end());
        outer = std::move(joined);
    }
    return outer;
}

// Only last points are looked at; their places in the clockwise order must be all even or all odd.
// Without lines the result is -1 as well.
int exit_parity(const std::vector<std::vector<Pt>> &lines, const Rect &r) {
    std::vector<End> ends;
    if (!sorted_ends(lines, r, &ends))
        return -1;
    int parity = -1;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (ends[i].first)
            continue;
        const int p = static_cast<int>(i % 2);
        if (parity >= 0 && p != parity)
            return -1;
        parity = p;
    }
    return parity;
}

// Take w = 10, h = 4 and a line from the west edge (position 26) to the east edge (12). Its last
// point is place 0 and its first place 1, so parity 0 starts an arc at 12. The arc passes the
// corners at 14 and 24 and meets 26; the line then leads back to 12, closing the part south of it.
bool close_along(const std::vector<std::vector<Pt>> &lines, const Rect &r, int parity,
                 std::vector<Ring> *rings) {
    std::vector<End> ends;
    if (!sorted_ends(lines, r, &ends))
        return false;
    const std::size_t m = ends.size();
    const std::int64_t w = std::int64_t(r.east) - r.west, h = std::int64_t(r.north) - r.south;
    const std::int64_t perimeter = 2 * (w + h);
    const std::pair<std::int64_t, Pt> corners[4] = {{0, {r.north, r.west}},
                                                    {w, {r.north, r.east}},
                                                    {w + h, {r.south, r.east}},
                                                    {2 * w + h, {r.south, r.west}}};
    // Where each line's other end lies in the order.
    std::vector<std::size_t> other(m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            if (j != i && ends[j].line == ends[i].line)
                other[i] = j;
    std::vector<bool> used(m, false);
    std::vector<Ring> out;
    for (std::size_t start = 0; start < m; ++start) {
        if (static_cast<int>(start % 2) != parity || used[start])
            continue;
        Ring ring;
        std::size_t arc = start;
        for (;;) {
            if (static_cast<int>(arc % 2) != parity)
                return false;
            used[arc] = true;
            // The corners between this end and the next, clockwise.
            const std::int64_t from = ends[arc].at;
            std::int64_t span = ends[(arc + 1) % m].at - from;
            // The next end lies beyond the north-west corner, where positions restart at 0.
            if (span < 0 || (m == 1))
                span += perimeter;
            // The corners are tried twice, the second time one perimeter further, for arcs that
            // wrap. From 21 to 5 with perimeter 28 the span is 12: the corners at 24 and 0 + 28
            // are 3 and 7 away and are taken. A corner where an end lies is left to the line,
            // which brings that point itself.
            for (int k = 0; k < 8; ++k) {
                const auto &[at, corner] = corners[k % 4];
                const std::int64_t d = at + (k >= 4 ? perimeter : 0) - from;
                if (d > 0 && d < span)
                    ring.push_back(corner);
            }
            // Then the line that ends there, to its other end.
            const std::size_t e = (arc + 1) % m;
            const auto &line = lines[ends[e].line];
            if (ends[e].first)
                ring.insert(ring.end(), line.begin(), line.end());
            else
                ring.insert(ring.end(), line.rbegin(), line.rend());
            // The walk goes on from the line's other end, where the next arc must have the right
            // parity and be unused, unless it is the one the ring began with.
            arc = other[e];
            if (arc == start)
                break;
            if (used[arc])
                return false;
        }
        drop_repeats(ring, true);
        if (ring.size() >= 3)
            out.push_back(std::move(ring));
    }
    // Rings are handed over only once all have closed, so on failure *rings is unchanged.
    rings->insert(rings->end(), out.begin(), out.end());
    return true;
}

} // namespace tessel::osm2img
