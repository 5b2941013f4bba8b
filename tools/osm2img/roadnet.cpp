#include "roadnet.h"
#include "mapbuild.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <tuple>
#include <unordered_map>

namespace tessel::osm2img {

namespace {

// The strongly connected parts of a directed graph (iterative Tarjan): each vertex's part.
std::vector<std::uint32_t> strong_parts(std::size_t n,
                                        const std::vector<std::vector<std::uint32_t>> &out,
                                        std::uint32_t *count) {
    constexpr std::uint32_t kUnseen = 0xFFFFFFFF;
    std::vector<std::uint32_t> index(n, kUnseen), low(n, 0), part(n, kUnseen);
    std::vector<std::uint32_t> stack;
    std::vector<bool> on_stack(n, false);
    std::vector<std::pair<std::uint32_t, std::size_t>> walk; // vertex, next edge
    std::uint32_t next = 0, parts = 0;
    for (std::uint32_t s = 0; s < n; ++s) {
        if (index[s] != kUnseen)
            continue;
        walk.push_back({s, 0});
        index[s] = low[s] = next++;
        stack.push_back(s);
        on_stack[s] = true;
        while (!walk.empty()) {
            auto &[v, e] = walk.back();
            if (e < out[v].size()) {
                const std::uint32_t w = out[v][e++];
                if (index[w] == kUnseen) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    walk.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const std::uint32_t done = v;
            walk.pop_back();
            if (!walk.empty())
                low[walk.back().first] = std::min(low[walk.back().first], low[done]);
            if (low[done] == index[done]) {
                for (;;) {
                    const std::uint32_t w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    part[w] = parts;
                    if (w == done)
                        break;
                }
                ++parts;
            }
        }
    }
    *count = parts;
    return part;
}

} // namespace

double metres_between(const Pt &a, const Pt &b) {
    // WGS 84 radii of curvature at the mean latitude: exact enough for the short steps of a road.
    constexpr double kA = 6378137.0, kE2 = 6.69437999014e-3;
    const double k = std::numbers::pi / 2147483648.0;
    const double phi = (degrees(a.lat) + degrees(b.lat)) / 2 * std::numbers::pi / 180;
    const double s = std::sin(phi);
    const double w = std::sqrt(1 - kE2 * s * s);
    const double m = kA * (1 - kE2) / (w * w * w), n = kA / w;
    const double dn = (static_cast<double>(b.lat) - a.lat) * k * m;
    const double de = (static_cast<double>(b.lon) - a.lon) * k * n * std::cos(phi);
    return std::hypot(dn, de);
}

WayNodes way_nodes(const Extract &ex) {
    WayNodes out;
    for (const auto &r : ex.roads)
        out[r.geom.id] = r.geom.nodes;
    return out;
}

std::int64_t osm_beside(const RoadNet &net, const NetLink &l, std::uint32_t at) {
    const NetRoad &r = net.roads[l.road];
    const std::uint32_t other = at == l.from_pt ? l.to_pt : l.from_pt;
    const long step = other > at ? 1 : -1;
    auto k = static_cast<long>(at) + step;
    while (k != static_cast<long>(other) && r.node_at[static_cast<std::size_t>(k)] == kAddressNode)
        k += step;
    return r.ids[static_cast<std::size_t>(k)];
}

namespace {

// The node of a way next to `via`: the way must start or end there.
std::int64_t next_to(const std::vector<std::int64_t> &way, std::int64_t via) {
    if (way.size() >= 2 && way.back() == via)
        return way[way.size() - 2];
    if (way.size() >= 2 && way.front() == via)
        return way[1];
    return 0;
}

// The link out of `from` whose first step leaves through OSM node `next`, or -1.
long link_leaving(const RoadNet &net, const std::vector<std::size_t> &first, std::uint32_t from,
                  std::int64_t next) {
    for (std::size_t i = first[from]; i < first[from + 1]; ++i)
        if (osm_beside(net, net.links[i], net.links[i].from_pt) == next)
            return static_cast<long>(i);
    return -1;
}

// The link into `to` whose last step arrives from OSM node `prev`, or -1: a one-way road towards
// `to` has no link back to look the arrival up by.
long link_arriving(const RoadNet &net, const std::vector<std::vector<std::size_t>> &into,
                   std::uint32_t to, std::int64_t prev) {
    for (const auto i : into[to])
        if (osm_beside(net, net.links[i], net.links[i].to_pt) == prev)
            return static_cast<long>(i);
    return -1;
}

// The travel modes a restriction's `except` spares, as the record stores them: bit n for mode n
// with bits 4 and 8 exchanged, and bit 3, without which the search would not spare them. 0 with
// a count for values it does not know.
std::uint16_t except_mask(const std::string &except, Counts &counts) {
    static const std::map<std::string, std::uint16_t, std::less<>> kModes = {
        {"motorcar", 1u << 0}, {"psv", 1u << 1 | 1u << 2}, {"bus", 1u << 1},      {"taxi", 1u << 2},
        {"bicycle", 1u << 5},  {"hgv", 1u << 6},           {"delivery", 1u << 4}, // mode 8
        {"emergency", 1u << 9}};
    std::uint16_t mask = 0;
    std::size_t from = 0;
    while (from <= except.size()) {
        const std::size_t end = std::min(except.find(';', from), except.size());
        std::string v = except.substr(from, end - from);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        if (const auto it = kModes.find(v); it != kModes.end())
            mask |= it->second;
        else if (!v.empty())
            ++counts["defaulted_restriction_except"];
        from = end + 1;
    }
    return mask ? static_cast<std::uint16_t>(mask | 1u << 3) : 0;
}

void add_turns(RoadNet &net, const Model &model, const WayNodes &ways) {
    Counts &counts = net.counts;
    std::unordered_map<std::int64_t, std::uint32_t> node_of;
    for (std::uint32_t n = 0; n < net.nodes.size(); ++n)
        if (net.nodes[n].osm)
            node_of.emplace(net.nodes[n].osm, n);
    std::vector<std::size_t> first(net.nodes.size() + 1, 0);
    for (const auto &l : net.links)
        ++first[l.from + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    std::vector<std::vector<std::size_t>> into(net.nodes.size());
    for (std::size_t i = 0; i < net.links.size(); ++i)
        into[net.links[i].to].push_back(i);
    std::vector<unsigned> at_node(net.nodes.size(), 0);

    for (const auto &r : model.kept.restrictions) {
        auto drop = [&](const char *why) { ++counts[std::string("dropped_restrictions_") + why]; };
        static const std::set<std::string> kNo = {"no_left_turn", "no_right_turn", "no_straight_on",
                                                  "no_u_turn",    "no_entry",      "no_exit"};
        static const std::set<std::string> kOnly = {"only_left_turn", "only_right_turn",
                                                    "only_straight_on", "only_u_turn"};
        const bool only = kOnly.count(r.kind) > 0;
        if (!only && !kNo.count(r.kind)) {
            drop("unknown_kind");
            continue;
        }
        if (r.from.size() != 1 || r.to.size() != 1 || r.via_nodes.size() + r.via_ways.size() != 1) {
            drop("members");
            continue;
        }
        const auto f = ways.find(r.from[0]), t = ways.find(r.to[0]);
        if (f == ways.end() || t == ways.end()) {
            drop("unroutable");
            continue;
        }
        // The via part from where the from way meets it (v1) to where the to way leaves (v2),
        // as OSM nodes in order of travel.
        std::vector<std::int64_t> via;
        if (!r.via_nodes.empty()) {
            via = {r.via_nodes[0]};
        } else {
            const auto w = ways.find(r.via_ways[0]);
            if (w == ways.end() || w->second.size() < 2) {
                drop("unroutable");
                continue;
            }
            via = w->second;
            if (!next_to(f->second, via.front()))
                std::reverse(via.begin(), via.end());
        }
        const std::int64_t before = next_to(f->second, via.front());
        const std::int64_t after = next_to(t->second, via.back());
        if (!before || !after) {
            drop("disjoint");
            continue;
        }
        const auto v1 = node_of.find(via.front()), v2 = node_of.find(via.back());
        if (v1 == node_of.end() || v2 == node_of.end()) {
            drop("unroutable");
            continue;
        }
        // The arrival: the link into v1 along the from way.
        const long in = link_arriving(net, into, v1->second, before);
        if (in < 0) {
            // A from way that cannot be driven towards the via part never makes the manoeuvre.
            if (link_leaving(net, first, v1->second, before) >= 0)
                ++counts["restrictions_not_drivable"];
            else
                drop("unroutable");
            continue;
        }
        const NetLink &b = net.links[static_cast<std::size_t>(in)];
        std::vector<std::uint32_t> nodes = {b.from, v1->second};
        std::vector<std::uint32_t> roads = {b.road};
        // Along the via way from routing node to routing node.
        bool walked = true;
        for (std::size_t at = 0; nodes.back() != v2->second;) {
            const long step =
                at + 1 < via.size() ? link_leaving(net, first, nodes.back(), via[at + 1]) : -1;
            if (step < 0) {
                walked = false;
                break;
            }
            const NetLink &l = net.links[static_cast<std::size_t>(step)];
            const auto next =
                std::find(via.begin() + static_cast<long>(at) + 1, via.end(), net.nodes[l.to].osm);
            if (next == via.end()) {
                walked = false;
                break;
            }
            at = static_cast<std::size_t>(next - via.begin());
            nodes.push_back(l.to);
            roads.push_back(l.road);
        }
        const long out = walked ? link_leaving(net, first, v2->second, after) : -1;
        if (out < 0) {
            // A ban onto a to way that cannot be driven away from the via part holds by itself.
            if (walked && !only && link_arriving(net, into, v2->second, after) >= 0)
                ++counts["restrictions_not_drivable"];
            else
                drop("unroutable");
            continue;
        }
        if (nodes.size() + 1 > 14) {
            drop("over_14_nodes");
            continue;
        }
        std::vector<std::size_t> exits;
        if (only) {
            for (std::size_t i = first[v2->second]; i < first[v2->second + 1]; ++i)
                if (static_cast<long>(i) != out)
                    exits.push_back(i);
        } else {
            exits.push_back(static_cast<std::size_t>(out));
        }
        // A record is listed at its second and next-to-last node, where both search fronts look.
        for (const auto e : exits) {
            if (at_node[v1->second] >= 20 || at_node[v2->second] >= 20) {
                drop("over_20_at_node");
                continue;
            }
            ++at_node[v1->second];
            if (v2->second != v1->second)
                ++at_node[v2->second];
            NetTurn turn{r.id, nodes, roads, except_mask(r.except, counts)};
            turn.nodes.push_back(net.links[e].to);
            turn.roads.push_back(net.links[e].road);
            net.turns.push_back(std::move(turn));
        }
    }
    counts["net_turns"] = net.turns.size();
}

} // namespace

RoadNet build_roadnet(const Model &model, bool base, const WayNodes *ways) {
    RoadNet net;
    Counts &counts = net.counts;
    struct Part {
        std::size_t object, part;
    };
    std::vector<Part> parts;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (!o.road || (base ? o.base_bits : o.detail_bits) == 0)
            continue;
        // Only roads the map draws: the base map leaves some to the detailed maps.
        const auto &bits = base ? kBaseBits : kDetailBits;
        if (std::none_of(bits.begin(), bits.end(),
                         [&](std::uint8_t b) { return on_level(o, base, b); }))
            continue;
        for (std::size_t p = 0; p < o.lines.size(); ++p) {
            if (o.lines[p].size() < 2) {
                ++counts["net_dropped_one_point_roads"];
                continue;
            }
            parts.push_back({i, p});
        }
    }

