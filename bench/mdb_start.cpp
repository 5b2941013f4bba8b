// Speed of the map database's start: four containers of 150 maps each (the store's supplementary
// maps and three storage cards). A start with the stored records of all four, to phase 4, beside a
// full build that reads every map, and beside a bare read of the four directories as the checksum
// reads them. The start with stored records should be at least 20 times faster than the build and
// within 3 times the directory read.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "mapimg/maplist.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr unsigned kSlots[] = {2, 4, 5, 6};
constexpr unsigned kMaps = 150;

struct World {
    Device device;

    World() {
        start_map_engine();
        for (unsigned s : kSlots) {
            Image img;
            Partition &p = img.partition();
            p.description = "MAPS OF SLOT " + std::to_string(s);
            for (unsigned i = 0; i < kMaps; ++i) {
                SmallMap m;
                char name[9];
                std::snprintf(name, sizeof name, "%08u", 20000000 + s * 1000 + i);
                m.name = name;
                m.key = s * 1000 + i + 1;
                m.lat = static_cast<std::int32_t>(i) * 0x10000;
                m.points = {{0x2A, 0, 0}, {0x2F, 0, 4}};
                m.texts = {"TESTLAND"};
                add_small_map(p, m);
            }
            const Bytes b = img.build();
            if (s == 2)
                put_in_store(device, Kind::Supplementary, b);
            else
                put_on_card(device, "CARD" + std::to_string(s - 3), Kind::Supplementary, b);
            fil_open_image(static_cast<fil_slot>(s), true);
        }
        mdb_init_glbl();
    }
    ~World() { stop_map_engine(); }
};

World &world() {
    static World *w = new World;
    return *w;
}

void check_done(benchmark::State &state) {
    mdb_bld_status st{};
    mdb_bld_status_get(&st);
    if (st.phase != 4 || mdb_map_total() != 4 * kMaps)
        state.SkipWithError("the start did not list every map");
}

void BM_FullBuild(benchmark::State &state) {
    world();
    for (auto _ : state) {
        state.PauseTiming();
        nvm_clear_all();
        state.ResumeTiming();
        mdb_start();
    }
    check_done(state);
}
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond);

void BM_StartWithStoredRecords(benchmark::State &state) {
    world();
    nvm_clear_all();
    mdb_start();
    for (auto _ : state)
        mdb_start();
    check_done(state);
}
BENCHMARK(BM_StartWithStoredRecords)->Unit(benchmark::kMillisecond);

// The four directories read as bare bytes, a block of sectors at a time, with the checksum over
// the first entry and 32 bytes of each further one.
void BM_DirectoryRead(benchmark::State &state) {
    world();
    for (auto _ : state) {
        std::uint32_t crc = 0;
        for (unsigned s : kSlots) {
            char name[] = "0:.";
            name[0] = static_cast<char>('0' + s);
            fil_sub_hdl *h = nullptr;
            if (fil_sub_open(&h, name, FIL_NO_HINT) != FIL_OK) {
                state.SkipWithError("no directory");
                return;
            }
            static std::uint8_t buf[32 * 512];
            const std::uint32_t size = h->size;
            for (std::uint32_t at = 0; at < size; at += sizeof buf) {
                const auto n =
                    static_cast<std::uint16_t>(std::min<std::uint32_t>(sizeof buf, size - at));
                if (mdb_sub_read(h, static_cast<std::int32_t>(at), buf, n) != 0)
                    break;
                for (std::uint32_t e = 0; e < n; e += 512)
                    crc = mdb_crc32(crc, buf + e, at + e == 0 ? 512 : 32);
            }
            fil_sub_close(&h);
        }
        benchmark::DoNotOptimize(crc);
    }
}
BENCHMARK(BM_DirectoryRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
