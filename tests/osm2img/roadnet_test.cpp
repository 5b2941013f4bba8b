// The routable network the compiler makes of small extracts drawn on a 2 km box: routing nodes
// where roads meet, end or leave the box, links in the directions a road may be driven with
// their lengths, loops broken by a node, and classes lowered on islands.

#include "osm_xml.h"
#include "roadnet.h"
#include "tagmap.h"
#include "xml_extract.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace tessel::osm2img;
using namespace osm2img_test;

RoadNet net_of(const Osm &osm) {
    Extract ex = xml_extract(osm.xml());
    const WayNodes ways = way_nodes(ex);
    const Model m = make_model(std::move(ex), {});
    return build_roadnet(m, false, &ways);
}

// Links as (from osm node, to osm node) pairs; 0 stands for a node the box's edge made.
std::multiset<std::pair<std::int64_t, std::int64_t>> link_pairs(const RoadNet &n) {
    std::multiset<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto &l : n.links)
        out.insert({n.nodes[l.from].osm, n.nodes[l.to].osm});
    return out;
}

const NetRoad &road_through(const RoadNet &n, std::int64_t osm) {
    for (const auto &r : n.roads)
        for (std::size_t k = 0; k < r.pts.size(); ++k)
            if (r.node_at[k] >= 0 && n.nodes[static_cast<std::size_t>(r.node_at[k])].osm == osm)
                return r;
    throw std::runtime_error("no road through node " + std::to_string(osm));
}

TEST(RoadNet, JunctionsAndEndsAreNodesAndEachStepALinkEachWayItMayBeDriven) {
    Osm osm;
    const long a = osm.node(100, 100), x = osm.node(400, 120), b = osm.node(700, 100),
               c = osm.node(1300, 100), d = osm.node(700, 700), e = osm.node(100, 1500),
               f = osm.node(900, 1500), g = osm.node(1500, 1500), h = osm.node(100, 1800),
               k = osm.node(900, 1800);
    osm.way({a, x, b, c}, {{"highway", "residential"}, {"name", "Main"}});
    osm.way({b, d}, {{"highway", "residential"}, {"name", "Side"}});
    osm.way({e, f, g}, {{"highway", "residential"}, {"oneway", "yes"}, {"name", "East"}});
    osm.way({h, k}, {{"highway", "residential"}, {"oneway", "-1"}, {"name", "West"}});
    const RoadNet net = net_of(osm);

    std::set<std::int64_t> nodes;
    for (const auto &n : net.nodes)
        nodes.insert(n.osm);
    EXPECT_EQ(nodes, (std::set<std::int64_t>{a, b, c, d, e, g, h, k})) << "x and f are no nodes";
    const std::multiset<std::pair<std::int64_t, std::int64_t>> want = {
        {a, b}, {b, a}, {b, c}, {c, b}, {b, d}, {d, b}, {e, g}, {k, h}};
    EXPECT_EQ(link_pairs(net), want);

    // The reversed one-way road runs in its legal direction: its links go along its points.
    const NetRoad &west = road_through(net, k);
    EXPECT_TRUE(west.oneway);
    EXPECT_EQ(net.nodes[static_cast<std::size_t>(west.node_at.front())].osm, k);
    for (const auto &l : net.links) {
        if (net.nodes[l.from].osm == e || net.nodes[l.from].osm == k) {
            EXPECT_TRUE(l.along);
        }
    }

    // Lengths follow the road's points, against the geodesic on the ellipsoid.
    const auto &geod = GeographicLib::Geodesic::WGS84();
    for (const auto &l : net.links) {
        const NetRoad &r = net.roads[l.road];
        double want_m = 0;
        const auto lo = std::min(l.from_pt, l.to_pt), hi = std::max(l.from_pt, l.to_pt);
        for (auto i = lo; i < hi; ++i) {
            double s = 0;
            geod.Inverse(degrees(r.pts[i].lat), degrees(r.pts[i].lon), degrees(r.pts[i + 1].lat),
                         degrees(r.pts[i + 1].lon), s);
            want_m += s;
        }
        EXPECT_NEAR(l.metres, want_m, want_m * 0.001);
    }
}

TEST(RoadNet, LoopsGetNodesSoNoLinkJoinsANodeToItselfOrTwoNodesTwiceOnOneRoad) {
    Osm osm;
    const long a = osm.node(500, 500), b = osm.node(1000, 500), c = osm.node(1000, 1000),
               d = osm.node(500, 1000), e = osm.node(100, 100);
    osm.way({a, b, c, d, a}, {{"highway", "residential"}, {"name", "Ring"}});
    osm.way({e, a}, {{"highway", "residential"}, {"name", "Spur"}});
    const RoadNet net = net_of(osm);
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
    for (const auto &l : net.links) {
        EXPECT_NE(l.from, l.to);
        EXPECT_TRUE(seen.insert({l.from, l.to, l.road}).second) << "twice on one road";
    }
    // The ring is driven all the way round: a reaches every corner and comes back.
    std::map<std::int64_t, std::set<std::int64_t>> out;
    for (const auto &[from, to] : link_pairs(net))
        out[from].insert(to);
    std::set<std::int64_t> reached{a}, todo{a};
    while (!todo.empty()) {
        const auto v = *todo.begin();
        todo.erase(todo.begin());
        for (const auto w : out[v])
            if (reached.insert(w).second)
                todo.insert(w);
    }
    EXPECT_EQ(reached, (std::set<std::int64_t>{a, c, d, e})) << "b is no node";
    EXPECT_GE(net.counts.at("net_loop_nodes"), 1u);
}

