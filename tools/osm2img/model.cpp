// From what was read to map objects: roads joined into chains, the sea closed along the box,
// boundaries closed on their admin centre's side, and everything clipped to the extract's box.

#include "model.h"

#include "addresses.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <tuple>

namespace tessel::osm2img {

namespace {

constexpr double kEarthRadius = 6371008.8;

// A line cut to the box, with the nodes of its points (0 for points made by the cut).
void clip_with_nodes(const WayGeom &g, const Rect &box, std::vector<std::vector<Pt>> *lines,
                     std::vector<std::vector<std::int64_t>> *nodes) {
    std::vector<std::vector<int>> from;
    auto parts = clip_line(g.pts, box, 0, &from);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::vector<std::int64_t> n;
        for (const int k : from[i])
            n.push_back(k >= 0 ? g.nodes[static_cast<std::size_t>(k)] : 0);
        lines->push_back(std::move(parts[i]));
        nodes->push_back(std::move(n));
    }
}

Ring box_ring(const Rect &r) {
    return {{r.south, r.west}, {r.south, r.east}, {r.north, r.east}, {r.north, r.west}};
}

// Rings (even-odd) as polygons: a ring inside an outer ring and in none of its holes is a hole.
std::vector<Polygon> nest(std::vector<Ring> rings) {
    std::stable_sort(rings.begin(), rings.end(), [](const Ring &a, const Ring &b) {
        return std::abs(area2(a)) > std::abs(area2(b));
    });
    std::vector<Polygon> out;
    for (auto &r : rings) {
        Polygon *host = nullptr;
        for (auto &p : out)
            if (inside(p.outer, r.front()) &&
                std::none_of(p.holes.begin(), p.holes.end(),
                             [&](const Ring &h) { return inside(h, r.front()); }))
                host = &p;
        if (host)
            host->holes.push_back(std::move(r));
        else
            out.push_back({std::move(r), {}});
    }
    return out;
}

// Ways joined end to start by their nodes. Directed ways join only head to tail; undirected
// ones also head to head and tail to tail. Ways join only where exactly two ends meet.
struct Chain {
    std::vector<std::pair<std::size_t, bool>> ways; // index, reversed
};

std::vector<Chain> chains(const std::vector<const WayGeom *> &ways, bool directed) {
    struct EndRef {
        std::size_t way;
        bool start;
    };
    std::map<std::int64_t, std::vector<EndRef>> ends;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        ends[ways[i]->nodes.front()].push_back({i, true});
        ends[ways[i]->nodes.back()].push_back({i, false});
    }
    // The end a way's end joins, if any.
    auto partner = [&](std::size_t way, bool start) -> std::optional<EndRef> {
        const auto &here = ends[start ? ways[way]->nodes.front() : ways[way]->nodes.back()];
        if (here.size() != 2 || here[0].way == here[1].way)
            return std::nullopt;
        const EndRef &other = here[0].way == way ? here[1] : here[0];
        if (directed && other.start == start)
            return std::nullopt;
        return other;
    };
    std::vector<bool> used(ways.size(), false);
    std::vector<Chain> out;
    auto walk = [&](std::size_t first, bool reversed) {
        Chain c;
        std::size_t way = first;
        bool rev = reversed;
        for (;;) {
            used[way] = true;
            c.ways.push_back({way, rev});
            const auto next = partner(way, rev); // the end we leave by: tail, or head reversed
            if (!next || used[next->way])
                break;
            way = next->way;
            rev = !next->start; // enter by its head, or by its tail reversed
        }
        out.push_back(std::move(c));
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        if (used[i])
            continue;
        const bool head_free = !partner(i, true), tail_free = !partner(i, false);
        if (head_free)
            walk(i, false);
        else if (tail_free && !directed)
            walk(i, true);
    }
    for (std::size_t i = 0; i < ways.size(); ++i)
        if (!used[i])
            walk(i, false); // rings
    return out;
}

