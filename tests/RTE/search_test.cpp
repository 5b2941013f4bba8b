// The staged search on the compiled maps against a reference: Dijkstra's algorithm of
// Boost.Graph over the arc states of the network the tests' own decoder reads from the routing
// subfile, priced by the search's integer rules.

#include "RTE/rte_maps.h"
#include "RTE/rte_ref.h"
#include "RTE/rte_srch.h"
#include "support/netnod/netnod.h"
#include "support/route/route.h"

#include <limits>
#include <random>

namespace rte_test {
namespace {

namespace dec = tessel::test::netnod;
using tessel::test::route::Path;
using RouteRun = tessel::test::route::Run;

class Search : public CompiledMaps {
protected:
    void compare(bool fastest, unsigned which);

    // Monaco's detailed map opened, its network and its routing map entry (closed by the caller).
    void monaco(Net *n, mdb_rte_map_ent *entry) {
        const CompiledMap &m = maps_[1];
        ASSERT_TRUE(m.detail);
        open(m);
        *n = network(m);
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), entry, true, true), 0);
    }
};

// 150 seeded pairs of a detailed map (the first or the second): the walked path's cost against
// the reference's.
void Search::compare(bool fastest, unsigned which) {
    std::vector<CompiledMap> detail;
    for (const CompiledMap &m : maps_)
        if (m.detail)
            detail.push_back(m);
    ASSERT_GT(detail.size(), which);
    {
        const CompiledMap &m = detail[which];
        SCOPED_TRACE(m.name);
        open(m);
        const Net n = network(m);
        mdb_rte_map_ent entry{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry, true, true), 0);
        std::vector<std::uint32_t> ends;
        for (const auto &[off, node] : n.nodes)
            if (!node.links.empty())
                ends.push_back(off);
        RouteRun probe;
        ASSERT_TRUE(pricing(&probe, fastest));
        Reference ref(n, probe.srch);
        std::mt19937 rng((fastest ? 300 : 301) + 10 * which);
        unsigned compared = 0;
        for (int i = 0; i < 150; ++i) {
            const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
            if (a == b)
                continue;
            const std::uint64_t want = ref.cost(a, b);
            RouteRun run;
            plain(&run.prm, fastest);
            const int rc = run.search(&entry, RouteRun::at_node(&entry, a), &entry,
                                      RouteRun::at_node(&entry, b));
            SCOPED_TRACE(::testing::Message() << a << " -> " << b);
            if (want == std::numeric_limits<std::uint64_t>::max()) {
                EXPECT_EQ(rc, 3);
                continue;
            }
            ASSERT_EQ(rc, 0);
            const Path p = run.best();
            ASSERT_EQ(p.status, 0);
            EXPECT_FALSE(p.against_oneway);
            EXPECT_FALSE(ref.banned(p));
            EXPECT_EQ(p.nodes.front() & 0xFFFFFF, a);
            EXPECT_EQ(p.nodes.back() & 0xFFFFFF, b);
            if (fastest) {
                // Each end's partial link of 0 m costs the second that scaling rounds up.
                EXPECT_EQ(p.cost, want + 2);
            } else {
                EXPECT_GE(p.cost, want);
                EXPECT_LE(p.cost, want + want * 8 / 1000 + 1);
            }
            ++compared;
        }
        EXPECT_GT(compared, 100u);
        mdb_rte_nod_close(&entry);
    }
}

TEST_F(Search, TimesOfSeededPairsOnMonacoAgreeWithDijkstra) {
    compare(true, 0);
}

TEST_F(Search, TimesOfSeededPairsOnHarrisburgAgreeWithDijkstra) {
    compare(true, 1);
}

TEST_F(Search, DistancesOfSeededPairsOnMonacoAgreeWithDijkstra) {
    compare(false, 0);
}

TEST_F(Search, DistancesOfSeededPairsOnHarrisburgAgreeWithDijkstra) {
    compare(false, 1);
}

// With the default parameters (stages, turn and junction prices, no U-turns), every pair the
// reference connects without U-turns meets, and the walked path is a path of the map.
TEST_F(Search, DefaultsMeetOnConnectedPairs) {
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        SCOPED_TRACE(m.name);
        open(m);
        const Net n = network(m);
        mdb_rte_map_ent entry{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry, true, true), 0);
        std::vector<std::uint32_t> ends;
        for (const auto &[off, node] : n.nodes)
            if (node.links.size() >= 2)
                ends.push_back(off);
        RouteRun probe;
        ASSERT_EQ(mdb_rte_fronts_init(&probe.srch, nullptr, &probe.prm, nullptr, 0, nullptr,
                                      nullptr, nullptr),
                  1);
        Reference ref(n, probe.srch);
        std::mt19937 rng(302);
        unsigned met = 0;
        for (int i = 0; i < 60; ++i) {
            const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
            if (a == b || ref.cost(a, b) == std::numeric_limits<std::uint64_t>::max())
                continue;
            SCOPED_TRACE(::testing::Message() << a << " -> " << b);
            RouteRun run;
            ASSERT_EQ(run.search(&entry, RouteRun::at_node(&entry, a), &entry,
                                 RouteRun::at_node(&entry, b)),
                      0);
            const Path p = run.best();
            ASSERT_EQ(p.status, 0);
            EXPECT_FALSE(p.against_oneway);
            EXPECT_FALSE(ref.banned(p));
            ++met;
        }
        EXPECT_GT(met, 30u);
        mdb_rte_nod_close(&entry);
    }
}