TEST(RoadNet, ClassesAreLoweredOffTheLargestStronglyConnectedPart) {
    Osm osm;
    // A two-way primary a-b-e, a primary island c-d reached only through a residential street,
    // a one-way primary e-f into a dead end, and a private primary a-p.
    const long a = osm.node(100, 100), b = osm.node(700, 100), e = osm.node(1300, 100),
               c = osm.node(700, 900), d = osm.node(1300, 900), f = osm.node(1800, 100),
               p = osm.node(100, 900);
    osm.way({a, b, e}, {{"highway", "primary"}, {"name", "Main"}});
    osm.way({b, c}, {{"highway", "residential"}, {"name", "Link"}});
    osm.way({c, d}, {{"highway", "primary"}, {"name", "Island"}});
    osm.way({e, f}, {{"highway", "primary"}, {"oneway", "yes"}, {"name", "Dead"}});
    osm.way({a, p}, {{"highway", "primary"}, {"access", "private"}, {"name", "Gate"}});
    const RoadNet net = net_of(osm);
    struct Case {
        long through;
        std::uint8_t cls;
    } cases[] = {{b, 3}, {d, 0}, {f, 0}, {p, 0}};
    for (const auto &cs : cases) {
        const NetRoad &r = road_through(net, cs.through);
        EXPECT_EQ(r.tag_class, 3) << cs.through;
        EXPECT_EQ(r.cls, cs.cls) << cs.through;
    }
    EXPECT_EQ(road_through(net, p).access & (kBarCar | kBarCarpool), kBarCar | kBarCarpool);
    for (const auto &n : net.nodes)
        EXPECT_EQ(n.cls, n.osm == a || n.osm == b || n.osm == e ? 3 : 0) << n.osm;
    EXPECT_EQ(net.counts.at("net_roads_class_lowered"), 3u);
}

// Whether the links of the roads of class c or higher join every node they touch both ways.
bool class_joins_up(const RoadNet &net, std::uint8_t c) {
    std::map<std::uint32_t, std::set<std::uint32_t>> out, in;
    for (const auto &l : net.links)
        if (net.roads[l.road].cls >= c) {
            out[l.from].insert(l.to);
            in[l.to].insert(l.from);
        }
    if (out.empty())
        return true;
    auto reach = [](std::map<std::uint32_t, std::set<std::uint32_t>> &g, std::uint32_t s) {
        std::set<std::uint32_t> seen{s}, todo{s};
        while (!todo.empty()) {
            const auto v = *todo.begin();
            todo.erase(todo.begin());
            for (const auto w : g[v])
                if (seen.insert(w).second)
                    todo.insert(w);
        }
        return seen;
    };
    std::set<std::uint32_t> touched;
    for (const auto &[v, ws] : out) {
        touched.insert(v);
        touched.insert(ws.begin(), ws.end());
    }
    const auto s = *touched.begin();
    return reach(out, s) == touched && reach(in, s) == touched;
}

TEST(RoadNet, EachClassJoinsUpWithoutTheRoadsItLowers) {
    Osm osm;
    // A ring of one-way tertiary roads a-b, b-c and c-a, the last going on past a into a dead
    // end e: that road leaves the ring's strongly connected part, and without its step c-a the
    // other two no longer join up either.
    const long a = osm.node(100, 100), b = osm.node(900, 100), c = osm.node(500, 800),
               e = osm.node(100, 1500);
    // Named apart, so that no two of them make one road.
    auto one_way = [](const char *name) -> Tags {
        return {{"highway", "tertiary"}, {"oneway", "yes"}, {"name", name}};
    };
    osm.way({a, b}, one_way("North"));
    osm.way({b, c}, one_way("East"));
    osm.way({c, a, e}, one_way("West"));
    const RoadNet net = net_of(osm);
    for (const auto &r : net.roads) {
        EXPECT_EQ(r.tag_class, 1);
        EXPECT_EQ(r.cls, 0);
    }
    for (std::uint8_t cls = 1; cls <= 4; ++cls)
        EXPECT_TRUE(class_joins_up(net, cls)) << int(cls);
}