WayGeom join(const std::vector<const WayGeom *> &ways, const Chain &c) {
    WayGeom g;
    g.id = ways[c.ways.front().first]->id;
    for (const auto &[i, rev] : c.ways) {
        const WayGeom &w = *ways[i];
        for (std::size_t k = 0; k < w.pts.size(); ++k) {
            const std::size_t j = rev ? w.pts.size() - 1 - k : k;
            if (!g.nodes.empty() && k == 0 && g.nodes.back() == w.nodes[j])
                continue;
            g.nodes.push_back(w.nodes[j]);
            g.pts.push_back(w.pts[j]);
        }
    }
    return g;
}

bool closed(const WayGeom &g) {
    return g.nodes.size() >= 4 && g.nodes.front() == g.nodes.back();
}

// The lines of joined chains cut to the box, for closing along its edge: rings wholly inside
// come back as rings; chains that cross the edge as pieces whose ends lie on it. Chains that end
// inside the box, away from its edge, are broken and counted.
void cut_for_closing(const WayGeom &g, const Rect &box, std::vector<std::vector<Pt>> *pieces,
                     std::vector<Ring> *rings, std::uint64_t *broken, std::uint64_t *extended) {
    if (closed(g)) {
        std::size_t out = g.pts.size();
        for (std::size_t i = 0; i < g.pts.size(); ++i)
            if (!box.contains(g.pts[i])) {
                out = i;
                break;
            }
        if (out == g.pts.size()) {
            Ring r(g.pts.begin(), g.pts.end() - 1);
            drop_repeats(r, true);
            if (r.size() >= 3)
                rings->push_back(std::move(r));
            return;
        }
        std::vector<Pt> line(g.pts.begin() + static_cast<long>(out), g.pts.end() - 1);
        line.insert(line.end(), g.pts.begin(), g.pts.begin() + static_cast<long>(out) + 1);
        for (auto &p : clip_line(line, box, 0))
            pieces->push_back(std::move(p));
        return;
    }
    auto on_edge = [&](const Pt &p) {
        return p.lat == box.south || p.lat == box.north || p.lon == box.west || p.lon == box.east;
    };
    // An extract cut along its box ends its lines just inside it: such ends are carried on to
    // the nearest edge.
    std::vector<Pt> line = g.pts;
    const std::int64_t near =
        std::min(std::int64_t(box.north) - box.south, std::int64_t(box.east) - box.west) / 50;
    for (const bool front : {true, false}) {
        const Pt end = front ? line.front() : line.back();
        if (!box.contains(end) || on_edge(end))
            continue;
        const std::int64_t gaps[4] = {
            std::int64_t(end.lat) - box.south, std::int64_t(box.north) - end.lat,
            std::int64_t(end.lon) - box.west, std::int64_t(box.east) - end.lon};
        const int k = static_cast<int>(std::min_element(gaps, gaps + 4) - gaps);
        if (gaps[k] > near)
            continue;
        Pt to = end;
        (k == 0   ? to.lat
         : k == 1 ? to.lat
                  : to.lon) = k == 0   ? box.south
                              : k == 1 ? box.north
                              : k == 2 ? box.west
                                       : box.east;
        if (front)
            line.insert(line.begin(), to);
        else
            line.push_back(to);
        ++*extended;
    }
    for (auto &p : clip_line(line, box, 0)) {
        if (on_edge(p.front()) && on_edge(p.back()))
            pieces->push_back(std::move(p));
        else
            ++*broken;
    }
}

std::string wid(std::int64_t id) {
    std::string s(1, 'w');
    s += std::to_string(id);
    return s;
}

// An object of a row of the tag table.
Object object_of(ObjKind kind, const char *what, const Row &row,
                 std::vector<std::string> osm = {}) {
    Object o;
    o.kind = kind;
    o.what = what;
    o.type = row.type;
    o.subtype = row.subtype;
    o.detail_bits = row.detail_bits;
    o.base_bits = row.base_bits;
    o.osm = std::move(osm);
    return o;
}

} // namespace

