// Speed of a whole route calculation on the compiled map of Harrisburg: 1000 seeded pairs of
// routing nodes, each routed by the driver (`mdb_rte_calc_drv`: both ends placed, the search runs,
// path and annotation) in the navigation's work area (0x4d800 bytes) with the default parameters;
// beside it the search alone between the same nodes, and the graph library's Dijkstra (stopping
// at the destination) and A* (straight-line estimate) on the graph decoded from the same map and
// held in memory. Each benchmark runs the 1000 pairs once and reports the median and the 95th
// percentile of one route.

#include "support/route/route.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "RTE/rte_calc.h"
#include "RTE/rte_road.h"
#include "RTE/rte_run.h"
#include "RTE/rte_srch.h"
#include "RTE/rte_state.h"
#include "compiled_map.h"
#include "rte_graph.h"
#include "support/device/device.h"
#include "support/map_world.h"

#include <benchmark/benchmark.h>

// At -O3 GCC sees an edge iterator of the graph library as maybe uninitialized inside the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kArea = 0x4d800;
constexpr unsigned kPairs = 1000;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, std::uint32_t>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

// Harrisburg's detailed map listed alone as a routable map 0x2000, its reachable nodes and their
// graph: each link a car may take, priced in seconds as the search prices a link.
struct Harrisburg {
    Device device;
    Bytes list, set;
    mdb_map_ctx ctx{};
    mdb_rte_map_ent entry{};
    std::vector<std::uint32_t> nodes;
    std::vector<utl_pos_sc> pos;
    std::map<std::uint32_t, Vertex> index;
    Graph graph;
    double top_speed = 1; // metres per second of the fastest class

    Harrisburg() {
        start_map_engine();
        const std::vector<std::string> exts = {"TRE", "RGN", "LBL", "NET", "NOD"};
        const std::vector<Bytes> files = harrisburg_subfiles(exts);
        put_subfiles(device, exts, files, &list);
        if (!list_routable(&list, &set))
            std::abort();
        if (mdb_map_open(&ctx, 0x2000) != 0 || mdb_rte_map_open(&ctx, &entry, true, true) != 0)
            std::abort();
        ctx.level = ctx.tre.lo_level;
        nodes = rte_map_nodes(&ctx, &entry);
        graph = Graph(nodes.size());
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        for (unsigned c = 0; c < 8; ++c)
            top_speed = std::max(top_speed, prm.route_speed[c] / 10.0);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            index[nodes[i]] = i;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = nodes[i];
            if (mdb_rte_dcd_node(&entry, &g, &n, nullptr) != 0)
                std::abort();
            pos.push_back({n.lat, n.lon});
            mdb_rte_link_rec links[64];
            unsigned count = 0;
            if (mdb_rte_rd_links(&entry, nodes[i], links, 64, &count, nullptr, nullptr, true) != 0)
                continue;
            for (unsigned k = 0; k < count; ++k) {
                const mdb_rte_link_rec &l = links[k];
                if ((l.flags & MDB_LINK_ONEWAY_REV) || !index.count(l.target))
                    continue;
                const std::uint32_t speed = prm.route_speed[mdb_link_speed(l.flags)];
                const std::uint32_t secs =
                    static_cast<std::uint32_t>((std::uint64_t{l.length} * (10240u / speed)) >> 10) +
                    1;
                boost::add_edge(i, index[l.target], secs, graph);
            }
        }
    }
};

Harrisburg &map() {
    static Harrisburg *h = new Harrisburg;
    return *h;
}

// The seeded pairs of node indexes.
std::vector<std::pair<std::size_t, std::size_t>> pairs() {
    const Harrisburg &h = map();
    std::mt19937 rng(41);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (unsigned i = 0; i < kPairs; ++i)
        out.emplace_back(rng() % h.nodes.size(), rng() % h.nodes.size());
    return out;
}

