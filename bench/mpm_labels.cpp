// Speed of the labels: a page of the scene's city with its street, area and point names, rendered
// by "MPM main" at zoom indexes 5, 8 and 12, once with map labels (label mode 0) and once without
// them (label mode 1, which draws everything else alike); the difference is what placing and
// drawing the labels costs, in microseconds per page. Goal: the labels take at most a fifth of
// the page's render.

#include "mpm_city.h"

#include "MPM/mpm_lbl.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using bench_city::Engine;

double render_us() {
    const auto t0 = std::chrono::steady_clock::now();
    mpm_event(10, 0, nullptr);
    Engine::settle();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LabelsOfACityPage(benchmark::State &state) {
    Engine engine(static_cast<std::uint8_t>(state.range(0)), true);
    mpm_page *p = Engine::page0();
    double with = 0, without = 0;
    unsigned placed = 0;
    for (auto _ : state) {
        p->label_mode = 0;
        with += render_us();
        placed = 0;
        for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q)
            placed += mpm_lbl_store_get()->count[q];
        p->label_mode = 1;
        without += render_us();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["render_us"] = with / n;
    state.counters["no_labels_us"] = without / n;
    state.counters["labels_us"] = (with - without) / n;
    state.counters["labels_share"] = with > 0 ? (with - without) / with : 0;
    state.counters["labels"] = placed;
}
BENCHMARK(BM_LabelsOfACityPage)
    ->Arg(5)
    ->Arg(8)
    ->Arg(12)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