    // Points shared by two roads (or met twice by one), road ends and the via nodes of turn
    // restrictions are routing nodes.
    std::unordered_map<std::int64_t, unsigned> uses;
    for (const auto &pp : parts)
        for (const auto id : model.objects[pp.object].nodes[pp.part])
            if (id != 0 && id != kAddressPoint)
                ++uses[id];
    std::set<std::int64_t> via;
    for (const auto &r : model.kept.restrictions)
        via.insert(r.via_nodes.begin(), r.via_nodes.end());

    std::unordered_map<std::int64_t, std::uint32_t> node_of;
    // Points the map's edge made are found by their place: a neighbouring map's boundary table
    // names one node per place (of 256 semicircles), whatever roads meet there.
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> edge_at;
    auto add_node = [&](const Pt &pt, std::int64_t osm, bool boundary) {
        if (osm != 0) {
            const auto it = node_of.find(osm);
            if (it != node_of.end())
                return it->second;
        } else {
            const Pt p = snap(pt, 8);
            const auto [it, added] = edge_at.emplace(std::pair(p.lat, p.lon),
                                                     static_cast<std::uint32_t>(net.nodes.size()));
            if (!added)
                return it->second;
        }
        const auto n = static_cast<std::uint32_t>(net.nodes.size());
        net.nodes.push_back({pt, osm, 0, boundary});
        if (osm != 0)
            node_of.emplace(osm, n);
        return n;
    };