// Routes from each restriction's first node to its last never take the banned turn, also when
// the fronts meet on its middle node.
TEST_F(Search, RestrictedTurnsAreNeverTaken) {
    Net n;
    mdb_rte_map_ent entry{};
    ASSERT_NO_FATAL_FAILURE(monaco(&n, &entry));
    RouteRun probe;
    ASSERT_TRUE(pricing(&probe, true));
    Reference ref(n, probe.srch);
    ASSERT_GT(ref.banned_count(), 5u);
    unsigned checked = 0, via_meetings = 0;
    for (const auto &[off, node] : n.nodes)
        for (const std::uint32_t at : node.restrictions) {
            const dec::Restriction x = dec::nod_restriction(n.nod, n.h, node.group, at);
            if (x.nodes.size() != 3 || x.nodes[1] != off || x.nodes[0] == x.nodes[2])
                continue;
            SCOPED_TRACE(::testing::Message() << x.nodes[0] << " " << off << " " << x.nodes[2]);
            for (const bool fastest : {true, false}) {
                RouteRun run;
                plain(&run.prm, fastest);
                const int rc = run.search(&entry, RouteRun::at_node(&entry, x.nodes[0]), &entry,
                                          RouteRun::at_node(&entry, x.nodes[2]));
                if (ref.cost(x.nodes[0], x.nodes[2]) == std::numeric_limits<std::uint64_t>::max()) {
                    EXPECT_EQ(rc, 3);
                    continue;
                }
                ASSERT_EQ(rc, 0);
                for (unsigned i = 0; i < run.srch.meet_n; ++i) {
                    const Path p = run.walk(i);
                    if (p.status != 0)
                        continue;
                    EXPECT_FALSE(ref.banned(p)) << "meeting " << i;
                    via_meetings += (run.srch.meets[i].node & 0xFFFFFF) == off;
                }
                if (fastest) {
                    EXPECT_EQ(run.best().cost, ref.cost(x.nodes[0], x.nodes[2]) + 2);
                }
                ++checked;
            }
        }
    EXPECT_GT(checked, 10u);
    EXPECT_GT(via_meetings, 0u) << "some meetings fall on the middle node";
    mdb_rte_nod_close(&entry);
}

// An avoided area around a node of a found route: with the default 0xFFFFFFFF the search never
// enters it and finds what the reference finds without the arcs that touch it; priced at 1800 s
// the search finds a route again whatever the area holds.
TEST_F(Search, AvoidedAreasAreNotEntered) {
    Net n;
    mdb_rte_map_ent entry{};
    ASSERT_NO_FATAL_FAILURE(monaco(&n, &entry));
    std::vector<std::uint32_t> ends;
    for (const auto &[off, node] : n.nodes)
        if (!node.links.empty())
            ends.push_back(off);
    RouteRun probe;
    ASSERT_TRUE(pricing(&probe, true));
    std::mt19937 rng(303);
    unsigned compared = 0, detours = 0;
    for (int i = 0; i < 40 && compared < 20; ++i) {
        const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
        RouteRun run;
        plain(&run.prm, true);
        if (a == b || run.search(&entry, RouteRun::at_node(&entry, a), &entry,
                                 RouteRun::at_node(&entry, b)) != 0)
            continue;
        const Path first = run.best();
        if (first.status != 0 || first.nodes.size() < 3)
            continue;
        const dec::Node &mid = n.nodes.at(first.nodes[first.nodes.size() / 2] & 0xFFFFFF);
        const mdb_rect area{mid.lat + 0x300, mid.lon + 0x300, mid.lat - 0x300, mid.lon - 0x300};
        const dec::Node &na = n.nodes.at(a), &nb = n.nodes.at(b);
        if (Reference::touches(na.lat, na.lon, na.lat, na.lon, area) ||
            Reference::touches(nb.lat, nb.lon, nb.lat, nb.lon, area))
            continue;
        SCOPED_TRACE(::testing::Message() << a << " -> " << b << " around " << mid.offset);
        Reference ref(n, probe.srch, {area});
        const std::uint64_t want = ref.cost(a, b);
        RouteRun avoid;
        plain(&avoid.prm, true);
        avoid.areas.push_back({area.north, area.east, area.south, area.west});
        const int rc = avoid.search(&entry, RouteRun::at_node(&entry, a), &entry,
                                    RouteRun::at_node(&entry, b));
        if (want == std::numeric_limits<std::uint64_t>::max()) {
            EXPECT_EQ(rc, 3);
        } else {
            ASSERT_EQ(rc, 0);
            const Path p = avoid.best();
            ASSERT_EQ(p.status, 0);
            EXPECT_EQ(p.cost, want + 2);
            for (std::uint32_t k : p.nodes) {
                const dec::Node &x = n.nodes.at(k & 0xFFFFFF);
                EXPECT_FALSE(Reference::touches(x.lat, x.lon, x.lat, x.lon, area)) << k;
            }
            EXPECT_GE(p.cost, first.cost);
            detours += p.cost > first.cost;
        }
        RouteRun priced;
        plain(&priced.prm, true);
        priced.prm.avoid_area_pen = 1800;
        priced.areas = avoid.areas;
        EXPECT_EQ(priced.search(&entry, RouteRun::at_node(&entry, a), &entry,
                                RouteRun::at_node(&entry, b)),
                  0);
        ++compared;
    }
    EXPECT_GT(compared, 10u);
    EXPECT_GT(detours, 0u);
    mdb_rte_nod_close(&entry);
}

