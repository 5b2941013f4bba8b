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

#include "nav_world.h"

namespace {

using namespace tessel::test;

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
