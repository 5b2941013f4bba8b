// The compiler's road networks of Monaco and Harrisburg against the reference car router: every
// junction is a routing node at its place, every link a drivable way between its nodes, and seeded
// pairs of nodes are reachable alike at the same shortest distance.

// GCC's optimiser sees an edge iterator of the graph library as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "addresses.h"
#include "osm2img_fixture.h"
#include "roadnet.h"
#include "support/osmref/osmref.h"
#include "support/refroute/refroute.h"
#include "tagmap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>

namespace {

using namespace osm2img_test;
using namespace tessel::osm2img;
namespace ref = tessel::test::refroute;

// The distance of a node not reached; the tests recognise it with std::isinf, so a large finite
// number would not do in its place.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Shortest metres over the links cars may use.
std::vector<double> net_distances(const RoadNet &net, std::uint32_t source) {
    std::vector<double> d(net.nodes.size(), kInf);
    using Item = std::pair<double, std::uint32_t>;
    // A min-heap on distance. Entries are not updated in place: a node that gets a shorter
    // distance is pushed again and its older entry stays behind.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    // Offsets into net.links: after the running sum, the links leaving v are those from first[v]
    // up to first[v + 1]. With three nodes and links from 0, 0 and 2, the counts 0,2,0,1 become
    // 0,2,2,3, so node 1 has an empty range. This holds only while net.links is grouped by from in
    // ascending order.
    std::vector<std::size_t> first(net.nodes.size() + 1, 0);
    for (const auto &l : net.links)
        ++first[l.from + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    d[source] = 0;
    open.push({0, source});
    while (!open.empty()) {
        const auto [dv, v] = open.top();
        open.pop();
        // A leftover entry: the node was settled at a shorter distance after this one was pushed.
        if (dv > d[v])
            continue;
        for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
            const NetLink &l = net.links[i];
            if (net.roads[l.road].access & kBarCar)
                continue;
            if (dv + l.metres < d[l.to]) {
                d[l.to] = dv + l.metres;
                open.push({d[l.to], l.to});
            }
        }
    }
    return d;
}

// Each extract's network and reference graph, made once for all of its tests.
class RefNet : public ::testing::TestWithParam<const char *> {
protected:
    struct Pair {
        RoadNet net;
        ref::CarGraph car;
    };
    void SetUp() override {
        // The first use of a file name puts a null pointer in the map, and the reference lets the
        // block below fill that same slot.
        auto &p = made_[GetParam()];
        if (!p) {
            const std::string path = (source_dir() / "data" / "osm" / GetParam()).string();
            Input in;
            in.path = path;
            Extract ex = read_extract(in, TagMap::builtin(), {1});
            // Must come before make_model, which takes ex by move.
            const WayNodes ways = way_nodes(ex);
            Model model = make_model(std::move(ex), {});
            // As the maps with node marks are compiled: house-number points in the roads' lines.
            add_address_points(model, model.counts);
            RoadNet net = build_roadnet(model, false, &ways);
            p = std::make_unique<Pair>(Pair{
                std::move(net),
                ref::car_graph(path, (source_dir() / "tools" / "osm2img" / "tagmap").string())});
        }
        // Borrowed from made_, which keeps the pair alive until the suite is torn down.
        net_ = &p->net;
        car_ = &p->car;
    }
    static void TearDownTestSuite() { made_.clear(); }
    // Static because GoogleTest makes a new fixture object for each test; keyed by the extract's
    // file name.
    static inline std::map<std::string, std::unique_ptr<Pair>> made_;
    const RoadNet *net_ = nullptr;
    const ref::CarGraph *car_ = nullptr;
};

TEST_P(RefNet, EveryJunctionIsANodeAtItsPlaceAndEveryLinkADrivableWay) {
    std::map<std::int64_t, const NetNode *> by_osm;
    for (const auto &n : net_->nodes)
        if (n.osm)
            by_osm[n.osm] = &n;
    // Junctions: three or more neighbours in the reference graph, either way.
    std::vector<std::set<std::size_t>> around(boost::num_vertices(car_->graph));
    // Each edge is entered at both its ends, so a one-way street counts at its far end too, while
    // the sets keep a two-way street from counting twice.
    for (auto [e, end] = boost::edges(car_->graph); e != end; ++e) {
        const auto a = boost::source(*e, car_->graph), b = boost::target(*e, car_->graph);
        around[a].insert(b);
        around[b].insert(a);
    }
    std::size_t junctions = 0;
    for (std::size_t v = 0; v < around.size(); ++v) {
        if (around[v].size() < 3)
            continue;
        ++junctions;
        const auto it = by_osm.find(car_->osm[v]);
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, by_osm.end()) << "junction " << car_->osm[v] << " is no node";
        // A millionth of a degree of latitude is about 11 cm.
        EXPECT_NEAR(degrees(it->second->pt.lat), car_->lat[v], 1e-6);
        EXPECT_NEAR(degrees(it->second->pt.lon), car_->lon[v], 1e-6);
    }
    EXPECT_GT(junctions, 100u);

