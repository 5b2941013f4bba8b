// Speed of road following on the compiled maps: a route across Harrisburg calculated once and
// followed fix by fix along its own road legs (matched to their roads), the whole per-fix work of
// "NAV main" (course values, road following, guidance checks, class-speed learning). The goal:
// under 1 ms per fix.

#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NAV/nav_int.h"
#include "NAV/nav_stub.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/mapimg/place.h"
#include "support/receiver/fix_standin.h"
#include "support/settings/settings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "nav_world.h"

namespace {

using namespace tessel::test;

// One fix along the route, matched to the road of its leg.
struct Sample {
    utl_pos_sc pos;
    std::int32_t heading;
    std::uint32_t map, road;
};
Sample g_now{};

const nav_stub_hooks kMatcher = {
    [](mmp_pos_rec *out, bool) -> std::uint8_t {
        *out = mmp_pos_rec{};
        out->fix_valid = 1;
        out->fix = out->display = out->road = g_now.pos;
        out->fix_heading = out->road_heading = g_now.heading;
        out->on_road = 1;
        return MMP_ON_DETAIL_ROAD;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](std::uint32_t *map, std::uint32_t *road) -> std::uint8_t {
        *map = g_now.map;
        *road = g_now.road;
        return MMP_ON_DETAIL_ROAD;
    },
    [] { return true; },
    nullptr,
};

World &world() {
    static World *w = new World;
    return *w;
}

void follow(tessel::test::FixStandin *rx, const Sample &s) {
    g_now = s;
    rx->set(moving_fix(s.pos, s.heading, 13.0f, 4.0f));
}

void BM_RoadFollowingPerFix(benchmark::State &st) {
    World &w = world();
    tsk_mhndl h = w.request();
    if (nav_calc_arte(&h, UDB_RTE_ACTIVE, 0) != 0) {
        st.SkipWithError("no route across Harrisburg");
        return;
    }
    tessel::test::FixStandin rx;
    nav_stub_set(&kMatcher);
    // The samples: every 13 m along each road leg of the loaded route.
    nav_road_load(UDB_RTE_ACTIVE);
    const auto start = [&](const Sample &s) {
        follow(&rx, s);
        nav_road_load(UDB_RTE_ACTIVE);
        nav_take_fix();
        nav_apply_request();
    };
    Sample first{};
    utl_pos_sc from{};
    dbm_wpt_get(11, w.from, &from);
    first.pos = from;
    start(first);
    std::vector<Sample> samples;
    for_each_road_leg(
        [&](const utl_pos_sc &sa, const utl_pos_sc &sb, std::int32_t hd, const nav_mnvr_type &b) {
            const int n = std::max(1, static_cast<int>(b.leg_len / 13.0f));
            for (int k = 0; k < n; ++k) {
                const double f = static_cast<double>(k) / n;
                samples.push_back({{static_cast<std::int32_t>(sa.lat + (sb.lat - sa.lat) * f),
                                    static_cast<std::int32_t>(sa.lon + (sb.lon - sa.lon) * f)},
                                   hd,
                                   b.map_key,
                                   b.road});
            }
        });
    if (samples.empty()) {
        st.SkipWithError("the route has no road legs");
        return;
    }
    start(samples.front());
    std::size_t i = 0;
    for (auto _ : st) {
        if (i == samples.size()) {
            st.PauseTiming();
            i = 0;
            start(samples.front());
            st.ResumeTiming();
        }
        follow(&rx, samples[i++]);
        nav_take_fix();
        nav_fix_work();
    }
    st.counters["fixes_on_route"] = static_cast<double>(samples.size());
    nav_stub_set(nullptr);
}
BENCHMARK(BM_RoadFollowingPerFix)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
