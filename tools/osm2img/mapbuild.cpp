/*
 * Builds one map from a model: objects are generalised per level, cut into pieces and spread over
 * a tree of subdivisions, which is then written out with its labels. Levels go in from the
 * coarsest to the finest, because a level's pieces are shared out among subdivisions that the
 * coarser level has already made. Once the tree is complete, node marks are settled and the nodes
 * become records. Depth-first numbers, parent before children, tie together the tree, placed
 * objects, road lines and written data, so the walks must agree on that order. Road references can
 * be filled in afterwards from state kept for them.
 */
#include "mapbuild.h"

#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

namespace tessel::osm2img {

namespace {

using Clock = std::chrono::steady_clock;

// The values index the counters in fits, which reads n[1] as Indexed and n[2] as Lines, so a new
// order here would apply the limits to the wrong kinds.
enum class Sect : std::uint8_t { Points, Indexed, Lines, Areas };

// One record's worth of an object on one level, on the level's grid.
struct Piece {
    std::uint32_t object = 0;
    // Pieces made by clipping can share a number; the sorts by object and order are stable, so
    // such pieces keep the order in which they were made.
    std::uint32_t order = 0; // among the object's pieces
    Sect sect = Sect::Points;
    std::vector<Pt> pts;
    Rect box;
    // The size depends on the points and the level's bits. A piece handed on whole within its
    // level keeps the value, while a clipped piece is built afresh and starts at -1 again.
    int bytes = -1; // the record's size, once measured
    // Lines of roads: the object's line, each point's place along it (the line's own points at
    // multiples of kStep, points made by cuts between them) and, on the road's most detailed
    // level, which points are routing nodes.
    std::uint32_t part = 0;
    // Empty for lines that are not roads, and otherwise as long as pts. The numbers come from the
    // line before simplification, so points dropped there leave gaps: if points 0 and 3 are kept,
    // they have places 0 and 3 * kStep.
    std::vector<std::uint64_t> at;
    std::vector<bool> marks;
};

// The gap between neighbouring points leaves room for the places of points that cuts make later,
// so cut parts can still be ordered along the road.
constexpr std::uint64_t kStep = std::uint64_t(1) << 24;

// Drops repeated points of a road line, keeping `at` and `marks` in step; a node mark stays. Two
// routing nodes on one place stay two points: each node has its mark.
void drop_repeats(Piece &p) {
    // Without places there are no marks to keep in step, so the plain routine for points does.
    if (p.at.empty()) {
        drop_repeats(p.pts, false);
        return;
    }
    std::size_t n = 0;
    for (std::size_t j = 0; j < p.pts.size(); ++j) {
        // The two marks count as different nodes only if their places differ; the same place met
        // twice is one node and is merged.
        const bool two_nodes =
            !p.marks.empty() && n > 0 && p.marks[j] && p.marks[n - 1] && p.at[j] != p.at[n - 1];
        // The comparison is with the last point kept, not the one before it in the input, so a run
        // of equal points shrinks to its first, apart from separate nodes. The kept point also
        // keeps its own place.
        if (n > 0 && p.pts[j] == p.pts[n - 1] && !two_nodes) {
            if (!p.marks.empty() && p.marks[j])
                p.marks[n - 1] = true;
            continue;
        }
        p.pts[n] = p.pts[j];
        p.at[n] = p.at[j];
        if (!p.marks.empty())
            p.marks[n] = p.marks[j];
        ++n;
    }
    p.pts.resize(n);
    p.at.resize(n);
    if (!p.marks.empty())
        p.marks.resize(n);
}

struct Node {
    Rect rect;
    std::vector<Piece> pieces;
    std::vector<Node> children;
    // Set by to_subdiv; until then it is 0 for each node.
    std::size_t dfs = 0;
};

struct Level {
    std::uint8_t number = 0, bits = 0;
    // 32 minus the bits, so 24 bits give a shift of 8 and a grid step of 256 map units, and 22
    // bits give 1024.
    unsigned shift = 0;
    std::int64_t unit() const { return std::int64_t(1) << shift; }
};

struct Ctx {
    const Model &model;
    const Limits &limits;
    const MapPlan &plan;
};

Piece make_piece(std::uint32_t object, std::uint32_t order, Sect sect, std::vector<Pt> pts) {
    Piece p;
    p.object = object;
    p.order = order;
    p.sect = sect;
    // The bounds must be taken before the points are moved away on the next line.
    p.box = bounds(pts);
    p.pts = std::move(pts);
    return p;
}

bool is_point(const Piece &p) {
    return p.sect == Sect::Points || p.sect == Sect::Indexed;
}

// Areas of more points than a record takes are cut in two along the middle of their bounds, on
// the level's grid, until every part fits.
void cut_area(Ring ring, unsigned shift, unsigned max, std::vector<Ring> &out) {
    // A ring that already fits ends the recursion. Each cut lies strictly inside the bounds, so
    // the halves are narrower than their parent and the recursion comes to an end.
    if (ring.size() <= max) {
        out.push_back(std::move(ring));
        return;
    }
    const Rect b = bounds(ring);
    const std::int64_t w = std::int64_t(b.east) - b.west, h = std::int64_t(b.north) - b.south;
    // The longer side is tried first, and the other only if the middle of the first, once snapped,
    // falls on or beyond an edge. That happens when the side is about one grid step long.
    for (const int axis : {w >= h ? 0 : 1, w >= h ? 1 : 0}) {
        const std::int32_t lo = axis == 0 ? b.west : b.south, hi = axis == 0 ? b.east : b.north;
        const std::int32_t c = snap(static_cast<std::int32_t>((std::int64_t(lo) + hi) / 2), shift);
        if (c <= lo || c >= hi)
            continue;
        for (const bool high : {false, true}) {
            Ring part = cut_ring(ring, axis, c, high, shift);
            // Slivers with fewer than three points or without area are left out here, since they
            // would make empty records.
            if (part.size() >= 3 && area2(part) != 0)
                cut_area(std::move(part), shift, max, out);
        }
        return;
    }
    // Such a ring goes on with more than max points, so callers can't take max as a strict bound
    // for areas.
    out.push_back(std::move(ring)); // too small to cut: kept whole
}

// Slices a line into records of at most max points. Neighbouring slices share a point, so the
// drawn line has no gap: 10 points with max 4 give points 0-3, 3-6 and 6-9. max has to be at least
// 2, as the step is max - 1. The order counter belongs to the caller and runs on over all lines of
// the object.
void add_line(std::uint32_t object, std::uint32_t *order, Piece line, unsigned max,
              std::vector<Piece> &out) {
    auto slice = [](const auto &v, std::size_t from, std::size_t to) {
        using V = std::decay_t<decltype(v)>;
        // An empty list stays empty, so lines without places or marks pass through the same
        // slicing as roads do.
        return v.empty()
                   ? V{}
                   : V(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
    };
    for (std::size_t from = 0; from + 1 < line.pts.size(); from += max - 1) {
        const std::size_t to = std::min(line.pts.size(), from + max);
        Piece p = make_piece(object, (*order)++, Sect::Lines, slice(line.pts, from, to));
        p.part = line.part;
        p.at = slice(line.at, from, to);
        p.marks = slice(line.marks, from, to);
        out.push_back(std::move(p));
    }
}

void add_area(std::uint32_t object, std::uint32_t *order, Ring ring, unsigned shift, unsigned max,
              std::vector<Piece> &out) {
    std::vector<Ring> parts;
    cut_area(std::move(ring), shift, max, parts);
    for (auto &r : parts)
        out.push_back(make_piece(object, (*order)++, Sect::Areas, std::move(r)));
}

// The places along the road of a cut part's points: a point made by the cut lies on the step of
// the piece that leads to (or from) its neighbour in the part; a part of cut points alone takes the
// step it is nearest to. (A road doubling back lies near its own other steps.)
void place_cut_points(const Piece &p, const std::vector<int> &idx, Piece &q) {
    // idx gives, for each point of q, its index in p, or a negative number for a point made by the
    // cut. With idx {-1, 4, 5, -1} the first point lies on the step from 4 to 5's predecessor
    // side, that is 3 to 4, and the last on the step from 5 to 6.
    q.at.resize(q.pts.size());
    if (!p.marks.empty())
        q.marks.assign(q.pts.size(), false);
    for (std::size_t j = 0; j < q.pts.size(); ++j) {
        if (idx[j] >= 0) {
            q.at[j] = p.at[static_cast<std::size_t>(idx[j])];
            if (!p.marks.empty())
                q.marks[j] = p.marks[static_cast<std::size_t>(idx[j])];
            continue;
        }
        const Pt &x = q.pts[j];
        // By default the whole line is searched; a neighbour that is an original point narrows the
        // search to one step. The following point is asked first, then the preceding one.
        std::size_t best = 0, first = 0, last = p.pts.size() - 1;
        if (j + 1 < q.pts.size() && idx[j + 1] > 0)
            first = last = static_cast<std::size_t>(idx[j + 1] - 1);
        else if (j > 0 && idx[j - 1] >= 0 && std::size_t(idx[j - 1]) + 1 < p.pts.size())
            first = last = static_cast<std::size_t>(idx[j - 1]);
        double best_d = -1, best_t = 0;
        for (std::size_t a = first; a + 1 < p.pts.size() && a <= last; ++a) {
            const double ax = p.pts[a].lon, ay = p.pts[a].lat;
            const double dx = p.pts[a + 1].lon - ax, dy = p.pts[a + 1].lat - ay;
            const double l2 = dx * dx + dy * dy;
            // Projects the point on the step, as a fraction from 0 to 1. A step without length,
            // such as two nodes on one place, has l2 of 0 and takes fraction 0 instead of dividing
            // by it.
            double t = l2 > 0 ? ((x.lon - ax) * dx + (x.lat - ay) * dy) / l2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double d = std::hypot(ax + t * dx - x.lon, ay + t * dy - x.lat);
            // The strict comparison lets the earliest step win when several are equally near.
            if (best_d < 0 || d < best_d) {
                best_d = d;
                best = a;
                best_t = t;
            }
        }
        const std::uint64_t lo = p.at[best], hi = p.at[best + 1];
        // Keeps the new place strictly between its neighbours when there is room, so it can't be
        // taken for one of theirs. With lo 100 and hi 110 the span is 8, and fractions 0, 0.5 and
        // 1 give 101, 105 and 109.
        const std::uint64_t span = hi > lo + 2 ? hi - lo - 2 : 0;
        q.at[j] = lo + 1 + static_cast<std::uint64_t>(best_t * static_cast<double>(span));
    }
}

// The piece (or its parts) inside a rectangle.
void clip_into(const Piece &p, const Rect &r, unsigned shift, unsigned max,
               std::vector<Piece> &out) {
    if (!r.overlaps(p.box))
        return;
    // The copy keeps its order, marks and measured size, which is why an untouched piece needs no
    // new encoding.
    if (r.contains(p.box)) {
        out.push_back(p);
        return;
    }
    // A local copy: the parts of a clipped line all take the piece's own number, while parts of an
    // area count up from it.
    std::uint32_t order = p.order;
    switch (p.sect) {
    case Sect::Points:
    case Sect::Indexed:
        return; // a point lies in one rectangle, chosen by the caller
    case Sect::Lines: {
        std::vector<std::vector<int>> idx;
        auto parts = clip_line(p.pts, r, shift, p.at.empty() ? nullptr : &idx);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Piece q = make_piece(p.object, order, Sect::Lines, std::move(parts[k]));
            q.part = p.part;
            if (!p.at.empty())
                place_cut_points(p, idx[k], q);
            // Snapped cut points can fall on their neighbours. Repeats go before the test below,
            // so that a line merely touching the rectangle in one point leaves no record, unless
            // two routing nodes share that point.
            drop_repeats(q);
            if (q.pts.size() >= 2) {
                q.box = bounds(q.pts);
                out.push_back(std::move(q));
            }
        }
        return;
    }
    case Sect::Areas: {
        Ring ring = clip_ring(p.pts, r, shift);
        if (ring.size() >= 3 && area2(ring) != 0)
            add_area(p.object, &order, std::move(ring), shift, max, out);
        return;
    }
    }
}

// Pieces shared out among rectangles that tile a region: lines and areas cut to each, points to
// the first rectangle that holds them.
std::vector<std::vector<Piece>> share(std::vector<Piece> &&pieces, const std::vector<Rect> &rects,
                                      unsigned shift, unsigned max) {
    // The result runs parallel to rects, and a rectangle that receives nothing keeps an empty
    // list.
    std::vector<std::vector<Piece>> out(rects.size());
    for (auto &p : pieces) {
        if (is_point(p)) {
            for (std::size_t i = 0; i < rects.size(); ++i)
                if (rects[i].contains(p.pts[0])) {
                    // The break has to follow the move: a point on a shared edge is held by both
                    // rectangles, and going on would read a piece already moved from and place it
                    // twice.
                    out[i].push_back(std::move(p));
                    break;
                }
            continue;
        }
        for (std::size_t i = 0; i < rects.size(); ++i)
            clip_into(p, rects[i], shift, max, out[i]);
    }
    return out;
}

// Gives the size a piece will take in its subdivision and remembers it, because split asks again
// for the same pieces after every halving. Only coordinates are encoded here, without node marks;
// build_map checks the written sizes against hard_bytes afterwards.
int record_bytes(Piece &p, const Ctx &ctx, unsigned bits) {
    if (p.bytes >= 0)
        return p.bytes;
    switch (p.sect) {
    case Sect::Points:
        p.bytes = ctx.model.objects[p.object].subtype >= 0 ? 9 : 8;
        break;
    case Sect::Indexed:
        p.bytes = 8;
        break;
    default: {
        std::vector<mapimg::StreamPoint> sp;
        for (const auto &q : p.pts)
            sp.push_back({q.lat, q.lon});
        const auto s = mapimg::encode_stream(sp, {bits});
        // The length field counts one less than the stream's bytes and takes a second byte above
        // 255. A stream of 256 bytes gives 8 + 1 + 256 = 265, one of 257 gives 8 + 2 + 257 = 267.
        const std::size_t len = s.bytes.size() - 1;
        p.bytes = static_cast<int>(8 + (len > 255 ? 2 : 1) + s.bytes.size());
    }
    }
    return p.bytes;
}

bool fits(const Rect &r, std::vector<Piece> &pieces, const Level &lv, const Ctx &ctx) {
    // Half sizes in grid steps, computed in 64 bits because the width of a rectangle can exceed 32
    // signed bits. to_subdiv stores the same values in 16-bit fields.
    const std::int64_t hw = ((std::int64_t(r.east) - r.west) / 2) >> lv.shift;
    const std::int64_t hh = ((std::int64_t(r.north) - r.south) / 2) >> lv.shift;
    if (hw > 0x7FFF || hh > 0x7FFF)
        return false;
    std::size_t n[4] = {0, 0, 0, 0};
    for (const auto &p : pieces)
        ++n[static_cast<int>(p.sect)];
    // The cheap counts are tested first, so that no line is encoded for a list that is too long
    // anyway.
    if (pieces.size() > ctx.limits.objects || n[2] > ctx.limits.lines || n[1] > ctx.limits.indexed)
        return false;
    std::size_t bytes = 0, sections = 0;
    for (const auto c : n)
        sections += c ? 1 : 0;
    // Two bytes for each kind of object present beyond the first: points, lines and areas together
    // cost 4. An empty list costs nothing, so an empty rectangle of acceptable size passes.
    bytes = sections ? 2 * (sections - 1) : 0;
    for (auto &p : pieces)
        bytes += static_cast<std::size_t>(record_bytes(p, ctx, lv.bits));
    return bytes <= ctx.limits.soft_bytes;
}

std::vector<Node> split(const Rect &rect, std::vector<Piece> &&pieces, const Level &lv,
                        const Ctx &ctx) {
    std::vector<Node> out;
    // Empty rectangles become nodes too, so the nodes returned still cover the whole rectangle.
    if (fits(rect, pieces, lv, ctx)) {
        out.push_back({rect, std::move(pieces), {}, 0});
        return out;
    }
    // Cuts fall on multiples of two grid steps from the edge, so a rectangle an even number of
    // steps wide gives halves that are even as well, and their half widths are whole steps. With a
    // step of 256 and a width of 2560, wn is 5, the cut is at 1024, and the half widths are 2 and
    // 3 steps.
    const std::int64_t unit2 = 2 * lv.unit();
    const std::int64_t wn = (std::int64_t(rect.east) - rect.west) / unit2;
    const std::int64_t hn = (std::int64_t(rect.north) - rect.south) / unit2;
    std::vector<Rect> halves;
    if (wn >= 2 || hn >= 2) {
        Rect a = rect, b = rect;
        if (wn >= hn) {
            a.east = b.west = static_cast<std::int32_t>(rect.west + (wn / 2) * unit2);
        } else {
            a.north = b.south = static_cast<std::int32_t>(rect.south + (hn / 2) * unit2);
        }
        halves = {a, b};
        auto parts = share(std::move(pieces), halves, lv.shift, ctx.limits.points_per_record);
        for (std::size_t i = 0; i < 2; ++i)
            for (auto &n : split(halves[i], std::move(parts[i]), lv, ctx))
                out.push_back(std::move(n));
        return out;
    }
    // The smallest rectangle still holds too much: share the objects out among subdivisions of
    // the same rectangle.
    if (pieces.size() < 2) {
        // A single piece over the limits can't be divided further and is kept as it is.
        out.push_back({rect, std::move(pieces), {}, 0});
        return out;
    }
    // Both halves keep the same rectangle and their nodes are appended one after the other.
    // descend relies on this: it recognises such nodes by comparing each with its neighbour.
    const std::size_t half = pieces.size() / 2;
    std::vector<Piece> first(std::make_move_iterator(pieces.begin()),
                             std::make_move_iterator(pieces.begin() + static_cast<long>(half)));
    std::vector<Piece> second(std::make_move_iterator(pieces.begin() + static_cast<long>(half)),
                              std::make_move_iterator(pieces.end()));
    for (auto *part : {&first, &second})
        for (auto &n : split(rect, std::move(*part), lv, ctx))
            out.push_back(std::move(n));
    return out;
}

bool same_rect(const Rect &a, const Rect &b) {
    return a.south == b.south && a.north == b.north && a.west == b.west && a.east == b.east;
}

// Takes the pieces of level `target` down the tree to the subdivisions of the level above it
// and splits each of those into its children.
void descend(Node &n, std::size_t at, std::size_t target, std::vector<Piece> &&pieces,
             const std::vector<Level> &levels, const Ctx &ctx) {
    const Level &lv = levels[target];
    // Levels are numbered downwards from the root, so each step into the children lowers `at` by
    // one. With three levels and target 0, the walk goes from the root at 3 through 2 to the nodes
    // at 1, whose children are made here. The coarser levels must have been placed before.
    if (at == target + 1) {
        n.children = split(n.rect, std::move(pieces), lv, ctx);
        return;
    }
    // Children with the rectangle of the child before them share out one rectangle's objects:
    // the first of them takes what lies below.
    std::vector<Rect> rects;
    std::vector<Node *> kids;
    for (std::size_t i = 0; i < n.children.size(); ++i) {
        // Sharing among equal rectangles would put every line and area below each of them, and so
        // draw it several times. Comparing with the child just before is enough for a run of any
        // length.
        if (i > 0 && same_rect(n.children[i].rect, n.children[i - 1].rect))
            continue;
        rects.push_back(n.children[i].rect);
        kids.push_back(&n.children[i]);
    }
    auto parts = share(std::move(pieces), rects, lv.shift, ctx.limits.points_per_record);
    for (std::size_t i = 0; i < kids.size(); ++i)
        descend(*kids[i], at - 1, target, std::move(parts[i]), levels, ctx);
}

// The most detailed level of the map an object is on (0: none).
std::uint8_t finest_bits(const Object &o, const MapPlan &plan) {
    // Returns the first match, which is the most detailed because plan.bits runs from fine to
    // coarse.
    for (const auto b : plan.bits)
        if (on_level(o, plan.base, b))
            return b;
    return 0;
}

// The objects of one level, generalised and snapped to its grid.
std::vector<Piece> generalise(const Model &m, const Level &lv, const MapPlan &plan,
                              const Limits &limits, Counts &counts) {
    const bool base = plan.base;
    const double u = double(lv.unit());
    // Half a grid step on the most detailed level, a full one elsewhere: 128 map units at 24 bits
    // on level 0, but 1024 at 22 bits on level 1.
    const double tolerance = lv.number == 0 ? u / 2 : u;
    const unsigned max = limits.points_per_record;
    // Suffix for the names of the counters, for example dropped_short_lines_22_detail.
    std::string at = "_";
    at += std::to_string(lv.bits);
    at += base ? "_base" : "_detail";
    // Nodes where kept roads meet (or one road meets itself) stay.
    std::vector<std::int64_t> road_nodes;
    for (const auto &o : m.objects)
        if (o.road && on_level(o, base, lv.bits))
            for (const auto &part : o.nodes)
                for (const auto n : part)
                    if (n != 0 && n != kAddressPoint)
                        road_nodes.push_back(n);
    // The list holds a node once for each time a road passes it, so after sorting, two equal
    // entries mean a meeting. A closed road has its first node twice and is thereby held at that
    // point.
    std::sort(road_nodes.begin(), road_nodes.end());
    auto junction = [&](std::int64_t n) {
        const auto r = std::equal_range(road_nodes.begin(), road_nodes.end(), n);
        return r.second - r.first >= 2;
    };
    std::vector<Piece> out;
    for (std::uint32_t i = 0; i < m.objects.size(); ++i) {
        const Object &o = m.objects[i];
        if (!on_level(o, base, lv.bits))
            continue;
        std::uint32_t order = 0;
        switch (o.kind) {
        case ObjKind::Line:
            for (std::size_t k = 0; k < o.lines.size(); ++k) {
                const auto &line = o.lines[k];
                // Routing nodes stay on the road's most detailed level of the map.
                const std::vector<bool> *nodes = nullptr;
                // Marks are taken only if the plan's list has exactly one entry for each point of
                // this line; otherwise the line is treated as one without routing nodes.
                if (o.road && plan.nodes && i < plan.nodes->size() && k < (*plan.nodes)[i].size() &&
                    (*plan.nodes)[i][k].size() == line.size() && lv.bits == finest_bits(o, plan))
                    nodes = &(*plan.nodes)[i][k];
                // Points set here survive simplification. Losing a junction on one of two roads
                // would pull them apart on the map. For roads, o.nodes must have the same shape as
                // o.lines.
                std::vector<bool> fixed(line.size(), false);
                if (o.road)
                    for (std::size_t j = 0; j < line.size(); ++j)
                        fixed[j] = (o.nodes[k][j] != 0 && o.nodes[k][j] != kAddressPoint &&
                                    junction(o.nodes[k][j])) ||
                                   (nodes && (*nodes)[j]);
                const auto keep = simplify(line, tolerance, fixed);
                Piece p;
                p.part = static_cast<std::uint32_t>(k);
                for (std::size_t j = 0; j < line.size(); ++j)
                    if (keep[j]) {
                        p.pts.push_back(snap(line[j], lv.shift));
                        // The index in the full line is stored, not the count of kept points, so
                        // places from different pieces of one line can be compared.
                        if (o.road)
                            p.at.push_back(j * kStep);
                        if (nodes)
                            p.marks.push_back((*nodes)[j]);
                    }
                drop_repeats(p);
                // A road with two nodes left is kept however short it is, even if both nodes were
                // snapped to one grid point. Other lines need a length of two grid steps, 2048 map
                // units at 22 bits.
                const bool routable =
                    std::count(p.marks.begin(), p.marks.end(), true) >= 2; // keeps its nodes
                if (p.pts.size() < 2 || (length(p.pts) < 2 * u && !routable)) {
                    ++counts["dropped_short_lines" + at];
                    continue;
                }
                add_line(i, &order, std::move(p), max, out);
            }
            break;
        case ObjKind::Area:
            for (const auto &poly : o.polys) {
                // Snapping can flatten a small ring, so the test for points and area comes last.
                // An empty result tells the caller that the ring is gone.
                auto prepare = [&](const Ring &r) {
                    Ring s = simplify_ring(r, tolerance);
                    for (auto &p : s)
                        p = snap(p, lv.shift);
                    drop_repeats(s, true);
                    if (s.size() < 3 || area2(s) == 0)
                        s.clear();
                    return s;
                };
                Ring outer = prepare(poly.outer);
                if (outer.empty()) {
                    // The holes of a dropped outer ring go with it and are not counted separately.
                    ++counts["dropped_small_rings" + at];
                    continue;
                }
                std::vector<Ring> holes;
                for (const auto &h : poly.holes) {
                    Ring s = prepare(h);
                    if (s.empty())
                        ++counts["dropped_small_rings" + at];
                    else
                        holes.push_back(std::move(s));
                }
                unsigned lost = 0;
                // Holes are worked into the outer ring, since a record holds a single list of
                // points. The ring grows by this, so add_area cuts to the limit only afterwards.
                Ring joined = join_holes(std::move(outer), std::move(holes), &lost);
                counts["dropped_holes" + at] += lost;
                add_area(i, &order, std::move(joined), lv.shift, max, out);
            }
            break;
        case ObjKind::Point:
        case ObjKind::City:
            out.push_back(make_piece(i, 0, o.kind == ObjKind::City ? Sect::Indexed : Sect::Points,
                                     {snap(o.pt, lv.shift)}));
            break;
        }
    }
    return out;
}

// Division in C++ truncates towards zero, so a negative value with a remainder needs one step
// more: -300 with unit 256 gives -1, then -2, hence -512. An exact -512 stays.
std::int32_t round_down(std::int32_t v, std::int64_t unit) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(
        INT32_MIN, (std::int64_t(v) / unit - (v < 0 && v % unit ? 1 : 0)) * unit));
}
// A value already on the grid stays, and 300 with unit 256 becomes 512. The cap is the largest
// multiple of the unit in 32 bits, 2147483392 for 256, so at the very top of the range the result
// is below v.
std::int32_t round_up(std::int32_t v, std::int64_t unit) {
    const std::int64_t d = std::int64_t(round_down(v, unit));
    const std::int64_t r = d == v ? d : d + unit;
    return static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX - (INT32_MAX % unit), r));
}

