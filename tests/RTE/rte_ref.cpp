/*
 * Computes route costs independently of the search under test, on a graph whose vertices are arcs,
 * not nodes, so that a ban on a pair of arcs is simply a missing edge. The constructor turns
 * decoded links into priced arcs, collects the banned turns, joins the maps and then connects arcs
 * that may follow each other. cost runs Dijkstra on that graph from a spare vertex, and banned
 * checks a finished path against the same set of turns. pricing prepares the search state whose
 * class factors the constructor reads.
 */
#include "RTE/rte_ref.h"

#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/dijkstra_shortest_paths.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace rte_test {

namespace {

namespace dec = tessel::test::netnod;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Offset 0x123 in the second map becomes key 0x01000123. Offsets must stay below 2^24, and the 8
// bits left allow 256 maps.
constexpr unsigned kBits = 24;

} // namespace

// Needs s.prm set and, for fastest time, s.time_factor filled. Arcs, bans and joins must all be
// complete before the graph is made, since edges are drawn from out_ and banned_.
Reference::Reference(const std::vector<const Net *> &nets, const mdb_rte_srch &s,
                     const std::vector<mdb_rect> &areas) {
    const mdb_rte_prm &p = *s.prm;
    for (std::uint32_t m = 0; m < nets.size(); ++m) {
        const Net &n = *nets[m];
        const std::uint32_t high = m << kBits;
        for (const auto &[off, node] : n.nodes)
            for (const dec::Link &l : node.links) {
                if (l.continues)
                    continue;
                const auto to = n.nodes.find(l.target);
                // A link whose target was not decoded has no known far end, so the area test is
                // passed over and the arc stays.
                if (to != n.nodes.end() &&
                    std::any_of(areas.begin(), areas.end(), [&, &from = node](const mdb_rect &r) {
                        return touches(from.lat, from.lon, to->second.lat, to->second.lon, r);
                    }))
                    continue;
                const dec::RoadEntry &r = node.group.roads.at(l.road_index);
                const bool one_way = r.flags & 8;
                if (one_way && !l.direction)
                    continue;
                const unsigned access = r.access;
                // The travel mode's bit closes a road, except that with bit 3 clear it does so
                // only under avoid_carpool. For mode 0, access 0x09 is left out, while 0x01 is
                // left out only when carpool lanes are avoided.
                if (((access >> p.travel_mode) & 1) && (p.avoid_carpool || (access & 8)))
                    continue;
                mdb_rte_link_rec lr{};
                lr.flags = std::uint32_t{r.flags & 7u} << 14 | std::uint32_t{access} << 17;
                std::uint32_t c = l.metres;
                // The factor is in 1024ths and the result gains 1: 500 m at 2048 costs 1001, and 0
                // m costs 1. The product is 64 bits wide so that it cannot overflow. The penalty
                // below is worked out from this scaled cost.
                if (p.fastest)
                    c = static_cast<std::uint32_t>(
                        (std::uint64_t{c} * s.time_factor[r.flags & 7] >> 10) + 1);
                c += mdb_rte_link_pen(&s, &lr, c);
                out_[high | off].push_back(arcs_.size());
                arcs_.push_back(Arc{high | off, high | l.target, r.road, c});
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
                // When bits 4 and 8 differ, flipping both swaps them, so 0x010 becomes 0x100;
                // equal bits are left alone.
                if (((rec.vehicles >> 4) & 1) != ((rec.vehicles >> 8) & 1))
                    rec.vehicles ^= 0x110;
                if (mdb_rte_rstr_skip(&s, &rec, nullptr))
                    continue;
                // The reference models only outright bans on a turn over three nodes. These checks
                // fail the test if the maps hold another kind that applies.
                EXPECT_FALSE(x.pair);
                EXPECT_EQ(x.nodes.size(), 3u);
                EXPECT_EQ(mdb_rte_rstr_cost(&s, &rec), kNone);
                // The turn is recorded only from its middle node, where the two arcs meet.
                if (x.nodes.size() == 3 && x.nodes[1] == off)
                    banned_.insert(std::make_tuple(high | x.nodes[0], x.roads[0], high | off,
                                                   high | x.nodes[2], x.roads[1]));
            }
    }
    // Boundary nodes of two maps at one place join both ways; the search prices the join as a
    // link of the straight distance between them, 0 m here: a second in time mode (scaling rounds
    // up), nothing in distance mode.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint32_t>> places;
    for (std::uint32_t m = 0; m < nets.size(); ++m)
        for (const auto &[off, node] : nets[m]->nodes)
            if (node.boundary())
                places[{node.lat, node.lon}].push_back(m << kBits | off);
    for (const auto &[at, keys] : places)
        for (std::uint32_t a : keys)
            for (std::uint32_t b : keys)
                if ((a >> kBits) != (b >> kBits)) {
                    // Each pair is visited in both orders, so two nodes at one place give two arcs
                    // and add 2 to joins_.
                    out_[a].push_back(arcs_.size());
                    arcs_.push_back(Arc{a, b, kNone, p.fastest ? 1u : 0u});
                    ++joins_;
                }
    // The extra last vertex is the source that cost connects to the start node's arcs.
    graph_ = Graph(arcs_.size() + 1);
    for (std::size_t a = 0; a < arcs_.size(); ++a) {
        const Arc &in = arcs_[a];
        for (std::size_t b : out_[in.to]) {
            const Arc &o = arcs_[b];
            if (banned_.count({in.from, in.road, in.to, o.to, o.road}))
                continue;
            // An edge carries the cost of the arc it enters. With the source edge paying for the
            // first arc, arcs of 5 and 7 add up to 12. An arc straight back to in.from is allowed
            // like any other unless banned.
            boost::add_edge(a, b, o.cost, graph_);
        }
    }
}