    // A link is a way between its nodes: the reference's shortest way is no longer, and the link
    // no longer than that way plus the rounding of its length.
    std::map<std::uint32_t, std::vector<double>> from;
    std::size_t checked = 0;
    for (const auto &l : net_->links) {
        const NetNode &a = net_->nodes[l.from], &b = net_->nodes[l.to];
        // The reference is looked up by OSM id, so a link with an end that has none cannot be
        // compared.
        if (!a.osm || !b.osm || (net_->roads[l.road].access & kBarCar))
            continue;
        const auto va = car_->vertex.find(a.osm), vb = car_->vertex.find(b.osm);
        ASSERT_NE(va, car_->vertex.end()) << a.osm;
        ASSERT_NE(vb, car_->vertex.end()) << b.osm;
        // One reference search per link start; 200 starts keep the run short.
        if (!from.count(l.from) && from.size() >= 200)
            continue;
        // Creates an empty vector for a new start, which the next step fills; later links from the
        // same node reuse it. The limit above has to be tested first, since this access already
        // adds the entry.
        auto &d = from[l.from];
        if (d.empty())
            d = ref::distances(*car_, va->second);
        // Checked from one side only, as another route may beat the link. A link of 1000 m allows
        // a reference distance up to 1007.4 m.
        EXPECT_LE(d[vb->second], l.metres * 1.005 + 2.4) << a.osm << " -> " << b.osm;
        ++checked;
    }
    EXPECT_GT(checked, 300u);
}

TEST_P(RefNet, SeededPairsAreReachableAlikeAtTheSameDistance) {
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t i = 0; i < net_->nodes.size(); ++i)
        if (net_->nodes[i].osm && car_->vertex.count(net_->nodes[i].osm))
            nodes.push_back(i);
    ASSERT_GT(nodes.size(), 100u);
    // The fixed seed makes repeated runs of one build draw the same pairs.
    std::mt19937 rng(38);
    // The upper bound is inclusive, and the size check above keeps the subtraction from wrapping
    // on an empty list.
    std::uniform_int_distribution<std::size_t> pick(0, nodes.size() - 1);
    std::size_t reachable = 0;
    // One search on each side serves ten targets, which gives 500 pairs for 50 searches each.
    for (int s = 0; s < 50; ++s) {
        const std::uint32_t source = nodes[pick(rng)];
        const auto mine = net_distances(*net_, source);
        const auto theirs = ref::distances(*car_, car_->vertex.at(net_->nodes[source].osm));
        for (int t = 0; t < 10; ++t) {
            const std::uint32_t target = nodes[pick(rng)];
            const double a = mine[target];
            const double b = theirs[car_->vertex.at(net_->nodes[target].osm)];
            SCOPED_TRACE(std::to_string(net_->nodes[source].osm) + " -> " +
                         std::to_string(net_->nodes[target].osm));
            // Fatal, so that the comparison below never sees one finite and one infinite distance;
            // a pair unreachable on both sides agrees and is skipped.
            ASSERT_EQ(std::isinf(a), std::isinf(b));
            if (!std::isinf(a)) {
                ++reachable;
                // At 2000 m the two may differ by 12.4 m; the fixed part matters most on short
                // trips.
                EXPECT_NEAR(a, b, b * 0.005 + 2.4);
            }
        }
    }
    EXPECT_GT(reachable, 250u);
}

TEST_P(RefNet, EachRestrictionForbidsManoeuvresOfDrivableLinks) {
    // Without any turns the loop below would pass having checked nothing.
    ASSERT_FALSE(net_->turns.empty());
    for (const auto &t : net_->turns) {
        // roads[i] is the road of the step from nodes[i] to nodes[i + 1], so there is one road
        // fewer than nodes; the loop below indexes by this.
        ASSERT_EQ(t.nodes.size(), t.roads.size() + 1);
        EXPECT_LE(t.nodes.size(), 14u);
        for (std::size_t i = 0; i + 1 < t.nodes.size(); ++i)
            EXPECT_TRUE(std::any_of(net_->links.begin(), net_->links.end(),
                                    [&](const NetLink &l) {
                                        // The road is compared too, since two roads may join the
                                        // same pair of nodes.
                                        return l.from == t.nodes[i] && l.to == t.nodes[i + 1] &&
                                               l.road == t.roads[i];
                                    }))
                << "relation " << t.relation;
    }
}