struct PlacedObject {
    std::uint32_t object;
    std::size_t level; // index, most detailed first
    std::size_t dfs;
    // Counted from 1 within the subdivision. Points of both kinds share one count with the indexed
    // ones first, while lines and areas each have their own.
    std::uint16_t index;
};

mapimg::Subdiv to_subdiv(Node &n, const Level &lv, const std::vector<Level> &levels, std::size_t at,
                         const Model &m, const MapLabels &ml, std::vector<std::size_t> &dfs_level,
                         std::vector<PlacedObject> &placed, std::vector<LevelStats> &stats,
                         const MapPlan &plan, std::vector<BuiltMap::RoadLine> &roads) {
    mapimg::Subdiv s;
    // The number is taken before the children are visited, which puts parents first. claim_marks
    // and set_road_refs count in the same way, and the built data is looked up by this number.
    n.dfs = dfs_level.size();
    dfs_level.push_back(at);
    s.lat = static_cast<std::int32_t>((std::int64_t(n.rect.south) + n.rect.north) / 2);
    s.lon = static_cast<std::int32_t>((std::int64_t(n.rect.west) + n.rect.east) / 2);
    s.half_w =
        static_cast<std::uint16_t>(((std::int64_t(n.rect.east) - n.rect.west) / 2) >> lv.shift);
    s.half_h =
        static_cast<std::uint16_t>(((std::int64_t(n.rect.north) - n.rect.south) / 2) >> lv.shift);
    auto by_object = [](const Piece &a, const Piece &b) {
        return std::tie(a.object, a.order) < std::tie(b.object, b.order);
    };
    std::vector<Piece *> pts, idx, lines, areas;
    for (auto &p : n.pieces) {
        switch (p.sect) {
        case Sect::Points:
            pts.push_back(&p);
            break;
        case Sect::Indexed:
            idx.push_back(&p);
            break;
        case Sect::Lines:
            lines.push_back(&p);
            break;
        case Sect::Areas:
            areas.push_back(&p);
            break;
        }
    }
    // Object, then order, is also the key claim_marks sorts lines by, so both see a subdivision's
    // lines in one sequence.
    auto sort = [&](std::vector<Piece *> &v) {
        std::stable_sort(v.begin(), v.end(),
                         [&](const Piece *a, const Piece *b) { return by_object(*a, *b); });
    };
    sort(pts);
    sort(idx);
    sort(lines);
    // Areas largest first, so that smaller ones are drawn over them.
    std::stable_sort(areas.begin(), areas.end(), [&](const Piece *a, const Piece *b) {
        const double sa = m.objects[a->object].area_m2, sb = m.objects[b->object].area_m2;
        if (sa != sb)
            return sa > sb;
        return by_object(*a, *b);
    });
    const std::size_t level_idx = at;
    std::uint16_t k = 0;
    for (const Piece *p : idx) {
        const Object &o = m.objects[p->object];
        mapimg::RgnPoint rp{static_cast<std::uint8_t>(o.type), p->pts[0].lat, p->pts[0].lon};
        rp.label = ml.label[p->object];
        s.indexed.push_back(rp);
        placed.push_back({p->object, level_idx, n.dfs, ++k});
    }
    for (const Piece *p : pts) {
        const Object &o = m.objects[p->object];
        mapimg::RgnPoint rp{static_cast<std::uint8_t>(o.type), p->pts[0].lat, p->pts[0].lon};
        rp.has_subtype = o.subtype >= 0;
        // A missing subtype is negative and is written as 0; has_subtype keeps it apart from a
        // real 0.
        rp.subtype = static_cast<std::uint8_t>(std::max(0, o.subtype));
        if (const auto &prop = ml.prop[p->object]) {
            rp.label = *prop;
            rp.property = true;
        } else {
            rp.label = ml.label[p->object];
        }
        s.points.push_back(rp);
        placed.push_back({p->object, level_idx, n.dfs, ++k});
    }
    // Lines and areas go through one loop, and comparing `out` with s.lines tells them apart where
    // only lines have a meaning, as for direction and road data.
    for (auto [list, out] : {std::pair(&lines, &s.lines), std::pair(&areas, &s.areas)}) {
        k = 0;
        for (const Piece *p : *list) {
            const Object &o = m.objects[p->object];
            mapimg::RgnLine l;
            l.type = static_cast<std::uint8_t>(o.type);
            l.direction = out == &s.lines && o.oneway;
            l.label = ml.label[p->object];
            for (const auto &q : p->pts)
                l.points.push_back({q.lat, q.lon});
            if (out == &s.lines && o.road) {
                // Each node's mark is on one part alone (claim_marks).
                std::uint32_t marks = 0;
                for (std::size_t j = 0; j < p->marks.size(); ++j) {
                    const bool mark = p->marks[j];
                    l.points[j].extra = mark ? 1 : 0;
                    marks += mark ? 1 : 0;
                }
                if (plan.road_refs) {
                    l.net_ref = true;
                    // Set for each part that carries a list of marks, even if claim_marks has
                    // cleared them all.
                    l.extra_bit = !p->marks.empty();
                }
                // k still has its old value here, so k + 1 is the index that the entry in placed
                // gets just below.
                roads.push_back({p->object, p->part, at, n.dfs, static_cast<std::uint16_t>(k + 1),
                                 p->at.front(), marks});
            }
            out->push_back(std::move(l));
            placed.push_back({p->object, level_idx, n.dfs, ++k});
        }
    }
    LevelStats &st = stats[at];
    ++st.subdivisions;
    st.points += pts.size();
    st.indexed += idx.size();
    st.lines += lines.size();
    st.areas += areas.size();
    for (auto &c : n.children)
        s.children.push_back(to_subdiv(c, levels[at - 1], levels, at - 1, m, ml, dfs_level, placed,
                                       stats, plan, roads));
    return s;
}

