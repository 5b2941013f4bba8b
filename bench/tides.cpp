// Speed of the tide prediction: one day's high and low waters of a station of the 37 standard
// constituents, every value read through the attribute query as the map database serves it,
// beside the same harmonic sum from an in-memory array at the same number of instants (the
// `ratio` counter: the prediction's time over the plain sums'). Goal: under 10 ms a day, which
// the feature details screen waits on.

#include "support/tides/tides.h"
#include "ASTRO/tide_int.h"
#include "support/when_where.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

namespace tides = tessel::test::tides;
using tessel::test::program_time;

std::vector<tides::Constituent> constituents() {
    std::vector<tides::Constituent> out;
    for (std::uint8_t code = 0; code < 37; ++code)
        out.push_back({code, 3.0 / (1 + code), 17.0 * code});
    return out;
}

// One day's prediction; answers the level evaluations it made (one datum read each).
double predict_days(benchmark::State &state, tides::Provider &provider, const mdb_obj_key &key) {
    const tide_station_ref st{&key, 1};
    const utl_time first = program_time(2024, 3, 1, 0);
    std::uint32_t day = 0;
    const std::uint64_t before = provider.queries(TIDE_ATTR_DATUM);
    std::uint64_t runs = 0;
    for (auto _ : state) {
        tide_event ev[6];
        benchmark::DoNotOptimize(
            tide_predict_events(&st, first + (day++ % 300) * 86400, 0, ev, 6, nullptr, 0));
        ++runs;
    }
    return runs ? double(provider.queries(TIDE_ATTR_DATUM) - before) / double(runs) : 0;
}

// The same sums from arrays: speed, V + u, f, amplitude and phase of each constituent.
double plain_sums(int instants) {
    struct C {
        double speed, arg, f, amp, g;
    };
    std::vector<C> cs;
    for (const tides::Constituent &c : constituents())
        cs.push_back({28.98 + c.code * 0.1, 12.0 * c.code, 1.01, c.amplitude_ft, c.phase_deg});
    const auto start = std::chrono::steady_clock::now();
    double sink = 0;
    constexpr int kRounds = 200;
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < instants; ++i) {
            const double t = 1500 + i * 0.37 + r;
            double level = 0;
            for (const C &c : cs)
                level += c.amp * c.f * std::cos((c.arg + c.speed * t - c.g) * 0.017453292519943295);
            sink += level;
        }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           kRounds;
}

void BM_TideDay(benchmark::State &state) {
    tides::Provider provider;
    const mdb_obj_key key = provider.add(tides::harmonic(0, 42, 5, constituents()));
    const auto start = std::chrono::steady_clock::now();
    const double instants = predict_days(state, provider, key);
    const double per_day =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["instants"] = instants;
    state.counters["ms"] = per_day * 1000;
    state.counters["ratio"] = per_day / plain_sums(static_cast<int>(instants));
}
BENCHMARK(BM_TideDay)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
