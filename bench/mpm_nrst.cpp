// Speed of the nearest-object search: a tap in the middle of the scene's city (with its names) at
// zoom index 5, searched by "MPM main" in the fixed view, against a render of the same page, in
// microseconds. Goal: a tap's search takes at most half a render.

#include "mpm_city.h"

#include "VPM/vpm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using bench_city::Engine;
using bench_city::kCity;

std::atomic<int> g_searches{0};

void watch(vpm_evt_code code) {
    if (code == 38)
        ++g_searches;
}

void BM_TapOnACityPage(benchmark::State &state) {
    Engine engine(5, true);
    vpm_set_event_watch(&watch);
    mpm_centre_rec rec{0, 1, 0, 0, kCity};
    mpm_set(MPM_SET_CENTRE, 0, &rec);
    Engine::settle();
    double search = 0, render = 0;
    unsigned found = 0;
    for (auto _ : state) {
        const int before = g_searches;
        auto t0 = std::chrono::steady_clock::now();
        mpm_set(MPM_SET_NEAREST, 0, nullptr);
        while (g_searches == before)
            std::this_thread::yield();
        Engine::settle();
        search += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                      .count();
        mpm_nrst_item items[MPM_NRST_ITEMS];
        found = mpm_nrst_find(0, items);
        t0 = std::chrono::steady_clock::now();
        mpm_event(10, 0, nullptr);
        Engine::settle();
        render += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                      .count();
    }
    vpm_set_event_watch(nullptr);
    const double n = static_cast<double>(state.iterations());
    state.counters["search_us"] = search / n;
    state.counters["render_us"] = render / n;
    state.counters["search_share"] = render > 0 ? search / render : 0;
    state.counters["items"] = found;
}
BENCHMARK(BM_TapOnACityPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