// Each routing node of a road keeps its mark on one part of the road's lines alone: the first
// part, in the order of the road's record (by place along the road, then subdivision and index),
// that holds it. A part's first point is the end of the part before it; a stretch along a
// subdivision's edge lies in the subdivisions on both sides.
void claim_marks(Node &root) {
    struct Ref {
        Piece *piece;
        std::size_t dfs, at_node;
    };
    // Grouped by object and line, since places along the road can be compared only within one
    // line.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Ref>> by_line;
    std::size_t dfs = 0;
    std::function<void(Node &)> visit = [&](Node &n) {
        // Numbers nodes as to_subdiv will, before it has run. The pointers collected stay valid
        // because the tree is not changed during the walk.
        const std::size_t here = dfs++;
        std::vector<Piece *> lines;
        for (auto &p : n.pieces)
            if (p.sect == Sect::Lines)
                lines.push_back(&p);
        std::stable_sort(lines.begin(), lines.end(), [](const Piece *a, const Piece *b) {
            return std::tie(a->object, a->order) < std::tie(b->object, b->order);
        });
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!lines[i]->marks.empty())
                by_line[{lines[i]->object, lines[i]->part}].push_back({lines[i], here, i});
        for (auto &c : n.children)
            visit(c);
    };
    visit(root);
    for (auto &[line, refs] : by_line) {
        std::stable_sort(refs.begin(), refs.end(), [](const Ref &a, const Ref &b) {
            return std::tie(a.piece->at.front(), a.dfs, a.at_node) <
                   std::tie(b.piece->at.front(), b.dfs, b.at_node);
        });
        // The first insertion of a place succeeds and keeps its mark; later ones clear theirs. If
        // records 0-3 and 3-6 both mark point 3, its place is 3 * kStep in both and only the first
        // keeps the mark.
        std::set<std::uint64_t> claimed;
        for (const auto &r : refs)
            for (std::size_t j = 0; j < r.piece->marks.size(); ++j)
                if (r.piece->marks[j] && !claimed.insert(r.piece->at[j]).second)
                    r.piece->marks[j] = false;
    }
}

} // namespace