double area_m2(const Polygon &p) {
    double a = std::abs(area2(p.outer));
    for (const auto &h : p.holes)
        a -= std::abs(area2(h));
    if (p.outer.empty())
        return 0;
    const double k = std::numbers::pi * kEarthRadius / 2147483648.0; // metres per semicircle
    double lat = 0;
    for (const auto &pt : p.outer)
        lat += pt.lat;
    lat = lat / double(p.outer.size()) * std::numbers::pi / 2147483648.0;
    return std::max(0.0, a / 2 * k * k * std::cos(lat));
}

namespace {

// A road line that passes one of its nodes again before its end is cut there: the route search
// finds a road's next node by the road's one link onwards from a node, and a road leaving a node
// twice would have two. Returns the number of cuts.
std::size_t cut_at_revisits(std::vector<std::vector<Pt>> &lines,
                            std::vector<std::vector<std::int64_t>> &nodes) {
    std::vector<std::vector<Pt>> out_lines;
    std::vector<std::vector<std::int64_t>> out_nodes;
    std::size_t cuts = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &pts = lines[i];
        const auto &ids = nodes[i];
        if (ids.size() != pts.size()) {
            out_lines.push_back(std::move(lines[i]));
            out_nodes.push_back(std::move(nodes[i]));
            continue;
        }
        std::set<std::int64_t> seen;
        std::size_t start = 0;
        auto emit = [&](std::size_t end) {
            out_lines.emplace_back(pts.begin() + static_cast<long>(start),
                                   pts.begin() + static_cast<long>(end) + 1);
            out_nodes.emplace_back(ids.begin() + static_cast<long>(start),
                                   ids.begin() + static_cast<long>(end) + 1);
        };
        for (std::size_t k = 0; k < pts.size(); ++k) {
            if (ids[k] == 0 || seen.insert(ids[k]).second || k + 1 == pts.size())
                continue;
            emit(k);
            ++cuts;
            start = k;
            seen = {ids[k]};
        }
        if (start == 0) {
            out_lines.push_back(std::move(lines[i]));
            out_nodes.push_back(std::move(nodes[i]));
        } else {
            emit(pts.size() - 1);
        }
    }
    lines = std::move(out_lines);
    nodes = std::move(out_nodes);
    return cuts;
}

// A polygon clipped to the box, or none when nothing of its outer ring is left.
std::optional<Polygon> clip_polygon(const Polygon &in, const Rect &box) {
    Polygon out;
    out.outer = clip_ring(in.outer, box, 0);
    if (out.outer.size() < 3 || area2(out.outer) == 0)
        return std::nullopt;
    for (const auto &h : in.holes) {
        Ring r = clip_ring(h, box, 0);
        if (r.size() >= 3 && area2(r) != 0)
            out.holes.push_back(std::move(r));
    }
    return out;
}

// The coverage: the detailed map's own (from a polygon file) and the base map's (the box).
void add_coverage(Model &m, const ModelOptions &options) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    Object base;
    base.kind = ObjKind::Area;
    base.type = 0x4B;
    base.sized = false;
    base.what = "coverage";
    base.detail_bits = 18;
    base.base_bits = 14;
    base.polys.push_back({box_ring(box), {}});
    base.osm = {"box"};
    if (!options.coverage.empty()) {
        Object detail = base;
        detail.base_bits = 0;
        detail.osm = {"poly"};
        std::vector<Ring> rings;
        for (const auto &r : options.coverage) {
            Ring c = clip_ring(r, box, 0);
            if (c.size() >= 3 && area2(c) != 0)
                rings.push_back(std::move(c));
        }
        detail.polys = nest(std::move(rings));
        base.detail_bits = 0;
        if (!detail.polys.empty())
            m.objects.push_back(std::move(detail));
        else
            ++counts["dropped_coverage_outside_box"];
    }
    for (auto &p : base.polys)
        base.area_m2 += area_m2(p);
    m.objects.push_back(std::move(base));
}

