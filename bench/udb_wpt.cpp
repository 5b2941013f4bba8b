// Speed of the user waypoint store with 1000 waypoints: the load at start (ms), one search of the
// 15 nearest (µs) beside the plain search (the 1000 distances worked out and partially sorted:
// the store's search should take at most twice as long) and beside the partial sort alone of
// distances already worked out, and an exact name look-up (ns).

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "support/device/device.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

namespace tf = tessel::test::tagfile;

constexpr double kLat = 43.73, kLon = 7.42;

struct World {
    tessel::test::Device device;
    std::vector<tf::WaypointRecord> wpts = tf::random_waypoints(1000, kLat, kLon, 20000, 11);

    World() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        std::vector<std::string> recs;
        for (const tf::WaypointRecord &w : wpts)
            recs.push_back(tf::waypoint_record(w));
        device.write_file(tf::path(tf::kWaypointFile),
                          tf::encode(tf::saved({tf::Tag{tf::kWaypointTag, recs}})));
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        udb_wpt_init();
    }
};

// The world lives until the process ends: the platform's thread records go before static
// objects, so it is never taken down.
World &world() {
    static World *w = new World;
    return *w;
}

const utl_pos_sc kCentre{tf::semicircles(kLat), tf::semicircles(kLon)};

void BM_LoadAtStart(benchmark::State &state) {
    world();
    for (auto _ : state)
        udb_wpt_load();
    state.counters["waypoints"] = udb_wpt_count();
}
BENCHMARK(BM_LoadAtStart)->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State &state) {
    world();
    std::uint16_t idx[16];
    udb_nrst_dist dist{};
    for (auto _ : state) {
        udb_nrst_wpts(&kCentre, 50000, idx, &dist, nullptr);
        benchmark::DoNotOptimize(idx);
    }
    state.counters["found"] = idx[0];
}
BENCHMARK(BM_Nearest)->Unit(benchmark::kMicrosecond);

// The same 1000 distances, already in an array, sorted only as far as the 15 nearest.
void BM_PartialSortOfTheDistances(benchmark::State &state) {
    const World &w = world();
    mth_q31 scale = 0, half = 0;
    utl_sc_lat_scale(kCentre.lat, &scale, &half);
    std::vector<std::uint32_t> dist;
    for (const tf::WaypointRecord &r : w.wpts) {
        const utl_pos_sc p{r.lat, r.lon};
        dist.push_back(utl_sc_dist(&kCentre, &p, &scale, &half));
    }
    std::vector<std::uint32_t> work(dist.size());
    for (auto _ : state) {
        std::copy(dist.begin(), dist.end(), work.begin());
        std::partial_sort(work.begin(), work.begin() + 15, work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_PartialSortOfTheDistances)->Unit(benchmark::kMicrosecond);

// The plain search the store's one must not lose to: every distance worked out, then the same
// partial sort.
void BM_DistancesThenPartialSort(benchmark::State &state) {
    const World &w = world();
    mth_q31 scale = 0, half = 0;
    utl_sc_lat_scale(kCentre.lat, &scale, &half);
    std::vector<utl_pos_sc> at;
    for (const tf::WaypointRecord &r : w.wpts)
        at.push_back({r.lat, r.lon});
    std::vector<std::uint32_t> work(at.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < at.size(); ++i)
            work[i] = utl_sc_dist(&kCentre, &at[i], &scale, &half);
        std::partial_sort(work.begin(), work.begin() + 15, work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_DistancesThenPartialSort)->Unit(benchmark::kMicrosecond);

void BM_ExactNameLookUp(benchmark::State &state) {
    world();
    std::uint16_t pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(udb_wpt_next_name(UDB_NAME_FIND, "wpt0617", &pos));
    }
    state.counters["position"] = pos;
}
BENCHMARK(BM_ExactNameLookUp);

} // namespace

BENCHMARK_MAIN();