// Smallest area drawn at a given resolution. Resolutions without a case of their own take the
// default: 23 bits give 0, 14 bits give 8e6, which is 8 square kilometres.
double min_area_m2(std::uint8_t bits) {
    switch (bits) {
    case 24:
        return 0;
    case 22:
        return 2e3; // 0.2 ha
    case 20:
        return 5e4; // 5 ha
    case 18:
        return 5e5; // 50 ha
    case 16:
        return 2e6;
    default:
        return bits > 22 ? 0 : 8e6;
    }
}

bool on_level(const Object &o, bool base, std::uint8_t bits) {
    // The bits stored in the object are the coarsest level it appears on; it is also on the finer
    // ones. 0 keeps it off that map altogether.
    const std::uint8_t from = base ? o.base_bits : o.detail_bits;
    if (from == 0 || bits < from)
        return false;
    // Where the base map's finest level is drawn, the detailed map is drawn at the same
    // resolution over it: a road that the detailed map has there is left to it.
    if (base && bits == kBaseFinestBits && o.road && o.detail_bits != 0 && o.detail_bits <= bits)
        return false;
    // Only sized areas are filtered: one of 30000 m2 passes at 22 bits, where 2e3 is asked, and is
    // left out at 20 bits, where 5e4 is.
    return o.kind != ObjKind::Area || !o.sized || o.area_m2 >= min_area_m2(bits);
}

