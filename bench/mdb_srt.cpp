// Speed of name comparison: sorting 10 000 street names in byte order, in the built-in order
// (labels with a shield code), through a three-level sort table with expansions and contractions
// (traditional Spanish, made from ICU's collation), and with ICU's collator itself as the peer,
// in comparisons per second; and the three in turn, with their times over ICU's.

#include "MDB/mdb_srt.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/names/street_names.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Sorts the same street names under four comparison rules and reports how fast each compares.
// mdb_srt_cmp takes its order from its inputs: a null context gives byte order, a leading \x01 the
// built-in order, and the context of an opened map its sort table. World builds that map with a
// table generated from the locale the ICU collator also uses, so table and peer follow the same
// rules. The last benchmark alternates three of the sorts and reports ratios instead of rates.
const char *const kLocale = "es@collation=traditional";

struct World {
    Device device;
    std::unique_ptr<mdb_map_ctx> ctx = std::make_unique<mdb_map_ctx>();
    Bytes list;

    World() {
        start_map_engine();
        Srt srt;
        srt.orders = {icu_sort_order(kLocale, 0)};
        Image img;
        img.partition().add("12345678.TRE", Tre{}.build());
        img.partition().add("12345678.RGN", rgn_header().build());
        img.partition().add("12345678.LBL", lbl_header().build());
        img.partition().add("12345678.SRT", srt.build());
        put_listed_map(device, img, &list);
        mdb_map_open(ctx.get(), 0x2000);
    }
    // The context is closed before the engine it was opened on stops.
    ~World() {
        mdb_map_close(ctx.get());
        stop_map_engine();
    }
};

// Sorts a fresh copy on each iteration, since sorting names already in order would be a different
// workload; the copying is inside the timed loop. The wrapper captures by reference, so the copies
// std::sort makes of it all add to one counter.
template <typename Less>
void sort_names(benchmark::State &state, std::vector<std::string> names, Less less) {
    std::int64_t compares = 0;
    for (auto _ : state) {
        std::vector<std::string> v = names;
        std::sort(v.begin(), v.end(), [&](const std::string &a, const std::string &b) {
            ++compares;
            return less(a, b);
        });
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["compares"] =
        benchmark::Counter(static_cast<double>(compares), benchmark::Counter::kIsRate);
}

void BM_SortBytes(benchmark::State &state) {
    sort_names(state, street_names(true), [](const std::string &a, const std::string &b) {
        return mdb_srt_cmp(nullptr, a.c_str(), b.c_str(), 0xFFFF, 7) < 0;
    });
}

void BM_SortBuiltIn(benchmark::State &state) {
    std::vector<std::string> names = street_names(true);
    for (std::string &s : names)
        s.insert(s.begin(), '\x01'); // shield-coded labels take the built-in order
    sort_names(state, names, [](const std::string &a, const std::string &b) {
        return mdb_srt_cmp(nullptr, a.c_str(), b.c_str(), 0xFFFF, 7) < 0;
    });
}

void BM_SortTable(benchmark::State &state) {
    World w;
    const mdb_srt_ctx *srt = &w.ctx->srt;
    // An error set before the loop makes the loop in sort_names run zero times, so a table that
    // did not load yields an error and not a rate.
    if (!srt->hdl)
        state.SkipWithError("the sort table did not load");
    sort_names(state, street_names(true), [srt](const std::string &a, const std::string &b) {
        return mdb_srt_cmp(srt, a.c_str(), b.c_str(), 0xFFFF, 7) < 0;
    });
}

// The names are converted to UTF-16 before the loop, so the conversion is not timed. The loop is
// written out again because sort_names takes only std::string.
void BM_SortIcu(benchmark::State &state) {
    const IcuCollator icu(kLocale);
    std::vector<std::u16string> names;
    for (const std::string &s : street_names(true))
        names.push_back(cp1252_to_utf16(s));
    std::int64_t compares = 0;
    for (auto _ : state) {
        std::vector<std::u16string> v = names;
        std::sort(v.begin(), v.end(), [&](const std::u16string &a, const std::u16string &b) {
            ++compares;
            return icu.compare16(a, b) < 0;
        });
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["compares"] =
        benchmark::Counter(static_cast<double>(compares), benchmark::Counter::kIsRate);
}

// The three sorts in turn on the same names, each timed by its median: table_over_icu and
// builtin_over_icu are the sort table's and the built-in order's times over ICU's (goal 1.5).
void BM_OverIcu(benchmark::State &state) {
    World w;
    const mdb_srt_ctx *srt = &w.ctx->srt;
    const IcuCollator icu(kLocale);
    const std::vector<std::string> names = street_names(true);
    std::vector<std::string> shielded = names;
    for (std::string &s : shielded)
        s.insert(s.begin(), '\x01');
    std::vector<std::u16string> wide;
    for (const std::string &s : names)
        wide.push_back(cp1252_to_utf16(s));
    // v is taken by value, so the copy is made before t0 and stays out of the time, unlike in
    // sort_names. No comparisons are counted here either.
    const auto timed = [](auto v, auto less) {
        const auto t0 = std::chrono::steady_clock::now();
        std::sort(v.begin(), v.end(), less);
        benchmark::DoNotOptimize(v.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> table, builtin, peer;
    // Each iteration takes one sample of every sort, so a slow drift in machine speed falls on all
    // three and largely cancels in the ratios.
    for (auto _ : state) {
        table.push_back(timed(names, [srt](const std::string &a, const std::string &b) {
            return mdb_srt_cmp(srt, a.c_str(), b.c_str(), 0xFFFF, 7) < 0;
        }));
        builtin.push_back(timed(shielded, [](const std::string &a, const std::string &b) {
            return mdb_srt_cmp(nullptr, a.c_str(), b.c_str(), 0xFFFF, 7) < 0;
        }));
        peer.push_back(timed(wide, [&icu](const std::u16string &a, const std::u16string &b) {
            return icu.compare16(a, b) < 0;
        }));
    }
    // Sorts its own copy and takes element size / 2: with 30 samples index 15, the upper of the
    // two middle ones. No samples give 0.0.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // Keeps the divisions from running on a zero median. A table median of 12 ms over an ICU
    // median of 10 ms gives 1.2.
    if (median(peer) > 0) {
        state.counters["table_over_icu"] = median(table) / median(peer);
        state.counters["builtin_over_icu"] = median(builtin) / median(peer);
    }
}

BENCHMARK(BM_SortBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBuiltIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIcu)->Unit(benchmark::kMillisecond);
// The fixed count makes each median rest on 30 samples, not on a number the library picks.
BENCHMARK(BM_OverIcu)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
