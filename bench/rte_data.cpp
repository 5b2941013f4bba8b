// Speed of the routing data readers on the compiled map of Harrisburg: the whole road graph
// decoded node by node through a routing slot with its node-group and road-table caches, in
// nanoseconds per link with the caches' hit rates, beside a copy of the nodes section in the same
// run (the ratio says what the decoding costs over merely touching the bytes); the nearest-road
// search and the nearest point on the longest roads, per call.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "RTE/rte_state.h"
#include "compiled_map.h"
#include "rte_graph.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

// Harrisburg's detailed map, listed alone as map 0x2000.
struct Harrisburg {
    // The device and the list are members rather than constructor locals, so what put_subfiles
    // filled is still there when the benchmarks read through ctx.
    Device device;
    Bytes list;
    mdb_map_ctx ctx{};
    Bytes nodes; // the nodes section
    std::vector<std::uint32_t> offsets;
    // While the constructor runs this holds every road that could be read; afterwards at most 16,
    // longest first.
    std::vector<mdb_net_road_rec> longest;

    Harrisburg() {
        start_map_engine();
        const std::vector<std::string> exts = {"TRE", "RGN", "LBL", "NET", "NOD"};
        const std::vector<Bytes> files = harrisburg_subfiles(exts);
        put_subfiles(device, exts, files, &list);
        if (mdb_map_open(&ctx, 0x2000) != 0)
            std::abort();
        // The level must be set before rte_line_roads below, which sets the search area itself but
        // takes the level as it finds it.
        ctx.level = ctx.tre.lo_level;
        const Bytes &nod = files[4];
        const std::uint32_t at = ctx.nod.v21, size = ctx.nod.v25;
        nodes.assign(nod.begin() + at, nod.begin() + at + size);
        // Every node reachable from the roads' first nodes, found with the readers once.
        mdb_rte_map_ent e{};
        mdb_rte_map_open(&ctx, &e, false, false);
        const std::set<std::uint32_t> refs = rte_line_roads(&ctx);
        std::vector<std::uint32_t> todo;
        for (const std::uint32_t ref : refs) {
            mdb_net_road_rec rec{};
            rec.road = ref;
            if (mdb_net_road_read(&ctx, &rec, 0, nullptr, 0) != 0)
                continue;
            longest.push_back(rec);
            // The road's first routing node seeds the walk over the graph.
            mdb_nod_walk w{};
            // The pointer into the vector is good only until the next push_back, which may move
            // the records; w is gone by then.
            w.rec = &longest.back();
            std::uint32_t first;
            // A road without a first node (0xFFFFFFFF) gives no seed but stays in `longest`.
            if (mdb_nod_node_read(&ctx, &w, &first) == 0 && first != 0xFFFFFFFF)
                todo.push_back(first);
        }
        // The offsets come back ascending and without duplicates, so the cache hit rates below
        // hold for that order of visits.
        offsets = rte_reachable_nodes(&e, std::move(todo));
        std::sort(longest.begin(), longest.end(),
                  [](const auto &a, const auto &b) { return a.length > b.length; });
        // The min keeps a shorter list as it is: resizing 10 roads to 16 would append six zeroed
        // records.
        longest.resize(std::min<std::size_t>(longest.size(), 16));
    }
};

Harrisburg &map() {
    // Built on the first call, before the caller's timed loop, and shared by all the benchmarks
    // here; it is never deleted, so no destructor runs at exit.
    static Harrisburg *h = new Harrisburg;
    return *h;
}