// refs runs parallel to m.road_lines in the order build_map left them. The call works once per
// map: both paths release rgn_map at the end, and without it the check below throws.
void set_road_refs(BuiltMap &m, const std::vector<std::uint32_t> &refs) {
    if (!m.rgn_map || refs.size() != m.road_lines.size())
        throw std::logic_error("road references without the map's road lines");
    // A line that takes a reference keeps its record's size and flags: the reference goes where
    // the label lies. A line that takes none loses its flags and node marks, which changes its
    // record, and the map is written again.
    if (std::find(refs.begin(), refs.end(), kNoRoadRef) == refs.end()) {
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const auto &r = m.road_lines[i];
            // line_at is looked up by depth-first number and then by index, which counts from 1.
            // at() throws on a number out of range instead of writing elsewhere in the data.
            mapimg::set_line_label(m.rgn, m.line_at.at(r.dfs).at(r.index - 1u), refs[i]);
        }
        m.rgn_map.reset();
        // Swapping with an empty temporary also gives back the memory, which clear() would keep.
        decltype(m.line_at)().swap(m.line_at);
        return;
    }
    // Rebuilds the depth-first numbering of to_subdiv, so that r.dfs finds its subdivision. The
    // pointers hold as long as no children are added or removed.
    std::vector<mapimg::Subdiv *> by_dfs;
    auto walk = [&](auto &self, mapimg::Subdiv &s) -> void {
        by_dfs.push_back(&s);
        for (auto &c : s.children)
            self(self, c);
    };
    for (auto &t : m.rgn_map->top)
        walk(walk, t);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const auto &r = m.road_lines[i];
        mapimg::RgnLine &l = by_dfs.at(r.dfs)->lines.at(r.index - 1u);
        if (refs[i] == kNoRoadRef) {
            l.net_ref = l.extra_bit = false;
            continue;
        }
        l.label = refs[i];
    }
    // Both parts are replaced together, since a change in record sizes moves the data that the
    // subdivisions refer to.
    const auto built = m.rgn_map->build();
    m.tre = built.tre;
    m.rgn = built.rgn;
    m.rgn_map.reset();
    decltype(m.line_at)().swap(m.line_at);
}

