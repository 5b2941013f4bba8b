// Map matching on the compiled maps: a route across Harrisburg driven at 13 m/s with one fix a
// second, each fix off its road by a slowly drifting bias and white noise as a receiver's are;
// per fix the whole match of "MMP main" and, beside it, the collection of its candidate roads
// alone (goals: under 1 ms per fix, the whole match at most twice the collection); and how often
// the match names the road driven, beside plain nearest-road snapping.

#include "DBM/dbm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_int.h"
#include "NAV/nav_stub.h"
#include "support/receiver/fix_standin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "nav_world.h"

namespace {

constexpr double kScPerMetre = 107.17318;

World &world() {
    static World *w = new World;
    return *w;
}

struct Fix {
    utl_pos_sc pos;
    std::int32_t heading;
    std::uint32_t road; // the road driven (22-bit reference)
};

// The fixes along the route's road legs: every 13 m, off the road by a bias drifting as a
// first-order Gauss-Markov process (60 s, sigma the noise) plus white noise of 0.4 times it;
// seeded, so every run drives the same trace. The true point runs along each leg's chord, so on
// bends the truth is only near its road.
std::vector<Fix> make_trace(double noise) {
    std::vector<Fix> out;
    World &w = world();
    tsk_mhndl h = w.request();
    if (nav_calc_arte(&h, UDB_RTE_ACTIVE, 0) != 0)
        return out;
    nav_road_load(UDB_RTE_ACTIVE);
    nav_apply_request();
    std::mt19937 rng(56);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double keep = std::exp(-1.0 / 60.0), drive = noise * std::sqrt(1.0 - keep * keep);
    double bias_n = 0.0, bias_e = 0.0;
    for_each_road_leg(
        [&](const utl_pos_sc &sa, const utl_pos_sc &sb, std::int32_t hd, const nav_mnvr_type &b) {
            const double coslat = std::cos(sa.lat * 3.14159265358979 / 2147483648.0);
            const int n = std::max(1, static_cast<int>(b.leg_len / 13.0f));
            for (int k = 0; k < n; ++k) {
                bias_n = keep * bias_n + drive * unit(rng);
                bias_e = keep * bias_e + drive * unit(rng);
                const double dn = bias_n + 0.4 * noise * unit(rng);
                const double de = bias_e + 0.4 * noise * unit(rng);
                const double f = static_cast<double>(k) / n;
                out.push_back(
                    {{static_cast<std::int32_t>(sa.lat + (sb.lat - sa.lat) * f + dn * kScPerMetre),
                      static_cast<std::int32_t>(sa.lon + (sb.lon - sa.lon) * f +
                                                de * kScPerMetre / coslat)},
                     hd,
                     b.road & 0x3FFFFF});
            }
        });
    nav_stop_following();
    return out;
}

// The matcher driven here by hand, from a fresh start: mmp_init starts "MMP main" too, whose own
// start resets the map context, so the task is stopped before the first match (it would otherwise
// reset the context under a match already opening a map).
void start_matching_by_hand() {
    mmp_init();
    mmp_stop();
}

const std::vector<Fix> &trace(int noise = 5) {
    static std::map<int, std::vector<Fix>> traces;
    auto it = traces.find(noise);
    if (it == traces.end())
        it = traces.emplace(noise, make_trace(noise)).first;
    return it->second;
}

void BM_MatchPerFix(benchmark::State &st) {
    const std::vector<Fix> &fixes = trace();
    if (fixes.empty()) {
        st.SkipWithError("no route across Harrisburg");
        return;
    }
    tessel::test::FixStandin rx;
    nav_stub_set(nullptr);
    start_matching_by_hand();
    std::size_t i = 0, on_road = 0, runs = 0;
    for (auto _ : st) {
        if (i == fixes.size())
            i = 0;
        rx.set(moving_fix(fixes[i].pos, fixes[i].heading, 13.0f, 6.0f));
        ++i;
        mmp_match_fix();
        mmp_pos_rec rec{};
        on_road += mmp_get_position(&rec, false) >= MMP_ON_DETAIL_ROAD ? 1 : 0;
        ++runs;
    }
    st.counters["fixes"] = static_cast<double>(fixes.size());
    st.counters["on_road"] = runs ? static_cast<double>(on_road) / static_cast<double>(runs) : 0.0;
    mmp_stop();
}
BENCHMARK(BM_MatchPerFix)->Unit(benchmark::kMicrosecond);

void BM_CandidatesPerFix(benchmark::State &st) {
    const std::vector<Fix> &fixes = trace();
    if (fixes.empty()) {
        st.SkipWithError("no route across Harrisburg");
        return;
    }
    start_matching_by_hand();
    std::size_t i = 0;
    mdb_road_near cands[MMP_MAX_CANDS];
    for (auto _ : st) {
        if (i == fixes.size())
            i = 0;
        benchmark::DoNotOptimize(mmp_collect(fixes[i++].pos, 13396, cands));
    }
    mmp_stop();
}
BENCHMARK(BM_CandidatesPerFix)->Unit(benchmark::kMicrosecond);

// The share of fixes matched to the road driven, beside snapping each fix to its nearest road,
// at 5, 10 and 20 m of noise: one drive of the whole trace per iteration.
void BM_MatchedToTheDrivenRoad(benchmark::State &st) {
    const std::vector<Fix> &fixes = trace(static_cast<int>(st.range(0)));
    if (fixes.empty()) {
        st.SkipWithError("no route across Harrisburg");
        return;
    }
    tessel::test::FixStandin rx;
    nav_stub_set(nullptr);
    std::size_t matched = 0, nearest = 0, total = 0;
    mdb_road_near cands[MMP_MAX_CANDS];
    for (auto _ : st) {
        start_matching_by_hand();
        matched = nearest = total = 0;
        for (const Fix &f : fixes) {
            rx.set(moving_fix(f.pos, f.heading, 13.0f, static_cast<float>(st.range(0))));
            mmp_match_fix();
            mmp_road_rec road{};
            matched += mmp_get_road(&road, nullptr) && (road.road & 0x3FFFFF) == f.road ? 1 : 0;
            nearest += mmp_collect(f.pos, 13396, cands) > 0 && cands[0].net_ref == f.road ? 1 : 0;
            ++total;
        }
        mmp_stop();
    }
    st.counters["matched"] = static_cast<double>(matched) / static_cast<double>(total);
    st.counters["nearest"] = static_cast<double>(nearest) / static_cast<double>(total);
}
BENCHMARK(BM_MatchedToTheDrivenRoad)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
