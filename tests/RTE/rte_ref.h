// The reference of the route search's tests: Dijkstra's algorithm of Boost.Graph over the arc
// states of the networks the tests' own decoder reads from routing subfiles, priced by the
// search's integer rules. Several maps join where their boundary nodes lie at one place.
#pragma once

#include "RTE/rte_maps.h"
#include "RTE/rte_srch.h"
#include "support/route/route.h"

// At -O3 GCC sees an edge iterator of the graph library as maybe uninitialized inside the library.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#pragma GCC diagnostic pop

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace rte_test {

// Shortest costs over arc states: an arc is a link a car may take from a node; one arc follows
// another at their common node unless a restriction of that node forbids the pair. Nodes are
// named by node keys: the map's place in the list above bit 24, the node offset below.
class Reference {
public:
    // Arcs that leave from inside an avoided area or whose straight line touches one are left out.
    // The maps of a list join at their boundary nodes that lie at one place, over the arc the
    // search makes there (its price by the search's rules for a link of 0 m).
    Reference(const std::vector<const Net *> &nets, const mdb_rte_srch &s,
              const std::vector<mdb_rect> &areas = {});
    Reference(const Net &n, const mdb_rte_srch &s, const std::vector<mdb_rect> &areas = {})
        : Reference(std::vector<const Net *>{&n}, s, areas) {}

    // The cheapest cost from node s to node t, or the largest u64.
    std::uint64_t cost(std::uint32_t s, std::uint32_t t);
    // Whether the walked path takes a turn a restriction forbids.
    bool banned(const tessel::test::route::Path &p) const;
    std::size_t banned_count() const { return banned_.size(); }
    // Boundary joins made between the maps.
    std::size_t joins() const { return joins_; }

    // The segment from (lat0, lon0) to (lat1, lon1) meets the closed rectangle: the segment's
    // parameter range clipped by the four slabs (no date line in these maps).
    static bool touches(std::int32_t lat0, std::int32_t lon0, std::int32_t lat1, std::int32_t lon1,
                        const mdb_rect &r);

private:
    struct Arc {
        std::uint32_t from, to, road, cost;
    };
    using Graph =
        boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                              boost::property<boost::edge_weight_t, std::uint64_t>>;
    std::vector<Arc> arcs_;
    std::map<std::uint32_t, std::vector<std::size_t>> out_;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
        banned_;
    std::size_t joins_ = 0;
    Graph graph_;
};

// The comparison's parameters: no stages, no turn, junction or road-change prices.
using tessel::test::route::plain;
// A run whose fronts hold no more than the class factors the reference prices with, the
// comparison's parameters set: true when they were made.
bool pricing(tessel::test::route::Run *probe, bool fastest);

} // namespace rte_test