// The sea: coastlines keep the land on their left.
void add_sea(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    if (ex.coast.empty())
        return;
    std::vector<const WayGeom *> ways;
    for (const auto &w : ex.coast)
        ways.push_back(&w);
    std::vector<std::vector<Pt>> pieces;
    std::vector<Ring> rings;
    std::uint64_t broken = 0;
    Object sea;
    for (const auto &c : chains(ways, true))
        cut_for_closing(join(ways, c), box, &pieces, &rings, &broken,
                        &counts["extended_coastline_ends"]);
    for (const auto &w : ex.coast)
        sea.osm.push_back(wid(w.id));
    std::vector<Ring> outers, islands;
    for (auto &r : rings)
        (area2(r) > 0 ? islands : outers).push_back(std::move(r));
    if (!pieces.empty()) {
        const int parity = exit_parity(pieces, box);
        if (parity < 0 || !close_along(pieces, box, parity, &outers))
            broken += pieces.size();
    } else if (outers.empty() && !islands.empty() && broken == 0) {
        outers.push_back(box_ring(box)); // islands in an extract that is all sea
    }
    counts["dropped_broken_coastlines"] += broken;
    for (auto &o : outers)
        sea.polys.push_back({std::move(o), {}});
    for (auto &i : islands) {
        auto host = std::find_if(sea.polys.begin(), sea.polys.end(),
                                 [&](const Polygon &p) { return inside(p.outer, i.front()); });
        if (host != sea.polys.end())
            host->holes.push_back(std::move(i));
        else
            ++counts["dropped_islands_outside_sea"];
    }
    if (!sea.polys.empty()) {
        sea.kind = ObjKind::Area;
        sea.what = "sea";
        sea.sized = false;
        sea.type = ex.coast_row->type;
        sea.detail_bits = ex.coast_row->detail_bits;
        sea.base_bits = ex.coast_row->base_bits;
        for (const auto &p : sea.polys)
            sea.area_m2 += area_m2(p);
        m.objects.push_back(std::move(sea));
        ++counts["sea_areas"];
    }
}

// The areas, clipped to the box.
void add_areas(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    for (const auto &a : ex.areas) {
        Object o = object_of(ObjKind::Area, "area", *a.row, {a.osm});
        o.label = a.label;
        for (const auto &p : a.polys)
            if (auto c = clip_polygon(p, box)) {
                o.area_m2 += area_m2(*c);
                o.polys.push_back(std::move(*c));
            }
        if (o.polys.empty()) {
            ++counts["dropped_outside_box"];
            continue;
        }
        m.objects.push_back(std::move(o));
    }
}