// Edges left at the source by the previous query are removed first, or its start node would count
// too. With s equal to t the answer is the cheapest way round back to it, not 0.
std::uint64_t Reference::cost(std::uint32_t s, std::uint32_t t) {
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
    // Distances belong to arcs, so the answer is the least over the arcs that end at t. Unreached
    // ones hold the maximum and never win.
    for (std::size_t a = 0; a < arcs_.size(); ++a)
        if (arcs_[a].to == t)
            best = std::min(best, d[a]);
    return best;
}

// Road i lies between nodes i and i + 1, so a turn needs three nodes; shorter paths are never
// banned. The path must use the same node keys as the graph.
bool Reference::banned(const tessel::test::route::Path &p) const {
    for (std::size_t i = 2; i < p.nodes.size(); ++i)
        if (banned_.count(
                {p.nodes[i - 2], p.roads[i - 2], p.nodes[i - 1], p.nodes[i], p.roads[i - 1]}))
            return true;
    return false;
}

bool Reference::touches(std::int32_t lat0, std::int32_t lon0, std::int32_t lat1, std::int32_t lon1,
                        const mdb_rect &r) {
    long double lo = 0, hi = 1;
    // Both calls narrow the same lo and hi. On a segment from (0, 0) to (10, 10), latitudes 4 to 6
    // leave 0.4 to 0.6; longitudes 8 to 9 then raise lo to 0.8, above hi, so there is no contact.
    auto slab = [&](long double p0, long double d, long double min, long double max) {
        // A segment parallel to the slab would divide by zero; it lies inside for its whole length
        // or not at all.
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

bool pricing(tessel::test::route::Run *probe, bool fastest) {
    // The parameters go first, as the set-up below is given them to make the factors.
    plain(&probe->prm, fastest);
    // Without a state and areas the set-up stops after the class factors: 1.
    return mdb_rte_fronts_init(&probe->srch, nullptr, &probe->prm, nullptr, 0, nullptr, nullptr,
                               nullptr) == 1;
}

} // namespace rte_test