// Runs `one` over the pairs once, timing each: median and 95th percentile in milliseconds.
template <typename F> void per_pair(benchmark::State &st, F one) {
    const auto ps = pairs();
    std::vector<double> ms;
    unsigned found = 0;
    for (auto _ : st) {
        for (const auto &[a, b] : ps) {
            const auto t0 = Clock::now();
            found += one(a, b) ? 1 : 0;
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    st.counters["median_ms"] = ms[ms.size() / 2];
    st.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    st.counters["routes"] = found;
}

void BM_Driver(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<std::uint64_t> area(kArea / 8);
    per_pair(st, [&](std::size_t a, std::size_t b) {
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, h.pos[a], h.pos[b], area.data(), kArea, &prm, &cursor);
        return mdb_rte_calc_drv(&ctx) == 0;
    });
}
BENCHMARK(BM_Driver)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SearchAlone(benchmark::State &st) {
    Harrisburg &h = map();
    per_pair(st, [&](std::size_t a, std::size_t b) {
        route::Run run;
        return run.search(&h.entry, route::Run::at_node(&h.entry, h.nodes[a]), &h.entry,
                          route::Run::at_node(&h.entry, h.nodes[b]), kArea) == 0;
    });
}
BENCHMARK(BM_SearchAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Reached {};
// Ends Dijkstra's search when the destination is taken from the queue.
struct StopAt : boost::default_dijkstra_visitor {
    Vertex target;
    void examine_vertex(Vertex v, const Graph &) const {
        if (v == target)
            throw Reached{};
    }
};
struct StopAtA : boost::default_astar_visitor {
    Vertex target;
    void examine_vertex(Vertex v, const Graph &) const {
        if (v == target)
            throw Reached{};
    }
};

void BM_BoostDijkstra(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<std::uint32_t> dist(h.nodes.size());
    std::vector<Vertex> pred(h.nodes.size());
    per_pair(st, [&](std::size_t a, std::size_t b) {
        StopAt vis;
        vis.target = b;
        try {
            boost::dijkstra_shortest_paths(
                h.graph, a,
                boost::distance_map(dist.data()).predecessor_map(pred.data()).visitor(vis));
        } catch (const Reached &) {
            return true;
        }
        return false;
    });
}
BENCHMARK(BM_BoostDijkstra)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds at the fastest class's speed along the straight line: never more than the cost left.
struct Straight : boost::astar_heuristic<Graph, std::uint32_t> {
    const Harrisburg *h;
    Vertex goal;
    std::uint32_t operator()(Vertex v) const {
        const utl_pos_sc &p = h->pos[v], &q = h->pos[goal];
        const double k = 40075016.7 / 4294967296.0;
        const double north = (static_cast<double>(q.lat) - p.lat) * k;
        const double east =
            (static_cast<double>(q.lon) - p.lon) * k *
            std::cos((p.lat + static_cast<double>(q.lat)) / 2 * M_PI / 2147483648.0);
        return static_cast<std::uint32_t>(std::hypot(north, east) / h->top_speed * 0.99);
    }
};

void BM_BoostAStar(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<std::uint32_t> dist(h.nodes.size()), rank(h.nodes.size());
    std::vector<Vertex> pred(h.nodes.size());
    std::vector<boost::default_color_type> colour(h.nodes.size());
    per_pair(st, [&](std::size_t a, std::size_t b) {
        Straight est;
        est.h = &h;
        est.goal = b;
        StopAtA vis;
        vis.target = b;
        try {
            boost::astar_search(h.graph, a, est,
                                boost::distance_map(dist.data())
                                    .predecessor_map(pred.data())
                                    .rank_map(rank.data())
                                    .color_map(colour.data())
                                    .visitor(vis));
        } catch (const Reached &) {
            return true;
        }
        return false;
    });
}
BENCHMARK(BM_BoostAStar)->Iterations(1)->Unit(benchmark::kMillisecond);

// The driver with stages and prices off (time mode) against Dijkstra on the same graph, over the
// 1000 pairs: routes whose cost is the optimum (plus the second each end's partial link of 0 m
// rounds up to), routes of another cost, pairs the driver did not route though Dijkstra reaches
// them, and pairs Dijkstra does not connect. A route of another cost is calculated again with the
// open list uncapped (`open_pool_pct` 17): at the default share a full open list drops its worst
// entries, and now and then one of them lies on the cheapest way; what still differs then is
// counted apart (the graph here knows no turn restrictions, which the driver keeps: such a route
// costs more than the graph's optimum), and among those the routes that cost less than the
// optimum plus the two seconds of the ends.
void BM_DriverPlainAgainstDijkstra(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<std::uint64_t> area(kArea / 8);
    std::vector<std::uint32_t> dist(h.nodes.size());
    std::vector<Vertex> pred(h.nodes.size());
    unsigned equal = 0, other = 0, other_uncapped = 0, below = 0, failed = 0, unreached = 0;
    const auto ps = pairs();
    // The driver's cost between two nodes, or none when it fails.
    const auto drive = [&](std::size_t a, std::size_t b, std::uint8_t open_pct) {
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        route::plain(&prm, true);
        prm.open_pool_pct = open_pct;
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, h.pos[a], h.pos[b], area.data(), kArea, &prm, &cursor);
        ctx.radius = 50;
        ctx.wrong_pen = 0xFFFFFFFF;
        return mdb_rte_calc_drv(&ctx) == 0 ? ctx.result->cost
                                           : std::numeric_limits<std::uint32_t>::max();
    };
    for (auto _ : st) {
        for (const auto &[a, b] : ps) {
            if (a == b)
                continue;
            std::fill(dist.begin(), dist.end(), std::numeric_limits<std::uint32_t>::max());
            boost::dijkstra_shortest_paths(
                h.graph, a, boost::distance_map(dist.data()).predecessor_map(pred.data()));
            const std::uint32_t cost = drive(a, b, 12);
            if (dist[b] == std::numeric_limits<std::uint32_t>::max()) {
                ++unreached;
            } else if (cost == std::numeric_limits<std::uint32_t>::max()) {
                ++failed;
            } else if (cost == dist[b] + 2) {
                ++equal;
            } else {
                ++other;
                const std::uint32_t uncapped = drive(a, b, 17);
                if (uncapped != dist[b] + 2)
                    ++other_uncapped;
                if (uncapped < dist[b] + 2)
                    ++below;
            }
        }
    }
    st.counters["equal"] = equal;
    st.counters["other_cost"] = other;
    st.counters["other_cost_uncapped"] = other_uncapped;
    st.counters["below_optimum"] = below;
    st.counters["not_routed"] = failed;
    st.counters["unconnected"] = unreached;
}
BENCHMARK(BM_DriverPlainAgainstDijkstra)->Iterations(1)->Unit(benchmark::kMillisecond);

// The driver's routes with the engine's per-thread caches warm (one thread routing every pair in
// turn) against the same routes on a fresh thread each (caches empty): every result's bytes,
// status, ends and run count agree. `differ` counts the pairs where they do not.
// Status, run count, ends and the result's fields and records of the driver's route between two
// nodes (with the default parameters, or in the plain time mode), as one list of words.
std::vector<std::uint32_t> drive_words(std::size_t a, std::size_t b, bool plain = false) {
    Harrisburg &h = map();
    std::vector<std::uint64_t> area(kArea / 8);
    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    if (plain)
        route::plain(&prm, true);
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    mdb_rte_ctx_fill(&ctx, h.pos[a], h.pos[b], area.data(), kArea, &prm, &cursor);
    std::vector<std::uint32_t> out;
    out.push_back(static_cast<std::uint32_t>(mdb_rte_calc_drv(&ctx)));
    out.insert(out.end(), {ctx.runs, ctx.start_dist, ctx.dest_dist, ctx.start_cand.node_a,
                           ctx.start_cand.node_b, ctx.dest_cand.node_a, ctx.dest_cand.node_b});
    if (const mdb_rte_res *r = ctx.result) {
        out.insert(out.end(), {r->seg_count, r->trans_count, r->cost, r->dist, r->time,
                               r->first_dist, r->first_time});
        const auto bytes_of = [&](const void *p, std::size_t n) {
            const auto *b = static_cast<const std::uint8_t *>(p);
            out.insert(out.end(), b, b + n);
        };
        if (r->trans)
            bytes_of(r->trans, r->trans_count * sizeof *r->trans);
        bytes_of(r->segs, r->seg_count * sizeof *r->segs);
    }
    return out;
}

void BM_DriverWarmAgainstCold(benchmark::State &st) {
    const auto ps = pairs();
    unsigned differ = 0;
    for (auto _ : st) {
        for (const auto &[a, b] : ps) {
            const auto warm = drive_words(a, b);
            std::vector<std::uint32_t> cold;
            std::thread([&] { cold = drive_words(a, b); }).join();
            differ += warm != cold ? 1 : 0;
        }
    }
    st.counters["differ"] = differ;
}
BENCHMARK(BM_DriverWarmAgainstCold)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 32-bit FNV-1a digest of every pair's route words (as the comparison above takes them), with
// the default parameters and in the plain time mode, in the pairs' order: work on the engine's
// speed keeps it as it was.
void BM_DriverDigest(benchmark::State &st) {
    const auto ps = pairs();
    std::uint32_t digest = 2166136261u;
    for (auto _ : st) {
        for (const auto &[a, b] : ps)
            for (const bool plain : {false, true})
                for (const std::uint32_t w : drive_words(a, b, plain))
                    for (unsigned i = 0; i < 4; ++i)
                        digest = (digest ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
    }
    st.counters["digest"] = digest;
}
BENCHMARK(BM_DriverDigest)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
