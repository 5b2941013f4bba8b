// Speed of a route calculation through the navigation's driver on the compiled maps (listed as
// the program lists them): a route across Harrisburg from the request to the loaded maneuver
// list, in total and in the driver's three phases (before, during and after the search). The
// goal: before and after together under a quarter of the search, the whole under 200 ms.

#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NAV/nav_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/mapimg/place.h"
#include "support/settings/settings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

Bytes read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The program's map list over the compiled containers, and two waypoints across Harrisburg.
struct World {
    Device device;
    EngineStart engine;
    std::unique_ptr<Settings> settings;
    std::uint16_t from = 0xFFFF, to = 0xFFFF;

    World() {
        const auto dir = std::filesystem::path(TESSEL_MAPS_DIR) / "roadrefs";
        tessel::mapimg::put_in_store(device, tessel::mapimg::Kind::Base,
                                     read_file(dir / "ZORMBMAP.IMG"));
        tessel::mapimg::put_in_store(device, tessel::mapimg::Kind::Supplementary,
                                     read_file(dir / "ZORMSUPP.IMG"));
        txt_init();
        wce_init();
        fil_init();
        fil_open_image(1, true);
        fil_open_image(2, true);
        dbm_init();
        dbm_start();
        udb_rte_start();
        settings = std::make_unique<Settings>();
        nav_state_init();
        nav_road_speeds_load();
        // Harrisburg's detailed map: from a quarter of its box to three quarters.
        mdb_rect box{};
        for (mdb_map_id id = mdb_map_next(0xFFFF, 3); id != 0xFFFF; id = mdb_map_next(id, 3))
            if (const mdb_map_rec *r = mdb_map_get(id); r != nullptr && mdb_rec_key(r) == 11000003)
                box = mdb_rec_bounds(r);
        if (box.north == box.south) {
            std::fprintf(stderr, "Harrisburg's map is not listed (%u maps)\n", mdb_map_total());
            std::abort();
        }
        const auto at = [&](double f) {
            return utl_pos_sc{static_cast<std::int32_t>(box.south + (box.north - box.south) * f),
                              static_cast<std::int32_t>(box.west + (box.east - box.west) * f)};
        };
        from = add("FROM", at(0.3));
        to = add("TO", at(0.7));
    }
    static std::uint16_t add(const char *name, utl_pos_sc pos) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = pos;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        if (udb_wpt_add(0, &w, &slot) != UDB_OK) {
            std::fprintf(stderr, "waypoint %s refused\n", name);
            std::abort();
        }
        return slot;
    }
    tsk_mhndl request() const {
        tsk_mhndl h = 0;
        tsk_mem_alloc(10, TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = 0;
        b[1] = UDB_RTE_ACTIVE;
        utl_le_put16(b + 2, 0);
        utl_le_put16(b + 4, 2);
        utl_le_put16(b + 6, from);
        utl_le_put16(b + 8, to);
        return h;
    }
};

World &world() {
    static World *w = new World;
    return *w;
}

void BM_RouteAcrossHarrisburg(benchmark::State &st) {
    World &w = world();
    double pre = 0, search = 0, post = 0, load = 0, total = 0;
    std::int64_t n = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        tsk_mhndl h = w.request();
        if (nav_calc_arte(&h, UDB_RTE_ACTIVE, 0) != 0) {
            st.SkipWithError("no route across Harrisburg");
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        tsk_mhndl list = 0;
        if (!nav_road_load_private(UDB_RTE_ACTIVE, &list)) {
            st.SkipWithError("the route does not load");
            break;
        }
        tsk_mem_free(&list);
        const auto t2 = std::chrono::steady_clock::now();
        const nav_calc_phases ph = nav_calc_last_phases();
        pre += ph.pre;
        search += ph.search;
        post += ph.post;
        load += std::chrono::duration<double>(t2 - t1).count();
        total += std::chrono::duration<double>(t2 - t0).count();
        ++n;
    }
    const double k = n > 0 ? 1000.0 / static_cast<double>(n) : 0.0;
    st.counters["pre_ms"] = pre * k;
    st.counters["search_ms"] = search * k;
    st.counters["post_ms"] = post * k;
    st.counters["load_ms"] = load * k;
    st.counters["total_ms"] = total * k;
    st.counters["(pre+post)/search"] = search > 0 ? (pre + post) / search : 0.0;
}
BENCHMARK(BM_RouteAcrossHarrisburg)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