    for (const auto &pp : parts) {
        const Object &o = model.objects[pp.object];
        const auto &pts = o.lines[pp.part];
        const auto &ids = o.nodes[pp.part];
        NetRoad r;
        r.object = pp.object;
        r.part = pp.part;
        r.pts = pts;
        r.node_at.assign(pts.size(), -1);
        r.ids.assign(pts.size(), 0);
        for (std::size_t k = 0; k < pts.size() && k < ids.size(); ++k)
            r.ids[k] = ids[k];
        r.tag_class = r.cls = o.road_class;
        r.oneway = o.oneway;
        r.toll = o.attrs.toll;
        switch (o.attrs.access) {
        case Access::No:
        case Access::Private:
            r.access = kBarCar | kBarCarpool;
            break;
        case Access::Destination:
            r.access = kBarDestination;
            break;
        case Access::Yes:
            break;
        }
        r.access |= o.attrs.bars;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            std::int64_t id = k < ids.size() ? ids[k] : 0;
            const bool end = k == 0 || k + 1 == pts.size();
            if (id == kAddressPoint) {
                r.ids[k] = id = 0;
                if (!end) {
                    r.node_at[k] = kAddressNode;
                    continue;
                }
            }
            if (id == 0 && end) // made by the map's edge: the road leaves the map here
                r.node_at[k] = static_cast<std::int32_t>(add_node(pts[k], 0, true));
            else if (id != 0 && (end || uses[id] > 1 || via.count(id))) {
                // A way going on beyond the data leaves the map at its last node there.
                const bool beyond = end && model.kept.open_ends.count(id) > 0;
                const auto n = add_node(pts[k], id, beyond);
                net.nodes[n].boundary = net.nodes[n].boundary || beyond;
                r.node_at[k] = static_cast<std::int32_t>(n);
            }
        }
        // No link may join a node to itself and no road may join two nodes twice (a link is
        // found by its node, target and road): such a step gets a node of its own between.
        // When the repeated step has no point between its nodes, the first step between the
        // same two nodes takes the node.
        for (bool again = true; again;) {
            again = false;
            std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::size_t, std::size_t>>
                pairs;
            std::size_t prev = 0;
            for (std::size_t k = 1; k < pts.size() && !again; ++k) {
                if (r.node_at[k] < 0)
                    continue;
                const auto a = r.node_at[prev], b = r.node_at[k];
                const auto [it, added] = pairs.emplace(std::minmax(a, b), std::pair(prev, k));
                if (a == b || !added) {
                    std::size_t lo = prev, hi = k;
                    if (hi - lo < 2 && a != b)
                        std::tie(lo, hi) = it->second;
                    if (hi - lo >= 2) {
                        const std::size_t mid = (lo + hi) / 2;
                        std::int64_t id = mid < ids.size() ? ids[mid] : 0;
                        if (id == kAddressPoint)
                            id = 0;
                        r.node_at[mid] = static_cast<std::int32_t>(add_node(pts[mid], id, false));
                        ++counts["net_loop_nodes"];
                        again = true;
                        break;
                    }
                }
                prev = k;
            }
        }
        net.roads.push_back(std::move(r));
    }