// Roads: maximal chains of ways with equal name, ref and attributes.
void add_roads(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    using Key = std::tuple<int, std::uint16_t, std::string, std::string, std::string, std::uint16_t,
                           bool, std::uint8_t, bool, std::uint8_t, std::uint16_t>;
    std::map<Key, std::vector<std::size_t>> groups;
    std::vector<std::pair<std::size_t, Key>> order; // groups in the order of their first way
    for (std::size_t i = 0; i < ex.roads.size(); ++i) {
        const RoadWay &r = ex.roads[i];
        const Key k{r.row->line,    r.type,
                    r.name,         r.ref,
                    r.label,        r.attrs.speed_kmh,
                    r.attrs.oneway, static_cast<std::uint8_t>(r.attrs.access),
                    r.attrs.toll,   r.attrs.kind,
                    r.attrs.bars};
        auto &g = groups[k];
        if (g.empty())
            order.push_back({i, k});
        g.push_back(i);
    }
    for (const auto &[first, key] : order) {
        const auto &idx = groups[key];
        std::vector<const WayGeom *> ways;
        for (const auto i : idx)
            ways.push_back(&ex.roads[i].geom);
        const RoadWay &proto = ex.roads[first];
        for (const auto &c : chains(ways, proto.attrs.oneway)) {
            Object o = object_of(ObjKind::Line, "road", *proto.row);
            o.road = true;
            o.type = proto.type;
            o.oneway = proto.attrs.oneway;
            o.road_class = proto.row->road_class;
            o.attrs = proto.attrs;
            o.name = proto.name;
            o.ref = proto.ref;
            // The sides' postal codes where every way of the chain agrees on them.
            for (std::size_t side = 0; side < 2; ++side) {
                const auto &[i0, rev0] = c.ways.front();
                o.zips[side] = ex.roads[idx[i0]].zips[rev0 ? 1 - side : side];
                for (const auto &[i, rev] : c.ways)
                    if (ex.roads[idx[i]].zips[rev ? 1 - side : side] != o.zips[side]) {
                        ++counts["tiger_zips_conflicting"];
                        o.zips[side].clear();
                        break;
                    }
            }
            o.label = proto.label;
            for (const auto &[i, rev] : c.ways)
                o.osm.push_back(wid(ways[i]->id));
            clip_with_nodes(join(ways, c), box, &o.lines, &o.nodes);
            counts["road_lines_cut_at_revisits"] += cut_at_revisits(o.lines, o.nodes);
            ++counts["road_chains"];
            if (o.lines.empty()) {
                ++counts["dropped_outside_box"];
                continue;
            }
            m.objects.push_back(std::move(o));
        }
    }
}

// The lines other than roads and borders, clipped to the box.
void add_lines(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    for (const auto &l : ex.lines) {
        Object o = object_of(ObjKind::Line, "line", *l.row, {wid(l.geom.id)});
        o.label = l.label;
        clip_with_nodes(l.geom, box, &o.lines, &o.nodes);
        if (o.lines.empty()) {
            ++counts["dropped_outside_box"];
            continue;
        }
        m.objects.push_back(std::move(o));
    }
}

// Boundaries: their ways as border lines (each once, with its most important boundary), and
// their polygons closed along the box on the admin centre's side.
void add_boundaries(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    auto rank = [](const Row *r) { return std::pair(r->detail_bits, r->base_bits); };
    std::map<std::int64_t, const Row *> border = ex.border_ways;
    for (const auto &b : ex.boundaries)
        for (const auto *list : {&b.outer, &b.inner})
            for (const auto id : *list) {
                if (!ex.boundary_ways.count(id))
                    continue;
                auto &r = border[id];
                if (!r || rank(b.row) < rank(r))
                    r = b.row;
            }
    for (const auto &[id, row] : border) {
        Object o = object_of(ObjKind::Line, "border", *row, {wid(id)});
        if (const auto l = ex.way_labels.find(id); l != ex.way_labels.end())
            o.label = l->second;
        clip_with_nodes(ex.boundary_ways.at(id), box, &o.lines, &o.nodes);
        if (o.lines.empty()) {
            ++counts["dropped_outside_box"];
            continue;
        }
        m.objects.push_back(std::move(o));
    }
    for (const auto &b : ex.boundaries) {
        Model::Boundary out{b.id, b.admin_level, b.name, b.label, {}};
        std::vector<const WayGeom *> ways;
        std::uint64_t missing = 0;
        for (const auto *list : {&b.outer, &b.inner})
            for (const auto id : *list) {
                const auto it = ex.boundary_ways.find(id);
                if (it == ex.boundary_ways.end())
                    ++missing;
                else
                    ways.push_back(&it->second);
            }
        std::vector<std::vector<Pt>> pieces;
        std::vector<Ring> rings;
        std::uint64_t broken = 0;
        for (const auto &c : chains(ways, false))
            cut_for_closing(join(ways, c), box, &pieces, &rings, &broken,
                            &counts["extended_boundary_ends"]);
        bool ok = broken == 0;
        if (ok && !pieces.empty()) {
            const auto centre = ex.centres.find(b.admin_centre);
            ok = centre != ex.centres.end() && box.contains(centre->second);
            if (ok) {
                std::vector<Ring> side[2];
                bool closes[2];
                for (int q = 0; q < 2; ++q)
                    closes[q] = close_along(pieces, box, q, &side[q]);
                const int q = closes[0] && inside(side[0], centre->second)   ? 0
                              : closes[1] && inside(side[1], centre->second) ? 1
                                                                             : -1;
                ok = q >= 0;
                if (ok)
                    rings.insert(rings.end(), side[q].begin(), side[q].end());
            }
        }
        if (ok && !rings.empty()) {
            out.polys = nest(std::move(rings));
            ++counts["boundaries_closed"];
        } else {
            ++counts["boundaries_lines_only"];
        }
        counts["boundary_ways_missing"] += missing;
        m.boundaries.push_back(std::move(out));
    }
}