mapimg::DateTime datetime(const Date &d) {
    return {static_cast<std::uint16_t>(d.year),  static_cast<std::uint8_t>(d.month),
            static_cast<std::uint8_t>(d.day),    static_cast<std::uint8_t>(d.hour),
            static_cast<std::uint8_t>(d.minute), static_cast<std::uint8_t>(d.second)};
}

BuiltMap build_map(const Model &model, const MapPlan &plan, const Limits &limits) {
    BuiltMap out;
    const auto t0 = Clock::now();
    std::vector<Level> levels;
    for (std::size_t i = 0; i < plan.bits.size(); ++i)
        levels.push_back({static_cast<std::uint8_t>(i), plan.bits[i], 32u - plan.bits[i]});
    const Level top{static_cast<std::uint8_t>(plan.bits.size()), plan.top_bits,
                    32u - plan.top_bits};
    // The top level comes last, at index n, so that a level's index equals its number and a higher
    // number means less detail.
    levels.push_back(top);
    const std::size_t n = plan.bits.size();
    Ctx ctx{model, limits, plan};

    // The top level: one empty subdivision over the box, its edges on that level's grid.
    Node root;
    const std::int64_t unit2 = 2 * top.unit();
    // Edges are rounded outwards to two grid steps, so the box is covered and the half sizes are
    // whole steps. A box without height or width would stay empty, so it is given one such cell
    // below.
    root.rect = {round_down(model.box.south, unit2), round_down(model.box.west, unit2),
                 round_up(model.box.north, unit2), round_up(model.box.east, unit2)};
    if (root.rect.north == root.rect.south)
        root.rect.north = static_cast<std::int32_t>(root.rect.south + unit2);
    if (root.rect.east == root.rect.west)
        root.rect.east = static_cast<std::int32_t>(root.rect.west + unit2);
    // Each level is generalised while the one above it is placed in the tree: one generalisation
    // at a time, the only writer of the counts (unless one thread was asked for).
    const auto level = [&](std::size_t t) {
        return generalise(model, levels[t], plan, limits, out.counts);
    };
    std::vector<Piece> pieces = n ? level(n - 1) : std::vector<Piece>{};
    // With three levels, level 2 is generalised first. Then level 1 is generalised while 2 is
    // placed, and level 0 while 1 is placed; the last round starts nothing.
    for (std::size_t t = n; t-- > 0;) {
        std::future<std::vector<Piece>> next;
        // Waiting for the result before the next round keeps one writer on the counts. If descend
        // throws, the future of an async task waits in its destructor, so the task can't outlive
        // the locals it refers to. A deferred task runs inside get().
        if (t > 0)
            next = std::async(plan.threads == 1 ? std::launch::deferred : std::launch::async, level,
                              t - 1);
        descend(root, n, t, std::move(pieces), levels, ctx);
        if (next.valid())
            pieces = next.get();
    }
    // Needs the finished tree, as a node can lie in several subdivisions, and must come before
    // to_subdiv, which writes and counts the marks.
    claim_marks(root);
    const auto t1 = Clock::now();

    mapimg::RgnMap rm;
    rm.level_numbers.clear();
    rm.level_bits.clear();
    // Levels are listed from the top level down, the reverse of their order in `levels`.
    for (std::size_t i = n + 1; i-- > 0;) {
        rm.level_numbers.push_back(levels[i].number);
        rm.level_bits.push_back(levels[i].bits);
    }
    rm.no_objects = {true};
    rm.ext_flags = 0;
    rm.ext_rec_size = 0;
    out.levels.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        out.levels[i].number = levels[i].number;
        out.levels[i].bits = levels[i].bits;
    }
    // The labels of the objects the map holds.
    std::vector<bool> on_map(model.objects.size(), false);
    for (std::size_t i = 0; i < model.objects.size(); ++i)
        for (const auto bits : plan.bits)
            if (on_level(model.objects[i], plan.base, bits))
                on_map[i] = true;
    const auto tl = Clock::now();
    Places none;
    // Without places the list still needs one entry for each object.
    if (!plan.places)
        none.props.resize(model.objects.size());
    MapLabels ml = make_labels(model, on_map, plan.places ? *plan.places : none, plan.texts,
                               datetime(model.date));
    // Copied, not moved, since to_subdiv reads ml.label for the records later on.
    out.labels = ml.label;
    out.road_labels = std::move(ml.road_labels);
    out.country_labels = ml.data.countries;
    for (const auto &r : ml.data.regions)
        out.region_labels.push_back(r.label);
    for (const auto &c : ml.data.cities)
        out.city_labels.push_back(c.label);
    out.postcode_labels = ml.data.index;
    out.label_seconds = std::chrono::duration<double>(Clock::now() - tl).count();

    std::vector<PlacedObject> placed;
    std::vector<std::size_t> dfs_level;
    rm.top.push_back(to_subdiv(root, top, levels, n, model, ml, dfs_level, placed, out.levels, plan,
                               out.road_lines));
    // The count includes the top subdivision and the empty ones.
    std::size_t total = 0;
    for (const auto &l : out.levels)
        total += l.subdivisions;
    if (total > limits.subdivisions)
        throw std::runtime_error("the map " + plan.name + " needs " + std::to_string(total) +
                                 " subdivisions, more than " + std::to_string(limits.subdivisions));

    // Overviews: each type with the highest level it occurs on.
    std::map<std::pair<std::uint16_t, int>, std::uint8_t> ovw[3];
    for (const auto &p : placed) {
        const Object &o = model.objects[p.object];
        const std::uint8_t lvl = levels[p.level].number;
        const int k = o.kind == ObjKind::Line ? 0 : o.kind == ObjKind::Area ? 1 : 2;
        auto &e = ovw[k][{o.type, k == 2 ? std::max(0, o.subtype) : 0}];
        e = std::max(e, lvl);
    }
    mapimg::Tre &tre = rm.tre;
    tre.header_len = 188;
    tre.version = 1;
    tre.created = datetime(model.date);
    tre.north = round_up(model.box.north, 256);
    tre.south = round_down(model.box.south, 256);
    tre.east = round_up(model.box.east, 256);
    tre.west = round_down(model.box.west, 256);
    // Map properties: coverage from the map's own areas of type 0x4B (bit 0), the draw
    // priority (bits 8-12); the product kind in the second word (bits 16-23).
    tre.props = 1u | std::uint32_t(plan.priority & 0x1F) << 8;
    tre.props2 = 3u << 16;
    tre.map_number = plan.number & 0x0FFFFFFF;
    tre.note = plan.note;
    tre.map_texts = ml.texts;
    for (int k = 0; k < 3; ++k)
        for (const auto &[key, lvl] : ovw[k])
            tre.ovw[k].push_back({static_cast<std::uint8_t>(key.first), lvl,
                                  static_cast<std::uint8_t>(key.second), 0});

    auto built = rm.build();
    out.tre = std::move(built.tre);
    out.rgn = std::move(built.rgn);

    // Every subdivision's data stays below 64 KB.
    std::vector<std::uint32_t> starts(built.data_at);
    std::sort(starts.begin(), starts.end());
    // The last subdivision has no successor to end it, so the end of the data is worked out from
    // the header's length and the four-byte size stored at offset 25.
    const auto data_end =
        static_cast<std::uint32_t>(rm.rgn_header_len + mapimg::get_le(out.rgn, 25, 4));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : data_end;
        if (end - starts[i] > limits.hard_bytes)
            throw std::runtime_error("a subdivision of " + plan.name + " holds more than " +
                                     std::to_string(limits.hard_bytes) + " bytes");
    }
    // The largest subdivision of each level.
    for (std::size_t i = 0; i < built.data_at.size(); ++i) {
        // The next larger start ends the block: with starts 100 and 150, the subdivision at 100
        // has 50 bytes.
        const auto it = std::upper_bound(starts.begin(), starts.end(), built.data_at[i]);
        const std::size_t size = (it == starts.end() ? data_end : *it) - built.data_at[i];
        auto &largest = out.levels[dfs_level[i]].largest_subdivision;
        largest = std::max(largest, size);
    }

    // n levels are enough, since the top subdivision holds no objects. An id has the subdivision's
    // number in the upper 16 bits and the index in the lower: number 5, index 3 gives 0x50003.
    out.ids.assign(model.objects.size(), std::vector<std::vector<std::uint32_t>>(n));
    for (const auto &p : placed)
        out.ids[p.object][p.level].push_back(std::uint32_t(built.numbers[p.dfs]) << 16 | p.index);
    for (auto &r : out.road_lines)
        r.subdiv = built.numbers[r.dfs];
    // The label subfile's indexes of points refer to the points of the most detailed level
    // that holds them.
    out.lbl = finish_labels(
        ml, model, on_map,
        [&](std::size_t i) -> std::optional<std::uint32_t> {
            // Levels run from the most detailed, so the first one with an entry is the one wanted.
            for (const auto &ids : out.ids[i])
                if (!ids.empty()) {
                    const std::uint32_t id = ids.front();
                    // This form has only eight bits for the index, so a point beyond 255 gets no
                    // reference. Otherwise the number moves down next to the index: 0x50003
                    // becomes 0x503.
                    if ((id & 0xFFFF) > 0xFF)
                        return std::nullopt;
                    return (id & 0xFF) | (id >> 16) << 8;
                }
            return std::nullopt;
        },
        out.counts);
    // This order is a contract with set_road_refs, whose references are matched to the lines by
    // position. Within a level it follows the sequence in which claim_marks gave out the marks.
    std::sort(out.road_lines.begin(), out.road_lines.end(), [](const auto &a, const auto &b) {
        return std::tie(a.object, a.part, a.level, a.at, a.dfs, a.index) <
               std::tie(b.object, b.part, b.level, b.at, b.dfs, b.index);
    });
    // rm is moved only here, after its last use above. Without road_refs, rgn_map stays null and
    // set_road_refs refuses the map.
    if (plan.road_refs) {
        out.rgn_map = std::make_unique<mapimg::RgnMap>(std::move(rm));
        out.line_at = std::move(built.line_at);
    }
    const auto t2 = Clock::now();
    out.generalise_seconds = std::chrono::duration<double>(t1 - t0).count();
    // Labels are made inside this interval but reported separately, so their time is taken off.
    out.write_seconds = std::chrono::duration<double>(t2 - t1).count() - out.label_seconds;
    return out;
}

} // namespace tessel::osm2img
