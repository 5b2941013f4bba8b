// The reference of the route engine's comparisons on the compiled maps: the routable network of
// a map as the tests' own decoder reads it, and Dijkstra's algorithm of Boost.Graph over its arc
// states priced by the search's integer rules; with the parameters that make the engine's costs
// comparable with it.
#pragma once

#include "RTE/rte_srch.h"
#include "support/netnod/netnod.h"
#include "support/route/route.h"

// At -O3 GCC sees an edge iterator of the graph library as maybe uninitialized inside the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace rte_test::ref {

namespace dec = tessel::test::netnod;
using tessel::test::route::Path;
using Bytes = std::vector<std::uint8_t>;

// The routable network of a map as the decoder reads it.
struct Net {
    Bytes nod;
    dec::NodHeader h;
    std::map<std::uint32_t, dec::Node> nodes;
};

// The network reached from the first nodes of the roads `refs` names.
inline Net network_of(const Bytes &net, const Bytes &nod, const std::vector<std::uint32_t> &refs) {
    Net n;
    n.nod = nod;
    n.h = dec::nod_header(n.nod);
    std::vector<std::uint32_t> seeds;
    for (const std::uint32_t ref : refs) {
        const dec::NetRoad r = dec::net_road(net, ref);
        if (!r.routing_byte)
            continue;
        const dec::RoadData d = dec::nod_road_data(n.nod, n.h, r.data_ref);
        if (d.node_info)
            seeds.push_back(d.first);
    }
    for (dec::Node &x : dec::nod_reachable(n.nod, n.h, seeds))
        n.nodes.emplace(x.offset, std::move(x));
    return n;
}

// Shortest costs over arc states: an arc is a link a car may take from a node; one arc follows
// another at their common node unless a restriction of that node forbids the pair.
class Reference {
    struct Arc {
        std::uint32_t from, to, road, cost;
    };

public:
    // Arcs that leave from inside an avoided area or whose straight line touches one are left out.
    Reference(const Net &n, const mdb_rte_srch &s, const std::vector<mdb_rect> &areas = {}) {
        const mdb_rte_prm &p = *s.prm;
        for (const auto &[off, node] : n.nodes)
            for (const dec::Link &l : node.links) {
                if (l.continues)
                    continue;
                const auto to = n.nodes.find(l.target);
                if (to != n.nodes.end() &&
                    std::any_of(areas.begin(), areas.end(), [&](const mdb_rect &r) {
                        return touches(node.lat, node.lon, to->second.lat, to->second.lon, r);
                    }))
                    continue;
                const dec::RoadEntry &r = node.group.roads.at(l.road_index);
                const bool one_way = r.flags & 8;
                if (one_way && !l.direction)
                    continue;
                const unsigned access = r.access;
                if (((access >> p.travel_mode) & 1) && (p.avoid_carpool || (access & 8)))
                    continue;
                mdb_rte_link_rec lr{};
                lr.flags = std::uint32_t{r.flags & 7u} << 14 | std::uint32_t{access} << 17;
                std::uint32_t c = l.metres;
                if (p.fastest)
                    c = static_cast<std::uint32_t>(
                        (std::uint64_t{c} * s.time_factor[r.flags & 7] >> 10) + 1);
                c += mdb_rte_link_pen(&s, &lr, c);
                out_[off].push_back(arcs_.size());
                arcs_.push_back(Arc{off, l.target, r.road, c});
            }
        // Turns the restrictions forbid: (arc in, arc out) by their nodes and roads.
        for (const auto &[off, node] : n.nodes)
            for (std::uint32_t at : node.restrictions) {
                const dec::Restriction x = dec::nod_restriction(n.nod, n.h, node.group, at);
                mdb_rte_rstr_rec rec{};
                rec.kind = x.kind;
                rec.subkind = x.subkind;
                rec.pair = x.pair;
                rec.vehicles = x.vehicles;
                if (((rec.vehicles >> 4) & 1) != ((rec.vehicles >> 8) & 1))
                    rec.vehicles ^= 0x110;
                if (mdb_rte_rstr_skip(&s, &rec, nullptr))
                    continue;
                EXPECT_FALSE(x.pair);
                EXPECT_EQ(x.nodes.size(), 3u);
                EXPECT_EQ(mdb_rte_rstr_cost(&s, &rec), 0xFFFFFFFFu);
                if (x.nodes.size() == 3 && x.nodes[1] == off)
                    banned_.insert(
                        std::make_tuple(x.nodes[0], x.roads[0], off, x.nodes[2], x.roads[1]));
            }
        graph_ = Graph(arcs_.size() + 1);
        for (std::size_t a = 0; a < arcs_.size(); ++a) {
            const Arc &in = arcs_[a];
            for (std::size_t b : out_[in.to]) {
                const Arc &o = arcs_[b];
                if (banned_.count({in.from, in.road, in.to, o.to, o.road}))
                    continue;
                boost::add_edge(a, b, o.cost, graph_);
            }
        }
    }

