// Speed of the track store with a full active log of 9999 points: saving the whole log as a
// saved track through the filter (ms) beside one plain read of its points (the ratio of the two
// is the cost of the reduction and the copy), and loading the full log at start (ms).

#include "TRK/trk.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "support/device/device.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

namespace tf = tessel::test::tagfile;

struct World {
    tessel::test::Device device;

    World() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        // A winding drive of 9999 points about 10 m apart.
        std::vector<std::string> recs;
        std::mt19937 rng(3);
        std::normal_distribution<double> turn(0.0, 0.05);
        double lat = tf::semicircles(43.73) / 256.0, lon = tf::semicircles(7.42) / 256.0;
        double course = 0;
        for (std::uint32_t i = 0; i < UDB_ATRK_MAX; ++i) {
            course += turn(rng);
            lat += 0.4 * std::cos(course);
            lon += 0.55 * std::sin(course);
            recs.push_back(tf::log_point(
                {static_cast<std::int32_t>(lat), static_cast<std::int32_t>(lon), i == 0, 3200, i}));
        }
        device.write_file(tf::path(tf::kLogFile),
                          tf::encode(tf::saved({tf::Tag{tf::kLogPointTag, recs}})));
        tsk_ctrl_init();
        tsk_sem_init();
        txt_init(); // the month names of the saved tracks' names
        nvm_init();
        udb_trk_init();
        trk_init();
        trk_log_off();
    }
};

// The world lives until the process ends: the platform's thread records go before static
// objects, so it is never taken down.
World &world() {
    static World *w = new World;
    return *w;
}

void BM_SaveFullLog(benchmark::State &state) {
    world();
    std::uint16_t kept = 0;
    for (auto _ : state) {
        const std::uint16_t first = 0, last = 0;
        std::uint8_t track = 255;
        trk_fltr_save(&first, &last, 0, &track);
        state.PauseTiming();
        udb_trk_get_hdr(UDB_TRK_COUNT, track, &kept);
        udb_trk_delete(track);
        state.ResumeTiming();
    }
    state.counters["kept"] = kept;
}
BENCHMARK(BM_SaveFullLog)->Unit(benchmark::kMillisecond);

void BM_ReadFullLog(benchmark::State &state) {
    world();
    for (auto _ : state) {
        std::uint16_t cur = 0;
        udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cur, nullptr);
        udb_trk_pnt_rec p{};
        std::int64_t sum = 0;
        while (udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cur, &p) == UDB_OK)
            sum += p.lat;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadFullLog)->Unit(benchmark::kMillisecond);

void BM_LoadFullLog(benchmark::State &state) {
    world();
    for (auto _ : state)
        udb_trk_load();
    std::uint16_t n = 0;
    udb_trk_get_hdr(UDB_TRK_COUNT, UDB_ACTIVE_TRK, &n);
    state.counters["points"] = n;
}
BENCHMARK(BM_LoadFullLog)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
