// Plane geometry of the compiler on semicircle coordinates: generalisation, snapping to a level's
// grid, clipping to rectangles and half-planes, joining holes to their ring, and closing lines
// that a rectangle cuts along its edge.
//
// Points made by a cut are rounded to the grid of the level being built (a multiple of 2^shift)
// and computed from the cut segment's ends in a fixed order, so that the two sides of a cut get
// the same point.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tessel::osm2img {

struct Pt {
    std::int32_t lat = 0, lon = 0;
    friend bool operator==(const Pt &, const Pt &) = default;
};

// Inclusive bounds in semicircles.
struct Rect {
    std::int32_t south = 0, west = 0, north = 0, east = 0;
    bool contains(const Pt &p) const {
        return p.lat >= south && p.lat <= north && p.lon >= west && p.lon <= east;
    }
    bool contains(const Rect &r) const {
        return r.south >= south && r.north <= north && r.west >= west && r.east <= east;
    }
    bool overlaps(const Rect &r) const {
        return r.south <= north && r.north >= south && r.west <= east && r.east >= west;
    }
};

using Ring = std::vector<Pt>; // open: the last point joins the first

Rect bounds(const std::vector<Pt> &pts);

// The nearest multiple of 2^shift (ties upward).
std::int32_t snap(std::int32_t v, unsigned shift);
Pt snap(Pt p, unsigned shift);

// Douglas-Peucker: which points stay within `tolerance` (semicircles) of the line. The first, the
// last and every point marked fixed stay.
std::vector<bool> simplify(const std::vector<Pt> &line, double tolerance,
                           const std::vector<bool> &fixed);
// The same for a ring (its first point stays).
Ring simplify_ring(const Ring &ring, double tolerance);

// Drops points equal to the one before (for rings also a last point equal to the first).
void drop_repeats(std::vector<Pt> &pts, bool ring);
double length(const std::vector<Pt> &line);
// Twice the signed area (positive counter-clockwise, north up), in square semicircles.
double area2(const Ring &ring);
// Crossing-number test; points on the boundary may go either way.
bool inside(const Ring &ring, const Pt &p);
bool inside(const std::vector<Ring> &rings, const Pt &p); // even-odd over all rings

// `inside(rings, p)` for many points against the same rings: their edges are sorted into bands
// of latitude, so that a point is tested against the edges of its own band alone.
class RingsTest {
public:
    RingsTest() = default;
    explicit RingsTest(const std::vector<Ring> &rings);
    bool inside(const Pt &p) const;

private:
    struct Edge {
        Pt a, b;
    };
    std::size_t band(std::int32_t lat) const;

    std::int32_t south_ = 0, north_ = -1;
    std::int64_t step_ = 1;
    std::vector<std::vector<Edge>> bands_;
};

// The parts of a line inside the rectangle. `from` (when given) receives for each point of each
// part the index of the line's point it is, or -1 for a point made by the cut.
std::vector<std::vector<Pt>> clip_line(const std::vector<Pt> &line, const Rect &r, unsigned shift,
                                       std::vector<std::vector<int>> *from = nullptr);
// A ring cut to the rectangle (empty when nothing of it is left).
Ring clip_ring(const Ring &ring, const Rect &r, unsigned shift);
// A ring cut to one side of a line: lon <= c (axis 0) or lat <= c (axis 1), or >= with high.
Ring cut_ring(const Ring &ring, int axis, std::int32_t c, bool high, unsigned shift);

// One ring that holds the outer ring and its holes, joined by bridges of zero width. Holes that
// no ray from them reaches the outer ring with are left out and counted in *dropped.
Ring join_holes(Ring outer, std::vector<Ring> holes, unsigned *dropped);

// Lines whose ends lie on the rectangle's edge, closed into rings along the edge. Going round
// the edge clockwise, the arcs between consecutive ends alternately lie inside and outside;
// `parity` (0 or 1) says which: the arcs that start at an even or an odd place in that order.
// Fails (false) when the lines and arcs do not close.
bool close_along(const std::vector<std::vector<Pt>> &lines, const Rect &r, int parity,
                 std::vector<Ring> *rings);
// The parity of the arcs that start where the lines end (their last points): the water side of
// coastlines, which keep the land on their left. -1 when the lines disagree.
int exit_parity(const std::vector<std::vector<Pt>> &lines, const Rect &r);

} // namespace tessel::osm2img