// The points and cities in the box.
void add_points(Model &m, const Extract &ex) {
    const Rect &box = m.box;
    auto &counts = m.counts;
    for (const auto *list : {&ex.points, &ex.cities}) {
        const bool city = list == &ex.cities;
        for (const auto &p : *list) {
            if (!box.contains(p.pt)) {
                ++counts["dropped_outside_box"];
                continue;
            }
            Object o = object_of(city ? ObjKind::City : ObjKind::Point, city ? "city" : "point",
                                 *p.row, {p.osm});
            o.pt = p.pt;
            o.label = p.label;
            o.props = p.props;
            m.objects.push_back(std::move(o));
        }
    }
}

// A road record holds the house numbers of at most kMaxAddressNodes address nodes: a line of a
// numbered street with more points is cut into parts that share their cut point (a routing
// node, so the parts stay joined).
void cut_numbered_roads(Model &m, const Extract &ex) {
    auto &counts = m.counts;
    std::set<std::string> numbered;
    for (const auto &a : ex.kept.addresses)
        if (!a.street.empty())
            numbered.insert(a.street);
    for (auto &o : m.objects) {
        if (!o.road || !numbered.count(o.name) ||
            std::none_of(o.lines.begin(), o.lines.end(),
                         [](const auto &l) { return l.size() > kMaxAddressNodes; }))
            continue;
        std::vector<std::vector<Pt>> lines;
        std::vector<std::vector<std::int64_t>> nodes;
        for (std::size_t k = 0; k < o.lines.size(); ++k) {
            const auto &l = o.lines[k];
            for (std::size_t from = 0; from + 1 < l.size(); from += kMaxAddressNodes - 1) {
                const std::size_t to = std::min(l.size(), from + kMaxAddressNodes);
                lines.emplace_back(l.begin() + static_cast<std::ptrdiff_t>(from),
                                   l.begin() + static_cast<std::ptrdiff_t>(to));
                if (k < o.nodes.size())
                    nodes.emplace_back(o.nodes[k].begin() + static_cast<std::ptrdiff_t>(from),
                                       o.nodes[k].begin() + static_cast<std::ptrdiff_t>(to));
            }
        }
        ++counts["roads_cut_for_house_numbers"];
        o.lines = std::move(lines);
        if (!o.nodes.empty())
            o.nodes = std::move(nodes);
    }
}

} // namespace

Model make_model(Extract &&ex, const ModelOptions &options) {
    if (ex.box.south >= ex.box.north || ex.box.west >= ex.box.east)
        throw std::runtime_error("the extract has neither a box nor located nodes");
    Model m;
    m.box = ex.box;
    m.date = ex.date;
    m.counts = std::move(ex.counts);
    add_coverage(m, options);
    add_sea(m, ex);
    add_areas(m, ex);
    add_roads(m, ex);
    add_lines(m, ex);
    add_boundaries(m, ex);
    add_points(m, ex);
    m.objects.shrink_to_fit();
    cut_numbered_roads(m, ex);
    for (const auto &o : m.objects) {
        std::string key = "objects_";
        key += o.what;
        ++m.counts[key];
    }
    m.kept = std::move(ex.kept);
    return m;
}

} // namespace tessel::osm2img
