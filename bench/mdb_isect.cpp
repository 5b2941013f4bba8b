// Speed of the intersection search and of the nearest points on the compiled map of Harrisburg:
// mdb_isect_roads for every pair of its 12 streets with the most road records (median and 95th
// percentile of one search; aim: p95 under 20 ms), and mdb_lfind_nearest for 30 results around
// 100 places beside a linear scan of the same points held in memory, in the same run (aim: the
// search faster once its rectangle shrinks). The search keeps the points it decoded for the
// thread's later searches on the map: every run after the first searches kept points.

#include "MDB/mdb_isect.h"
#include "MDB/mdb.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_lfind.h"
#include "RTE/rte_net.h"
#include "compiled_map.h"
#include "support/device/device.h"
#include "support/map_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

struct Harrisburg {
    Device device;
    mdb_map_ctx ctx{};
    Bytes list;
    std::vector<std::uint32_t> streets; // labels of the streets with the most roads
    std::vector<utl_pos_sc> points, places;

    Harrisburg() {
        start_map_engine();
        const std::vector<std::string> exts = {"TRE", "RGN", "LBL", "NET", "NOD"};
        put_subfiles(device, exts, harrisburg_subfiles(exts), &list);
        if (mdb_map_open(&ctx, 0x2000) != 0)
            std::abort();
        ctx.level = ctx.tre.lo_level;
        std::map<std::uint32_t, unsigned> roads;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(ctx.net.sorted_count); ++i) {
            std::uint32_t road = 0, label = 0;
            std::uint8_t which = 0;
            if (mdb_addr_road_entry(&ctx, i, &road, &which) == 0 &&
                mdb_net_road_lbls(&ctx, road, 0xFFFFFFFF, which, &label, nullptr) == 0)
                ++roads[label];
        }
        std::vector<std::pair<unsigned, std::uint32_t>> by_count;
        for (const auto &[label, n] : roads)
            by_count.push_back({n, label});
        std::sort(by_count.rbegin(), by_count.rend());
        for (std::size_t i = 0; i < by_count.size() && i < 12; ++i)
            streets.push_back(by_count[i].second);
        std::vector<utl_pos_sc> buf(4);
        mdb_rgn_obj o{};
        o.points = buf.data();
        ctx.search = ctx.bounds;
        for (int rc = mdb_rgn_pnt_first(&ctx, &o, 0, nullptr); rc == 0 || rc == 2;
             rc = mdb_rgn_pnt_next(&ctx, &o, 0, nullptr))
            if (rc == 0)
                points.push_back({o.lat, o.lon});
        // 100 places spread over the map.
        for (int k = 0; k < 100; ++k) {
            const std::int64_t h = ctx.bounds.north - std::int64_t{ctx.bounds.south};
            const std::int64_t w = ctx.bounds.east - std::int64_t{ctx.bounds.west};
            places.push_back(
                {static_cast<std::int32_t>(ctx.bounds.south + h * (k % 10 * 2 + 1) / 20),
                 static_cast<std::int32_t>(ctx.bounds.west + w * (k / 10 * 2 + 1) / 20)});
        }
    }
};

Harrisburg &map() {
    static Harrisburg *h = new Harrisburg;
    return *h;
}

void BM_IsectLongestStreets(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<double> us;
    unsigned found = 0;
    for (auto _ : st) {
        us.clear();
        found = 0;
        for (std::uint32_t a : h.streets)
            for (std::uint32_t b : h.streets) {
                if (a == b)
                    continue;
                mdb_isect_req q{a, b, 0xFFFFFFFF, 0, 0xFFFFFFFF, 3};
                mdb_isect_match res[25];
                const auto t0 = std::chrono::steady_clock::now();
                if (mdb_isect_roads(&h.ctx, &q, res, 25, 0) != 0)
                    st.SkipWithError("the search failed");
                us.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count());
                found += res[0].rank != 0xFF;
            }
    }
    std::sort(us.begin(), us.end());
    st.counters["pairs"] = static_cast<double>(us.size());
    st.counters["meeting_pairs"] = found;
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[us.size() * 95 / 100];
}
BENCHMARK(BM_IsectLongestStreets)->Unit(benchmark::kMillisecond);

void BM_Nearest30(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<utl_pos_sc> buf(4);
    mdb_rgn_obj o{};
    o.points = buf.data();
    mdb_near_res res[30];
    for (auto _ : st)
        for (const utl_pos_sc &c : h.places) {
            h.ctx.search = h.ctx.bounds;
            benchmark::DoNotOptimize(mdb_lfind_nearest(&h.ctx, &c, &o, res, 30, nullptr));
        }
    st.counters["points"] = static_cast<double>(h.points.size());
}
BENCHMARK(BM_Nearest30)->Unit(benchmark::kMillisecond);

// The same points in memory: every distance, the 30 smallest kept.
void BM_Nearest30Scan(benchmark::State &st) {
    Harrisburg &h = map();
    std::vector<std::uint32_t> d(h.points.size());
    for (auto _ : st)
        for (const utl_pos_sc &c : h.places) {
            for (std::size_t i = 0; i < h.points.size(); ++i) {
                std::int32_t cs = mth_sc_cos((c.lat >> 1) + (h.points[i].lat >> 1));
                d[i] = mth_q31_hypot(h.points[i].lon - c.lon, h.points[i].lat - c.lat,
                                     cs == 0 ? 1 : cs);
            }
            const std::size_t k = std::min<std::size_t>(30, d.size());
            std::partial_sort(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
            benchmark::DoNotOptimize(d.data());
        }
}
BENCHMARK(BM_Nearest30Scan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