void BM_GraphThroughASlot(benchmark::State &st) {
    Harrisburg &h = map();
    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    std::vector<std::uint8_t> work(256 * 1024);
    std::vector<std::uint8_t> copy(h.nodes.size());
    double decode_ns = 0, copy_ns = 0, links = 0;
    mdb_rte_stats stats{};
    for (auto _ : st) {
        mdb_rte_state s;
        // Each round sets up a new state, so the counts do not carry over from the round before;
        // only the work memory is reused.
        mdb_rte_state_init(&s, &prm, work.data(), static_cast<std::uint32_t>(work.size()), 16);
        mdb_rte_map_ent e{};
        mdb_rte_map_open(&h.ctx, &e, true, true);
        std::int16_t slot;
        mdb_rte_slot_get(&s, &e, &slot, false);
        // The clock starts after the map and slot are open, so decode_ns leaves that setup out,
        // while the benchmark's own time per iteration includes it.
        auto t0 = std::chrono::steady_clock::now();
        for (const std::uint32_t off : h.offsets) {
            const mdb_rte_map_ent *me = mdb_rte_map_at(&s, slot, true);
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = off;
            // A node that fails to decode adds no links, though its time still counts.
            if (mdb_rte_dcd_node(me, &g, &n, &s) != 0)
                continue;
            mdb_rte_link_rec out[64];
            unsigned count = 0;
            mdb_rte_dcd_links(me, &s, &n, &g, 0, out, 64, &count, nullptr, nullptr, nullptr, true);
            links += count;
            benchmark::DoNotOptimize(out);
        }
        decode_ns +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), h.nodes.data(), h.nodes.size());
        // Nothing reads the copy, so without these two calls the compiler could drop the memcpy
        // and leave nothing to compare with.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        copy_ns +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // Taken before s goes out of scope and overwritten each round: the hit rates describe the
        // last round, whereas the times and links add up over all rounds.
        stats = s.stats;
        mdb_rte_slots_purge(&s, nullptr, 0);
    }
    st.counters["nodes"] = static_cast<double>(h.offsets.size());
    st.counters["ns_per_link"] = links > 0 ? decode_ns / links : 0;
    // The max avoids dividing by zero when nothing was looked up; 90 hits and 10 reads give 0.9.
    st.counters["grp_hit_rate"] =
        static_cast<double>(stats.grp_hits) / std::max(1u, stats.grp_hits + stats.grp_reads);
    st.counters["road_hit_rate"] =
        static_cast<double>(stats.road_hits) / std::max(1u, stats.road_hits + stats.road_reads);
    // Both sums cover the same number of rounds, so 6 ms of decoding against 0.5 ms of copying
    // gives 12 however many rounds ran.
    st.counters["decode_over_memcpy"] = copy_ns > 0 ? decode_ns / copy_ns : 0;
}
BENCHMARK(BM_GraphThroughASlot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NearRoads(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<utl_pos_sc> buf(600);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf.data();
    std::vector<utl_pos_sc> places;
    for (const auto &r : h.longest) {
        // The reader takes a pointer it may write through, so it gets a copy and the shared list
        // stays unchanged.
        mdb_net_road_rec rec = r;
        mdb_obj_id id;
        if (mdb_net_refs_read(&h.ctx, &rec, &id, 1) == 0) {
            obj.obj.id = id;
            // The middle point of the road's line becomes a search position: of 7 points, the one
            // at index 3. Lines without points are left out.
            if (mdb_rgn_obj_read(&h.ctx, &obj, 500, nullptr) == 0 && obj.obj.count)
                places.push_back(obj.obj.points[obj.obj.count / 2]);
        }
    }
    std::size_t i = 0;
    for (auto _ : st) {
        const utl_pos_sc &p = places[i++ % places.size()];
        // The search area belongs to the shared ctx and has to follow each position, so setting it
        // is part of the measured call.
        mdb_srch_rect_set(&h.ctx, &p, 5000, 0);
        mdb_road_near cand[5];
        benchmark::DoNotOptimize(mdb_near_roads(&h.ctx, &p, &obj, 500, cand, 5, nullptr));
    }
}
BENCHMARK(BM_NearRoads)->Unit(benchmark::kMicrosecond);

void BM_NearestPointOnLongestRoads(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<utl_pos_sc> buf(600);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf.data();
    std::size_t i = 0;
    for (auto _ : st) {
        const mdb_net_road_rec &r = h.longest[i++ % h.longest.size()];
        // Each bound is halved before adding because the sum could overflow 32 bits: 1,500,000,000
        // + 1,510,000,000 exceeds 2,147,483,647, but the halves add up to 1,505,000,000. The point
        // is the same for every road, so only the road changes between calls.
        const utl_pos_sc p{h.ctx.bounds.south / 2 + h.ctx.bounds.north / 2,
                           h.ctx.bounds.west / 2 + h.ctx.bounds.east / 2};
        mdb_road_near_rec out;
        benchmark::DoNotOptimize(
            mdb_road_near_seg(&h.ctx, &obj, 500, r.road, 1, nullptr, &p, nullptr, &out, nullptr));
    }
}
BENCHMARK(BM_NearestPointOnLongestRoads)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
