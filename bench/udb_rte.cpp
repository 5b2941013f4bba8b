// Speed of the route stores: reading and writing a saved route of 1500 vias (µs) beside a plain
// copy of its ten stored records, and tour ordering of 20, 60 and 254 vias (ms; the goal for 254
// is under 100 ms).

#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/device/device.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace tf = tessel::test::tagfile;

constexpr unsigned kVias = 1500;

struct World {
    tessel::test::Device device;
    std::vector<std::string> records;
    std::vector<std::uint16_t> tour_wpts;

    World() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::int32_t> place(-0x1000000, 0x1000000);
        std::vector<tf::SavedVia> vias;
        for (unsigned i = 0; i < kVias; ++i) {
            tf::SavedVia v;
            v.lat = static_cast<std::int32_t>(i) * 4096;
            v.lon = place(rng) & ~0xFF;
            v.name = "Via " + std::to_string(i);
            vias.push_back(v);
        }
        records = tf::saved_route({"Long way", false, 0, kVias}, vias);
        device.write_file(tf::path(tf::kSavedRouteFile),
                          tf::encode(tf::saved({tf::Tag{tf::kSavedRouteTag, records}})));
        tsk_ctrl_init();
        tsk_sem_init();
        txt_init();
        nvm_init();
        dbm_init();
        udb_rte_start();
        for (unsigned i = 0; i < 254; ++i) {
            udb_wpt_rec w{};
            w.symbol = 18;
            w.altitude = 1e25f;
            w.pos = {place(rng), place(rng)};
            std::snprintf(w.name, sizeof w.name, "T%u", i);
            std::uint16_t slot = 0xFFFF;
            udb_wpt_add(0, &w, &slot);
            tour_wpts.push_back(slot);
        }
    }
};

// The world lives until the process ends: the platform's thread records go before static
// objects, so it is never taken down.
World &world() {
    static World *w = new World;
    return *w;
}

void BM_ReadSavedRoute(benchmark::State &state) {
    world();
    std::uint16_t count = 0;
    for (auto _ : state) {
        tsk_mhndl h = 0;
        udb_rte_get(UDB_RTE_HDR, 0, &h);
        count = static_cast<const udb_rte_rec *>(tsk_mem_lock(h))->count;
        tsk_mem_free(&h);
    }
    state.counters["vias"] = count;
}
BENCHMARK(BM_ReadSavedRoute)->Unit(benchmark::kMicrosecond);

void BM_WriteSavedRoute(benchmark::State &state) {
    world();
    auto rec = std::make_unique<udb_rte_rec>();
    tsk_mhndl h = 0;
    udb_rte_get(UDB_RTE_HDR, 0, &h);
    std::memcpy(static_cast<void *>(rec.get()), tsk_mem_lock(h), sizeof *rec);
    tsk_mem_free(&h);
    for (auto _ : state) {
        rec->distance ^= 1; // a change each time, so that the records are written
        benchmark::DoNotOptimize(udb_rte_put(64, 0, rec.get()));
    }
}
BENCHMARK(BM_WriteSavedRoute)->Unit(benchmark::kMicrosecond);

// The ten stored records copied as they stand: what reading or writing cannot beat.
void BM_CopyTheRecords(benchmark::State &state) {
    const World &w = world();
    std::vector<std::string> copy(w.records.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < w.records.size(); ++i)
            copy[i].assign(w.records[i]);
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["records"] = static_cast<double>(w.records.size());
}
BENCHMARK(BM_CopyTheRecords)->Unit(benchmark::kMicrosecond);

void BM_TourOrdering(benchmark::State &state) {
    const World &w = world();
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint16_t> list;
    for (auto _ : state) {
        list.assign(w.tour_wpts.begin(), w.tour_wpts.begin() + static_cast<std::ptrdiff_t>(n));
        udb_tour_optimize(list.data(), static_cast<std::uint32_t>(n), 0, UDB_TOUR_FREE_END);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_TourOrdering)->Arg(20)->Arg(60)->Arg(254)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
