#include "routing.h"

#include "addresses.h"
#include "index.h"

#include "mapimg/net.h"
#include "mapimg/nod.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>

namespace tessel::osm2img {

namespace {

// Metres of one length unit: 256 semicircles of the circumference the route search takes.
constexpr double kUnitMetres = 256.0 * 40076594.0 / 4294967296.0;

// Nodes of a group lie in one cell of 2^20 semicircles: 12-bit deltas of 256 from its centre.
constexpr unsigned kCellShift = 20;
constexpr std::size_t kGroupNodes = 64;
constexpr std::size_t kGroupTable = 240; // roads and far nodes of a group, below 256

std::uint32_t units_of(double metres) {
    return static_cast<std::uint32_t>(std::lround(metres / kUnitMetres));
}

// Bearing from a to b, 256 per circle, 0 north, 64 east.
std::uint8_t bearing(const Pt &a, const Pt &b) {
    const double phi = (degrees(a.lat) + degrees(b.lat)) / 2 * std::numbers::pi / 180;
    const double dn = static_cast<double>(b.lat) - a.lat;
    const double de = (static_cast<double>(b.lon) - a.lon) * std::cos(phi);
    if (dn == 0 && de == 0)
        return 0;
    double turns = std::atan2(de, dn) / (2 * std::numbers::pi);
    if (turns < 0)
        turns += 1;
    return static_cast<std::uint8_t>(static_cast<unsigned>(std::lround(turns * 256)) & 0xFF);
}

// Links this long (about 39 km) have only a length form that carries a chord.
constexpr std::uint32_t kChordlessUnits = 0x4000;

// The straight line from a link's node to its target: its bearing and its length in 256ths of
// the link's, rounded down (the search dead-reckons the target along it, never beyond).
mapimg::NodChord chord(const Pt &from, const Pt &to, double link_metres) {
    mapimg::NodChord c;
    c.bearing = bearing(from, to);
    const double share = link_metres > 0 ? metres_between(from, to) / link_metres : 1.0;
    c.ratio = static_cast<std::uint8_t>(std::clamp(std::floor(share * 32), 0.0, 31.0) * 8);
    return c;
}

struct Placement {
    std::vector<std::uint32_t> group, index; // per network node
};

} // namespace

NodePoints node_points(const Model &model, const RoadNet &net) {
    NodePoints out(model.objects.size());
    for (const auto &r : net.roads) {
        auto &parts = out[r.object];
        if (parts.size() <= r.part)
            parts.resize(r.part + 1);
        auto &marks = parts[r.part];
        marks.assign(r.node_at.size(), false);
        for (std::size_t k = 0; k < r.node_at.size(); ++k)
            marks[k] = node_point(r.node_at[k]);
    }
    return out;
}

RoutingFiles build_routing(const Model &model, const RoadNet &net, const BuiltMap &map,
                           const MapPlan &plan) {
    RoutingFiles out;
    const unsigned grid = 32u - plan.bits.front();
    auto place = [&](const Pt &p) { return snap(p, std::max(grid, 8u)); };
    // The roads' house numbers and the sorted road list read only the model, the network and
    // the map's labels: they are made beside the node groups and road data (unless one thread
    // was asked for).
    const auto launch = plan.threads == 1 ? std::launch::deferred : std::launch::async;
    Counts number_counts;
    auto numbers_ahead = std::async(launch, [&] {
        return road_numbers(model, net, plan.places ? &plan.places->postcodes : nullptr,
                            number_counts, plan.places ? &plan.places->city_labels : nullptr);
    });
    auto sorted_ahead =
        std::async(launch, [&] { return sorted_road_list(model, net, map.labels); });

    // Node groups: cells in order, each cut into runs of nodes whose tables stay small.
    std::vector<std::uint32_t> order(net.nodes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto cell = [&](std::uint32_t n) {
        const Pt p = place(net.nodes[n].pt);
        return std::pair(p.lat >> kCellShift, p.lon >> kCellShift);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Pt pa = place(net.nodes[a].pt), pb = place(net.nodes[b].pt);
        return std::tuple(cell(a), pa.lat, pa.lon, a) < std::tuple(cell(b), pb.lat, pb.lon, b);
    });
    // A one-way road is written at both of its nodes, the node it leads to holding the link back
    // with the bar against driving it: a search growing backwards from the destination reaches
    // a node's neighbours through the node's own links.
    std::vector<NetLink> links = net.links;
    for (const auto &l : net.links)
        if (net.roads[l.road].oneway)
            links.push_back({l.to, l.from, l.road, l.to_pt, l.from_pt, !l.along, l.metres});
    std::stable_sort(links.begin(), links.end(),
                     [](const NetLink &a, const NetLink &b) { return a.from < b.from; });
    std::vector<std::size_t> first(net.nodes.size() + 1, 0);
    for (const auto &l : links)
        ++first[l.from + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];

    mapimg::NodFile nod;
    nod.created = datetime(model.date);
    nod.net_flags = net.turns.empty() ? 0 : 2;
    Placement at{std::vector<std::uint32_t>(net.nodes.size()),
                 std::vector<std::uint32_t>(net.nodes.size())};
    {
        std::set<std::uint32_t> roads, targets;
        // A node's roads and far ends, each once; the group's tables grow by those they lack.
        std::vector<std::uint32_t> node_roads, node_targets;
        const auto distinct = [](std::vector<std::uint32_t> &v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        const auto lacking = [](const std::set<std::uint32_t> &table,
                                const std::vector<std::uint32_t> &v) {
            return std::size_t(std::count_if(v.begin(), v.end(),
                                             [&](std::uint32_t x) { return table.count(x) == 0; }));
        };
        std::pair<std::int32_t, std::int32_t> in_cell{0, 0};
        for (const auto n : order) {
            node_roads.clear();
            node_targets.clear();
            for (std::size_t i = first[n]; i < first[n + 1]; ++i) {
                node_roads.push_back(links[i].road);
                node_targets.push_back(links[i].to);
            }
            distinct(node_roads);
            distinct(node_targets);
            const bool fresh = nod.groups.empty() || cell(n) != in_cell ||
                               nod.groups.back().nodes.size() >= kGroupNodes ||
                               roads.size() + lacking(roads, node_roads) > kGroupTable ||
                               targets.size() + lacking(targets, node_targets) > kGroupTable;
            if (fresh) {
                in_cell = cell(n);
                mapimg::NodGroup g;
                g.base_lat = (in_cell.first << kCellShift) + (1 << (kCellShift - 1));
                g.base_lon = (in_cell.second << kCellShift) + (1 << (kCellShift - 1));
                nod.groups.push_back(std::move(g));
                roads.clear();
                targets.clear();
            }
            roads.insert(node_roads.begin(), node_roads.end());
            targets.insert(node_targets.begin(), node_targets.end());
            at.group[n] = static_cast<std::uint32_t>(nod.groups.size() - 1);
            at.index[n] = static_cast<std::uint32_t>(nod.groups.back().nodes.size());
            mapimg::NodNode node;
            const Pt p = place(net.nodes[n].pt);
            node.lat = p.lat;
            node.lon = p.lon;
            node.cls = net.nodes[n].cls;
            node.boundary = net.nodes[n].boundary;
            nod.groups.back().nodes.push_back(std::move(node));
        }
    }

    // Tables of a group, filled as links and restrictions name roads and far nodes.
    std::vector<std::map<std::uint32_t, std::uint8_t>> road_index(nod.groups.size());
    std::vector<std::map<std::uint32_t, std::uint8_t>> far_index(nod.groups.size());
    auto road_in = [&](std::uint32_t g, std::uint32_t road) {
        auto [it, added] = road_index[g].emplace(road, 0);
        if (added) {
            if (nod.groups[g].roads.size() >= 255)
                throw std::runtime_error("a routing node group names more than 255 roads");
            it->second = static_cast<std::uint8_t>(nod.groups[g].roads.size());
            mapimg::NodRoadEntry e;
            e.road = road; // the road's index until the road references are known
            nod.groups[g].roads.push_back(e);
        }
        return it->second;
    };
    auto far_in = [&](std::uint32_t g, std::uint32_t node) {
        auto [it, added] = far_index[g].emplace(node, 0);
        if (added) {
            if (nod.groups[g].far.size() >= 255)
                throw std::runtime_error("a routing node group names more than 255 far nodes");
            it->second = static_cast<std::uint8_t>(nod.groups[g].far.size());
            nod.groups[g].far.push_back({mapimg::NodRef{at.group[node], at.index[node]}, 0});
        }
        return it->second;
    };
    for (std::uint32_t n = 0; n < net.nodes.size(); ++n) {
        const std::uint32_t g = at.group[n];
        mapimg::NodNode &node = nod.groups[g].nodes[at.index[n]];
        for (std::size_t i = first[n]; i < first[n + 1]; ++i) {
            const NetLink &l = links[i];
            const NetRoad &r = net.roads[l.road];
            mapimg::NodLink link;
            link.cls = r.cls;
            link.road = road_in(g, l.road);
            link.direction = l.along;
            link.units = units_of(l.metres);
            link.bearing =
                bearing(r.pts[l.from_pt], r.pts[l.along ? l.from_pt + 1 : l.from_pt - 1]);
            if (link.units >= kChordlessUnits)
                link.chord = chord(net.nodes[n].pt, net.nodes[l.to].pt, l.metres);
            if (at.group[l.to] == g)
                link.near = mapimg::NodRef{g, at.index[l.to]};
            else
                link.far = far_in(g, l.to);
            node.links.push_back(std::move(link));
        }
    }
    // Turn restrictions, each listed at its second and next-to-last node.
    for (const auto &t : net.turns) {
        const std::uint32_t listed[2] = {t.nodes[1], t.nodes[t.nodes.size() - 2]};
        for (int k = 0; k < 2; ++k) {
            if (k == 1 && listed[1] == listed[0])
                break;
            const std::uint32_t g = at.group[listed[k]];
            mapimg::NodRestriction rec;
            rec.kind = 5;
            rec.vehicles = t.vehicles;
            for (const auto n : t.nodes) {
                mapimg::NodRstrNode rn;
                if (at.group[n] == g)
                    rn.own = mapimg::NodRef{g, at.index[n]};
                else
                    rn.far = far_in(g, n);
                rec.nodes.push_back(rn);
            }
            for (const auto r : t.roads)
                rec.roads.push_back(road_in(g, r));
            auto &list = nod.groups[g].restrictions;
            nod.groups[g].nodes[at.index[listed[k]]].restrictions.push_back(
                static_cast<std::uint32_t>(list.size()));
            list.push_back(std::move(rec));
        }
    }

    // Road-data records: class and speed; with node marks the road's first node and its node
    // points (the marks on its most detailed level: routing nodes, and address nodes without the
    // routing bit).
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> lines_of;
    for (std::size_t i = 0; i < map.road_lines.size(); ++i) {
        const auto &rl = map.road_lines[i];
        lines_of[{rl.object, rl.part}].push_back(i);
    }
    for (const auto &r : net.roads) {
        const Object &o = model.objects[r.object];
        mapimg::NodRoadData d;
        d.speed = o.attrs.speed_class;
        d.cls = r.cls;
        if (plan.road_refs) {
            d.node_info = true;
            d.first = mapimg::NodRef{at.group[static_cast<std::uint32_t>(r.node_at.front())],
                                     at.index[static_cast<std::uint32_t>(r.node_at.front())]};
            std::uint32_t marks = 0;
            const auto it = lines_of.find(
                {static_cast<std::uint32_t>(r.object), static_cast<std::uint32_t>(r.part)});
            if (it != lines_of.end()) {
                const std::size_t finest = map.road_lines[it->second.front()].level;
                for (const auto i : it->second)
                    if (map.road_lines[i].level == finest)
                        marks += map.road_lines[i].marks;
            }
            // Address nodes are node points without the routing bit.
            std::vector<bool> bits;
            for (const auto v : r.node_at)
                if (node_point(v))
                    bits.push_back(v >= 0);
            if (marks != bits.size())
                ++out.counts["net_roads_marks_merged"];
            bits.resize(marks, true);
            d.node_bits = std::move(bits);
        }
        nod.roads.push_back(std::move(d));
    }
    std::vector<std::uint32_t> data_at;
    mapimg::nod_road_data(nod, &data_at);

    // The road records, with the house numbers of the roads that have them.
    const auto numbers = numbers_ahead.get();
    for (const auto &[key, v] : number_counts)
        out.counts[key] += v;
    mapimg::NetFile nf;
    nf.created = nod.created;
    nf.road_flags = 1;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        const NetRoad &r = net.roads[ri];
        mapimg::NetRoad rec;
        for (const auto l : map.road_labels.at(r.object))
            rec.labels.push_back({l, std::nullopt});
        if (rec.labels.empty())
            rec.labels.push_back({map.labels.at(r.object), std::nullopt});
        rec.one_way = r.oneway;
        double metres = 0;
        for (std::size_t k = 1; k < r.pts.size(); ++k)
            metres += metres_between(r.pts[k - 1], r.pts[k]);
        rec.length = std::min<std::uint32_t>(units_of(metres), 0xFFFFFF);
        const auto it = lines_of.find(
            {static_cast<std::uint32_t>(r.object), static_cast<std::uint32_t>(r.part)});
        if (it != lines_of.end()) {
            for (const auto i : it->second) {
                const auto &rl = map.road_lines[i];
                if (rec.levels.size() <= rl.level)
                    rec.levels.resize(rl.level + 1);
                if (rl.index > 255)
                    throw std::runtime_error("a road's polyline index beyond 255");
                rec.levels[rl.level].push_back({static_cast<std::uint8_t>(rl.index), rl.subdiv});
            }
        }
        if (rec.levels.empty()) {
            ++out.counts["net_roads_without_lines"];
            rec.levels.resize(1);
        }
        rec.wide_counts = std::any_of(rec.levels.begin(), rec.levels.end(),
                                      [](const auto &l) { return l.size() > 127; });
        mapimg::NetRouting routing;
        routing.kind = model.objects[r.object].attrs.kind;
        routing.data_ref = data_at[ri];
        rec.routing = routing;
        if (numbers[ri]) {
            mapimg::addr_apply(rec, *numbers[ri]);
            nf.house_width = 5;
        }
        nf.roads.push_back(std::move(rec));
    }
    nf.sorted = sorted_ahead.get();
    std::vector<std::uint32_t> refs;
    for (nf.shift = 0;; ++nf.shift) {
        const auto s = mapimg::net_road_section(nf.roads, nf.shift);
        if (s.refs.empty() || (s.refs.back() < (1u << 22)))
            break;
        if (nf.shift >= 8)
            throw std::runtime_error("the road records do not fit their references");
    }
    out.net = mapimg::net_build(nf, &refs);
    out.road_refs = refs;
    for (auto &g : nod.groups)
        for (auto &e : g.roads) {
            const std::uint32_t ri = e.road;
            const NetRoad &r = net.roads[ri];
            e.road = refs[ri];
            e.access = r.access;
            e.flags = static_cast<std::uint8_t>((model.objects[r.object].attrs.speed_class & 7) |
                                                (r.oneway ? 8 : 0) | (r.cls & 7) << 4 |
                                                (r.toll ? 0x80 : 0));
        }
    for (std::uint32_t n = 0; n < net.nodes.size(); ++n)
        if (net.nodes[n].boundary) {
            const Pt p = place(net.nodes[n].pt);
            nod.table1.push_back({p.lat, p.lon, mapimg::NodRef{at.group[n], at.index[n]}});
        }
    // Group positions and node offsets grow with the map: the smallest shifts that hold them.
    for (nod.node_shift = 0, nod.group_shift = 0;;) {
        try {
            out.nod = mapimg::nod_build(nod);
            break;
        } catch (const std::invalid_argument &) {
            if (nod.group_shift >= 8)
                throw;
            ++nod.group_shift;
            nod.node_shift = nod.group_shift > 4 ? nod.group_shift - 4 : 0;
        }
    }

    // The road reference of each road line.
    std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> ref_of;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri)
        ref_of[{net.roads[ri].object, net.roads[ri].part}] = refs[ri];
    out.line_refs.reserve(map.road_lines.size());
    for (const auto &rl : map.road_lines) {
        const auto it = ref_of.find({rl.object, rl.part});
        out.line_refs.push_back(it == ref_of.end() ? kNoRoadRef : it->second);
    }
    return out;
}

} // namespace tessel::osm2img