    // The cheapest cost from node s to node t, or kNone.
    std::uint64_t cost(std::uint32_t s, std::uint32_t t) {
        const std::size_t src = arcs_.size();
        boost::remove_out_edge_if(
            src, [](auto) { return true; }, graph_);
        for (std::size_t a : out_[s])
            boost::add_edge(src, a, arcs_[a].cost, graph_);
        std::vector<std::uint64_t> d(boost::num_vertices(graph_));
        boost::dijkstra_shortest_paths(graph_, src,
                                       boost::distance_map(d.data())
                                           .distance_inf(std::numeric_limits<std::uint64_t>::max())
                                           .distance_zero(std::uint64_t{0}));
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t a = 0; a < arcs_.size(); ++a)
            if (arcs_[a].to == t)
                best = std::min(best, d[a]);
        return best;
    }

    // Whether the walked path takes a turn a restriction forbids.
    bool banned(const Path &p) const {
        for (std::size_t i = 2; i < p.nodes.size(); ++i)
            if (banned_.count({p.nodes[i - 2] & 0xFFFFFF, p.roads[i - 2], p.nodes[i - 1] & 0xFFFFFF,
                               p.nodes[i] & 0xFFFFFF, p.roads[i - 1]}))
                return true;
        return false;
    }

    std::size_t banned_count() const { return banned_.size(); }

    // The segment from (lat0, lon0) to (lat1, lon1) meets the closed rectangle: the segment's
    // parameter range clipped by the four slabs (no date line in these maps).
    static bool touches(std::int32_t lat0, std::int32_t lon0, std::int32_t lat1, std::int32_t lon1,
                        const mdb_rect &r) {
        long double lo = 0, hi = 1;
        auto slab = [&](long double p0, long double d, long double min, long double max) {
            if (d == 0)
                return p0 >= min && p0 <= max;
            long double t0 = (min - p0) / d, t1 = (max - p0) / d;
            if (t0 > t1)
                std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
            return lo <= hi;
        };
        return slab(lat0, static_cast<long double>(lat1) - lat0, r.south, r.north) &&
               slab(lon0, static_cast<long double>(lon1) - lon0, r.west, r.east);
    }

private:
    using Graph =
        boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                              boost::property<boost::edge_weight_t, std::uint64_t>>;
    std::vector<Arc> arcs_;
    std::map<std::uint32_t, std::vector<std::size_t>> out_;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
        banned_;
    Graph graph_;
};

// The comparison's parameters: no stages, no turn, junction or road-change prices.
inline void plain(mdb_rte_prm *p, bool fastest) {
    p->max_stage = 0;
    p->turn_factor = 0;
    p->jct_unit = 0;
    p->pen_meet_road = 0;
    p->minor_pen_on = 0;
    p->class_drop_pen = 0;
    p->uturns_ok = 1;
    p->meet_count = 255;
    // The search goes on after its first meeting until the fronts run out, so that the cheapest
    // meeting is among those recorded.
    p->meet_expansions = 0xFFFF;
    p->fastest = fastest;
    if (fastest)
        p->heur_speed = 255;
    else
        p->profile = 4;
}

} // namespace rte_test::ref