TEST(RoadNet, TracksAreBarredToCarsUnlessTheyOpenThemselvesToThem) {
    // Bars for cars and carpools: the search drives such a road only when nothing else reaches.
    struct Case {
        Tags tags;
        bool barred;
    };
    const Case cases[] = {
        {{{"highway", "track"}}, true},
        {{{"highway", "track"}, {"tracktype", "grade1"}}, true},
        {{{"highway", "track"}, {"motor_vehicle", "yes"}}, false},
        {{{"highway", "track"}, {"access", "permissive"}}, false},
        {{{"highway", "track"}, {"motorcar", "no"}}, true},
        {{{"highway", "service"}}, false},
        {{{"highway", "unclassified"}}, false},
    };
    for (const auto &c : cases) {
        Osm osm;
        const long a = osm.node(100, 100), b = osm.node(900, 100);
        osm.way({a, b}, c.tags);
        const RoadNet net = net_of(osm);
        ASSERT_EQ(net.roads.size(), 1u);
        const std::uint16_t bars = kBarCar | kBarCarpool;
        std::string tags;
        for (const auto &[k, v] : c.tags)
            tags += k + "=" + v + " ";
        EXPECT_EQ((net.roads[0].access & bars) == bars, c.barred) << tags;
    }
}

TEST(RoadNet, ARoadLeavingTheBoxEndsInABoundaryNodeOnTheEdge) {
    Osm osm;
    const long a = osm.node(500, 500), out = osm.node(500, 2500);
    osm.way({a, out}, {{"highway", "residential"}, {"name", "North"}});
    const RoadNet net = net_of(osm);
    ASSERT_EQ(net.nodes.size(), 2u);
    const auto edge = std::find_if(net.nodes.begin(), net.nodes.end(),
                                   [](const NetNode &n) { return n.boundary; });
    ASSERT_NE(edge, net.nodes.end());
    EXPECT_EQ(edge->osm, 0);
    EXPECT_NEAR(degrees(edge->pt.lat), kNorth, 1e-5);
    EXPECT_EQ(link_pairs(net),
              (std::multiset<std::pair<std::int64_t, std::int64_t>>{{a, 0}, {0, a}}));
}

TEST(RoadNet, TurnRestrictionsThroughANodeForbidTheirManoeuvres) {
    Osm osm;
    // a-v and v-c are one road (chained); v-s and c-n side streets; p-q a footway.
    const long a = osm.node(100, 500), v = osm.node(700, 500), c = osm.node(1300, 500),
               s = osm.node(700, 1100), p = osm.node(1300, 1100), q = osm.node(1600, 1100),
               n = osm.node(1300, 100);
    const Tags main = {{"highway", "residential"}, {"name", "Main"}};
    const long av = osm.way({a, v}, main), vc = osm.way({v, c}, main);
    const long vs = osm.way({v, s}, {{"highway", "residential"}, {"name", "Side"}});
    const long cn = osm.way({c, n}, {{"highway", "residential"}, {"name", "North"}});
    const long pq = osm.way({p, q}, {{"highway", "footway"}});
    auto rel = [&](long from, char via_type, long via, long to, const char *kind) {
        osm.relation({{'w', from, "from"}, {via_type, via, "via"}, {'w', to, "to"}},
                     {{"type", "restriction"}, {"restriction", kind}});
    };
    rel(av, 'n', v, vs, "no_left_turn");
    rel(vs, 'n', v, vc, "only_right_turn");
    rel(av, 'w', vc, cn, "no_right_turn"); // via a way
    rel(av, 'w', vc, vs, "no_left_turn");  // the to way does not leave the via way's end
    rel(av, 'n', c, vs, "no_left_turn");   // the from way does not reach the via node
    rel(av, 'n', v, pq, "no_right_turn");  // to a way cars do not use
    rel(av, 'n', v, vs, "no_parking");
    const RoadNet net = net_of(osm);

    std::set<std::vector<std::int64_t>> turns;
    for (const auto &t : net.turns) {
        ASSERT_EQ(t.roads.size() + 1, t.nodes.size());
        std::vector<std::int64_t> seq;
        for (const auto n : t.nodes)
            seq.push_back(net.nodes[n].osm);
        turns.insert(seq);
        // Each step is a link of its road.
        for (std::size_t i = 0; i + 1 < t.nodes.size(); ++i)
            EXPECT_TRUE(std::any_of(net.links.begin(), net.links.end(), [&](const NetLink &l) {
                return l.from == t.nodes[i] && l.to == t.nodes[i + 1] && l.road == t.roads[i];
            }));
    }
    // only_right_turn forbids every other exit, the U-turn back into the side street included.
    EXPECT_EQ(turns,
              (std::set<std::vector<std::int64_t>>{{a, v, s}, {s, v, a}, {s, v, s}, {a, v, c, n}}));
    EXPECT_EQ(net.counts.at("dropped_restrictions_disjoint"), 2u);
    for (const char *why : {"unroutable", "unknown_kind"})
        EXPECT_EQ(net.counts.at(std::string("dropped_restrictions_") + why), 1u) << why;
}

} // namespace