    // Links between consecutive nodes of each road, along it and (two-way roads) against it.
    for (std::uint32_t ri = 0; ri < net.roads.size(); ++ri) {
        const NetRoad &r = net.roads[ri];
        std::set<std::pair<std::int32_t, std::int32_t>> pairs;
        std::size_t prev = 0;
        double metres = 0;
        for (std::size_t k = 1; k < r.pts.size(); ++k) {
            metres += metres_between(r.pts[k - 1], r.pts[k]);
            if (r.node_at[k] < 0)
                continue;
            const auto a = static_cast<std::uint32_t>(r.node_at[prev]);
            const auto b = static_cast<std::uint32_t>(r.node_at[k]);
            if (a == b || !pairs.insert(std::minmax(a, b)).second) {
                // A repeated step without a point to put a node on: the road doubles back on
                // itself; the step is drawn but not driven.
                ++counts["net_dropped_repeated_steps"];
            } else {
                net.links.push_back({a, b, ri, static_cast<std::uint32_t>(prev),
                                     static_cast<std::uint32_t>(k), true, metres});
                if (!r.oneway)
                    net.links.push_back({b, a, ri, static_cast<std::uint32_t>(k),
                                         static_cast<std::uint32_t>(prev), false, metres});
            }
            prev = k;
            metres = 0;
        }
    }

