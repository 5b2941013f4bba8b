// Speed of the Moon's computations: one lunar position beside libnova's (ELP) lunar position on
// the same instants, and a month of hunting and fishing times (each day three days of moonrise
// and moonset searches).

#include "ASTRO/astro.h"
#include "UTL/utl.h"

#include <libnova/lunar.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr double kJdProgramEpoch = 2447891.5; // 1989-12-31 00:00 UTC

// Instants spread over the program's years.
std::vector<utl_time> instants() {
    std::vector<utl_time> out;
    for (std::uint32_t i = 0; i < 1024; ++i)
        out.push_back(i * 3456789u);
    return out;
}

void BM_MoonPosition(benchmark::State &state) {
    const std::vector<utl_time> ts = instants();
    std::size_t i = 0;
    for (auto _ : state) {
        double lon = 0, lat = 0;
        astro_moon_position(astro_day_number(ts[i++ & 1023]), &lon, &lat);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(lat);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoonPosition);

// The reference for the ratio: libnova's lunar position at the same instants.
void BM_MoonPositionReference(benchmark::State &state) {
    const std::vector<utl_time> ts = instants();
    std::size_t i = 0;
    for (auto _ : state) {
        ln_lnlat_posn pos{};
        ln_get_lunar_ecl_coords(kJdProgramEpoch + ts[i++ & 1023] / 86400.0, &pos, 0);
        benchmark::DoNotOptimize(pos);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoonPositionReference);

// Thirty days of best times at 45 degrees north.
void BM_HuntFishTimesMonth(benchmark::State &state) {
    const utl_pos_sc here{536870912, 83521}; // 45 N, 0.007 E
    const utl_time first = 12785 * 86400u;   // 2025-01-01
    for (auto _ : state) {
        for (int day = 0; day < 30; ++day) {
            std::uint32_t times[8];
            utl_hunt_fish_times(&here, first + day * 86400u, times);
            benchmark::DoNotOptimize(times);
        }
    }
    state.SetLabel("one iteration = a month");
}
BENCHMARK(BM_HuntFishTimesMonth)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
