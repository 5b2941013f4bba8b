// Speed of the route search on the compiled map of Harrisburg: seeded pairs of routing nodes,
// the search alone per pair with the stages on (the default parameters) and off, with the
// expansions per second; and the placement of one route end on the nearest usable road at seeded
// positions over the map.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "RTE/rte_road.h"
#include "RTE/rte_srch.h"
#include "RTE/rte_state.h"
#include "UTL/utl.h"
#include "compiled_map.h"
#include "rte_graph.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/route/route.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

// Harrisburg's detailed map, listed alone as map 0x2000, with the nodes its roads reach.
struct Harrisburg {
    Device device;
    Bytes list;
    mdb_map_ctx ctx{};
    mdb_rte_map_ent entry{};
    std::vector<std::uint32_t> nodes;

    Harrisburg() {
        start_map_engine();
        const std::vector<std::string> exts = {"TRE", "RGN", "LBL", "NET", "NOD"};
        const std::vector<Bytes> files = harrisburg_subfiles(exts);
        put_subfiles(device, exts, files, &list);
        if (mdb_map_open(&ctx, 0x2000) != 0 || mdb_rte_map_open(&ctx, &entry, true, true) != 0)
            std::abort();
        ctx.level = ctx.tre.lo_level;
        // Every node reachable from the roads' first nodes.
        nodes = rte_map_nodes(&ctx, &entry);
    }
};

Harrisburg &map() {
    static Harrisburg *h = new Harrisburg;
    return *h;
}

// One search per iteration over seeded pairs; stages on (argument 1) or off (0).
void BM_SearchPerPair(benchmark::State &st) {
    Harrisburg &h = map();
    std::mt19937 rng(40);
    std::uint64_t expansions = 0, pairs = 0;
    for (auto _ : st) {
        const std::uint32_t a = h.nodes[rng() % h.nodes.size()];
        const std::uint32_t b = h.nodes[rng() % h.nodes.size()];
        route::Run run;
        if (st.range(0) == 0)
            run.prm.max_stage = 0;
        const int rc = run.search(&h.entry, route::Run::at_node(&h.entry, a), &h.entry,
                                  route::Run::at_node(&h.entry, b));
        benchmark::DoNotOptimize(rc);
        expansions += run.srch.expansions;
        ++pairs;
    }
    st.counters["expansions/s"] =
        benchmark::Counter(static_cast<double>(expansions), benchmark::Counter::kIsRate);
    st.counters["expansions/pair"] =
        static_cast<double>(expansions) / static_cast<double>(pairs ? pairs : 1);
}
BENCHMARK(BM_SearchPerPair)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One end placed per iteration at seeded positions inside the map's bounds.
void BM_EndPlacement(benchmark::State &st) {
    Harrisburg &h = map();
    std::mt19937 rng(41);
    const mdb_rect b = h.ctx.bounds;
    std::uniform_int_distribution<std::int32_t> lat(b.south, b.north), lon(b.west, b.east);
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    for (auto _ : st) {
        mdb_rte_place_req req{};
        req.pos = {lat(rng), lon(rng)};
        req.radius = 10000;
        req.label = 0xFFFFFFFF;
        req.start = 1;
        req.one_way = 1;
        req.wrong_pen = 45;
        mdb_road_near road{};
        mdb_rte_cand cand{};
        const int rc = mdb_rte_end_in_map(&h.ctx, &req, buf.data(), MDB_RTE_RD_FLAGS, &road, &cand);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_EndPlacement)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