// A recalculation's start in the middle of a link, leaving towards its node A with the
// destination at its node B behind: the forward front first goes on straight ahead for the
// distance asked, the backward front does not meet it on that way, and the path begins with the
// nodes it passed.
TEST_F(Search, TheInitialContinuationGoesStraightOn) {
    Net n;
    mdb_rte_map_ent entry{};
    ASSERT_NO_FATAL_FAILURE(monaco(&n, &entry));
    // Links between two nodes of at least three links each on two-way roads.
    std::vector<std::pair<std::uint32_t, const dec::Link *>> picks;
    for (const auto &[off, node] : n.nodes) {
        if (node.links.size() < 3)
            continue;
        for (const dec::Link &l : node.links) {
            const auto to = n.nodes.find(l.target);
            // Against the road's direction: the target lies before the node along the road, as
            // a start's node A does.
            if (!l.continues && !l.direction && l.metres > 20 && to != n.nodes.end() &&
                to->second.links.size() >= 3 && !(node.group.roads.at(l.road_index).flags & 8))
                picks.emplace_back(off, &l);
        }
    }
    ASSERT_GT(picks.size(), 50u);
    std::mt19937 rng(304);
    unsigned checked = 0, long_ways = 0, detours = 0;
    for (int i = 0; i < 30; ++i) {
        const auto &[b, link] = picks[rng() % picks.size()];
        const std::uint32_t a = link->target;
        const dec::Node &na = n.nodes.at(a);
        SCOPED_TRACE(::testing::Message() << b << " -> " << a);
        // The start halfway between B and A, on the link's road.
        mdb_rte_cand start = RouteRun::at_node(&entry, a);
        start.node_b = b;
        start.dist_a = start.dist_b = link->metres * 107 / 2;
        start.road = n.nodes.at(b).group.roads.at(link->road_index).road;
        start.flags = MDB_CAND_TO_A;
        start.lat = na.lat;
        start.lon = na.lon;
        const mdb_rte_cand dest = RouteRun::at_node(&entry, b);
        // No U-turns: the way back to B at A would end the continuation at once.
        RouteRun plain_run;
        plain(&plain_run.prm, true);
        plain_run.prm.uturns_ok = 0;
        if (plain_run.search(&entry, start, &entry, dest) != 0)
            continue;
        const Path direct = plain_run.best();
        RouteRun run;
        plain(&run.prm, true);
        run.prm.uturns_ok = 0;
        run.prm.dist_ahead = 300;
        ASSERT_EQ(run.search(&entry, start, &entry, dest), 0);
        const Path p = run.best();
        ASSERT_EQ(p.status, 0);
        EXPECT_GE(p.cost, direct.cost);
        const unsigned passed = run.srch.cont_n;
        ASSERT_LE(passed, p.nodes.size());
        for (unsigned k = 0; k < passed; ++k)
            EXPECT_EQ(p.nodes[k], run.srch.cont[k]) << k;
        // Where the way ahead ran its whole distance it is recorded.
        if (passed != 0 && run.state.stats.cont_metres == 300) {
            EXPECT_EQ(run.srch.ahead, 0u);
            EXPECT_EQ(run.state.stats.cont_node, run.srch.cont[passed - 1]);
            ++long_ways;
        }
        detours += p.cost > direct.cost;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
    EXPECT_GT(long_ways, 5u);
    EXPECT_GT(detours, 3u) << "going on straight ahead costs more than turning at once";
    mdb_rte_nod_close(&entry);
}

} // namespace
} // namespace rte_test
