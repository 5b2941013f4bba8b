// Speed of the render pass: a page of the scene's city (its base map under it) at zoom index 8,
// about 3 km across, rendered by "MPM main" for a 240 x 320 view: following the vehicle (the
// image a little larger than the view) and fixed (the whole 480 x 640 image), in milliseconds per
// page, pages per second and objects drawn per page. Goal: 10 ms per page or less.

#include "mpm_city.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using bench_city::Engine;
using bench_city::kCity;

void render_pages(benchmark::State &state, bool fixed) {
    Engine engine;
    mpm_page *p = Engine::page0();
    if (fixed) {
        p->fixed_view = 1;
        p->view_centre = kCity;
    }
    double ms = 0;
    const std::uint32_t before = mpm_render_count();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mpm_event(10, 0, nullptr);
        Engine::settle();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
    }
    state.counters["ms_per_page"] = ms / static_cast<double>(state.iterations());
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["objects"] = mpm_render_objects();
    state.counters["renders"] = mpm_render_count() - before;
    state.counters["image_w"] = p->image_w;
    state.counters["image_h"] = p->image_h;
}

void BM_RenderCityFollowing(benchmark::State &state) {
    render_pages(state, false);
}
void BM_RenderCityFixed(benchmark::State &state) {
    render_pages(state, true);
}
BENCHMARK(BM_RenderCityFollowing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderCityFixed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