TEST_P(RefNet, EveryCarRestrictionOfTheExtractForbidsItsManoeuvres) {
    const std::string src = source_dir().string();
    const auto &x =
        tessel::test::osmref::kept(src + "/data/osm/" + GetParam(), src + "/tools/osm2img/tagmap");
    std::map<std::int64_t, const std::vector<std::int64_t> *> way;
    for (const auto &r : x.roads)
        way[r.way] = &r.nodes;
    // What the network forbids: (node before the via part, the via part's OSM nodes where it
    // begins and ends, node after), each step between two OSM nodes.
    std::set<std::vector<std::int64_t>> banned;
    for (const auto &t : net_->turns) {
        // The link of step i. It returns a value, so it cannot use a fatal assertion; it records
        // the failure and hands back an empty link.
        auto link = [&](std::size_t i) {
            for (const auto &l : net_->links)
                if (l.from == t.nodes[i] && l.to == t.nodes[i + 1] && l.road == t.roads[i])
                    return l;
            ADD_FAILURE() << "relation " << t.relation << ": a step is no link";
            return NetLink{};
        };
        const NetLink in = link(0), out = link(t.nodes.size() - 2);
        // For a turn through a single node, nodes[1] and nodes[size - 2] are the same, so that id
        // appears twice in the key, just as via.front() and via.back() do in the lookups below.
        banned.insert({osm_beside(*net_, in, in.to_pt), net_->nodes[t.nodes[1]].osm,
                       net_->nodes[t.nodes[t.nodes.size() - 2]].osm,
                       osm_beside(*net_, out, out.from_pt)});
    }
    // Whether a car may go directly from a to b, in that direction; an id the reference graph
    // lacks gives false.
    auto arc = [&](std::int64_t a, std::int64_t b) {
        const auto va = car_->vertex.find(a), vb = car_->vertex.find(b);
        return va != car_->vertex.end() && vb != car_->vertex.end() &&
               boost::edge(va->second, vb->second, car_->graph).second;
    };
    // The node beside v when v is an end of the way, otherwise 0. For 5,6,7 both 7 and 5 give 6,
    // while 6 gives 0.
    auto next_to = [](const std::vector<std::int64_t> &w, std::int64_t v) -> std::int64_t {
        if (w.size() >= 2 && w.back() == v)
            return w[w.size() - 2];
        if (w.size() >= 2 && w.front() == v)
            return w[1];
        return 0;
    };
    std::size_t checked = 0;
    for (const auto &r : x.restrictions) {
        const bool only = r.kind.rfind("only_", 0) == 0;
        if ((!only && r.kind.rfind("no_", 0) != 0) || r.from.size() != 1 || r.to.size() != 1 ||
            r.via_nodes.size() + r.via_ways.size() != 1)
            continue;
        if (!way.count(r.from[0]) || !way.count(r.to[0]) ||
            (!r.via_ways.empty() && !way.count(r.via_ways[0])))
            continue; // a member outside the extract
        const auto &from = *way[r.from[0]], &to = *way[r.to[0]];
        std::vector<std::int64_t> via;
        if (!r.via_nodes.empty()) {
            via = {r.via_nodes[0]};
        } else {
            // A copy, as it may be turned round to begin where the from way ends: with from ending
            // at 9, a via way 12,11,9 becomes 9,11,12.
            via = *way[r.via_ways[0]];
            if (!next_to(from, via.front()))
                std::reverse(via.begin(), via.end());
        }
        const std::int64_t before = next_to(from, via.front()), after = next_to(to, via.back());
        if (!before || !after)
            continue; // members that do not meet
        // Only a manoeuvre a car could make: the way in, along the via part and out.
        bool drivable = arc(before, via.front());
        for (std::size_t i = 1; i < via.size(); ++i)
            drivable = drivable && arc(via[i - 1], via[i]);
        // An only_ restriction is kept even if its own exit is not drivable, because what it is
        // checked for is the ban on the other exits.
        if (!drivable || (!only && !arc(via.back(), after)))
            continue;
        SCOPED_TRACE("relation " + std::to_string(r.relation) + " " + r.kind);
        if (!only) {
            EXPECT_TRUE(banned.count({before, via.front(), via.back(), after}));
        } else {
            // The lookup cannot throw: the drivable check has already found this node in the
            // graph.
            const auto v = car_->vertex.at(via.back());
            for (auto [e, end] = boost::out_edges(v, car_->graph); e != end; ++e) {
                const std::int64_t exit = car_->osm[boost::target(*e, car_->graph)];
                // Every exit but the prescribed one must be banned, including the way back where
                // the graph has that edge.
                if (exit != after) {
                    EXPECT_TRUE(banned.count({before, via.front(), via.back(), exit})) << exit;
                }
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Extracts, RefNet,
    ::testing::Values("monaco.osm.pbf", "harrisburg.osm.pbf", "baltimore.osm.pbf"),
    [](const auto &info) {
        // GoogleTest allows no dots in parameter names, so "monaco.osm.pbf" becomes "monaco".
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

} // namespace