    // Road classes: for each class from the lowest up, a road keeps it only while its nodes all
    // lie in the largest strongly connected part of the links of the roads that keep that class
    // or higher. Only links cars may use count. A road that leaves the part takes its links out
    // of it, which may cut the part again: each class is settled when no road leaves it, so that
    // the roads of each class and higher join every node they reach both ways.
    std::vector<std::uint8_t> keep(net.roads.size(), 0);
    for (std::uint8_t c = 1; c <= 4; ++c) {
        std::vector<bool> in(net.roads.size(), false);
        for (std::size_t ri = 0; ri < net.roads.size(); ++ri)
            in[ri] = net.roads[ri].tag_class >= c && keep[ri] + 1 == c &&
                     !(net.roads[ri].access & kBarCar);
        for (bool again = true; again;) {
            again = false;
            std::vector<std::vector<std::uint32_t>> out(net.nodes.size());
            for (const auto &l : net.links)
                if (in[l.road])
                    out[l.from].push_back(l.to);
            std::uint32_t count = 0;
            const auto part = strong_parts(net.nodes.size(), out, &count);
            std::vector<std::size_t> size(count, 0);
            for (std::uint32_t v = 0; v < net.nodes.size(); ++v)
                if (!out[v].empty())
                    ++size[part[v]];
            if (count == 0)
                break;
            const auto largest = static_cast<std::uint32_t>(
                std::max_element(size.begin(), size.end()) - size.begin());
            for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
                if (!in[ri])
                    continue;
                for (const auto n : net.roads[ri].node_at)
                    if (n >= 0 && part[static_cast<std::size_t>(n)] != largest) {
                        in[ri] = false;
                        again = true;
                        break;
                    }
            }
        }
        bool any = false;
        for (std::size_t ri = 0; ri < net.roads.size(); ++ri)
            if (in[ri]) {
                keep[ri] = c;
                any = true;
            }
        if (!any)
            break;
    }
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        NetRoad &r = net.roads[ri];
        r.cls = std::min(r.tag_class, keep[ri]);
        if (r.cls < r.tag_class)
            ++counts["net_roads_class_lowered"];
    }
    for (const auto &l : net.links) {
        const std::uint8_t c = net.roads[l.road].cls;
        net.nodes[l.from].cls = std::max(net.nodes[l.from].cls, c);
        net.nodes[l.to].cls = std::max(net.nodes[l.to].cls, c);
    }
    std::stable_sort(net.links.begin(), net.links.end(),
                     [](const NetLink &a, const NetLink &b) { return a.from < b.from; });

    if (ways)
        add_turns(net, model, *ways);
    counts["net_roads"] = net.roads.size();
    counts["net_nodes"] = net.nodes.size();
    counts["net_links"] = net.links.size();
    counts["net_boundary_nodes"] = static_cast<std::uint64_t>(std::count_if(
        net.nodes.begin(), net.nodes.end(), [](const NetNode &n) { return n.boundary; }));
    return net;
}

} // namespace tessel::osm2img
