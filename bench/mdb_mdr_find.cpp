// Speed of the name searches of a product index: the street search's first window for typed
// prefixes of 1 to 6 characters (aim under 1 ms) and its steps by name (aim under 100 µs a step),
// with the range cache on and off, each beside std::lower_bound over ICU's sort keys of the same
// names held in memory, timed in the same loop (the ratio is reported).
//
// Over Harrisburg's compiled index, or with --product=built over a product the builder makes:
// 200 000 streets in three indexes (one map each, a sort table from ICU's root collation).

#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"

#include "built_product.h"
#include "mdr_world.h"

#include <benchmark/benchmark.h>
#include <unicode/coll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tessel::test;
using Clock = std::chrono::steady_clock;

// The street names of the indexes as the search compares them, each once, in index order, with
// their ICU sort keys (root collation) in the same order.
struct Names {
    std::vector<std::string> text;
    std::vector<std::size_t> index; // the index each name comes from
    std::vector<std::string> keys;
    const icu::Collator *coll;

    Names(const icu::Collator *c, const std::vector<mdb_mdr_ctx *> &xs) : coll(c) {
        for (std::size_t i = 0; i < xs.size(); ++i) {
            mdb_mdr_ctx *x = xs[i];
            std::string last;
            for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
                mdb_mdr_street s{};
                char buf[MDB_SRCH_KEY];
                if (mdb_mdr_rd_str_rec(x, &s, n, 0) != 0 ||
                    mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf,
                                     MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR) != 0)
                    std::abort();
                if (n == 1 || last != buf) {
                    text.emplace_back(buf);
                    index.push_back(i);
                    last = buf;
                }
            }
        }
        for (const std::string &t : text)
            keys.push_back(key(t));
        std::sort(keys.begin(), keys.end());
    }
    std::string key(const std::string &cp1252) const { return icu_sort_key(*coll, cp1252); }
};

bool g_built = false;
constexpr unsigned kBuiltIndexes = BuiltProduct::kIndexes;

// The builder's product, with an index context of each of its three indexes.
struct BuiltWorld {
    tessel::test::Device device;
    std::unique_ptr<mdb_map_ctx> ctx = std::make_unique<mdb_map_ctx>();
    std::unique_ptr<BuiltProduct> product;
    mdb_mdr_ctx x[kBuiltIndexes] = {};

    BuiltWorld() {
        tessel::test::start_map_engine();
        mdb_init_glbl();
        product = std::make_unique<BuiltProduct>(device);
        for (unsigned p = 0; p < kBuiltIndexes; ++p) {
            const std::string name = "2:BUILT" + std::to_string(p);
            if (mdb_mdr_open(&x[p], name.c_str(), "2:BUILT", MDB_NO_MAP) != 0)
                std::abort();
            x[p].map_ctx = ctx.get();
            // A product the search cannot read would only time failures.
            const std::string &last = product->per[p].back().second;
            char buf[MDB_SRCH_KEY];
            mdb_find_c_win w{};
            w.head.prefix = static_cast<std::uint8_t>(last.size() + 1);
            w.head.name_size = sizeof buf;
            w.head.flags = MDB_SRCH_FIRST;
            w.buf = buf;
            w.restriction = 0xFFFFFFFF;
            if (mdb_find_c_first(&x[p], last.c_str(), &w, 0) != 0 || last != buf)
                std::abort();
        }
    }
};

// The indexes a benchmark runs over: Harrisburg's compiled one, or the built product's three.
struct Target {
    std::unique_ptr<Indexes> compiled;
    std::vector<mdb_mdr_ctx *> x;
    Target() {
        if (g_built) {
            static BuiltWorld *w = new BuiltWorld;
            for (mdb_mdr_ctx &c : w->x)
                x.push_back(&c);
        } else {
            compiled = std::make_unique<Indexes>(1, false);
            x.push_back(&compiled->x[0]);
        }
    }
};

// The first window for each name's first `len` characters in turn (names shorter are passed
// over) in mode first, a text being typed; or for each whole name in mode next, browsing on from
// a row. Beside it, the same text's ICU sort key located among the names' keys.
void BM_FirstWindow(benchmark::State &state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const bool cache = state.range(1) != 0;
    const bool next = state.range(2) != 0;
    Target target;
    const auto coll = root_collator();
    const Names names(coll.get(), target.x);
    std::vector<std::pair<std::string, mdb_mdr_ctx *>> typed;
    for (std::size_t k = 0; k < names.text.size(); ++k)
        if (const std::string &t = names.text[k]; t.size() >= len)
            typed.emplace_back(next ? t : t.substr(0, len), target.x[names.index[k]]);
    char buf[MDB_SRCH_KEY];
    Clock::duration ours{}, icu{};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto &[t, x] = typed[i++ % typed.size()];
        mdb_find_c_win w{};
        w.head.prefix = static_cast<std::uint8_t>(t.size() + 1);
        w.head.name_size = sizeof buf;
        w.head.flags = next ? MDB_SRCH_NEXT : MDB_SRCH_FIRST;
        w.buf = buf;
        w.restriction = 0xFFFFFFFF;
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(mdb_find_c_first(x, t.c_str(), &w, cache ? MDB_SRCH_CACHE : 0));
        const auto t1 = Clock::now();
        const std::string k = names.key(t);
        benchmark::DoNotOptimize(std::lower_bound(names.keys.begin(), names.keys.end(), k));
        const auto t2 = Clock::now();
        ours += t1 - t0;
        icu += t2 - t1;
    }
    state.counters["ratio_to_icu"] =
        icu.count() ? static_cast<double>(ours.count()) / static_cast<double>(icu.count()) : 0.0;
    state.counters["icu_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(icu).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_FirstWindow)
    ->ArgNames({"prefix", "cache", "next"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {0, 1}, {0}})
    ->ArgsProduct({{1}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond);

// One step by name forward through the whole street list, from the first window again at its
// end, beside one step of an iterator over the keys in memory.
void BM_Step(benchmark::State &state) {
    Target target;
    mdb_mdr_ctx *x = target.x.back();
    char buf[MDB_SRCH_KEY];
    mdb_find_c_win w{};
    auto start = [&] {
        w = mdb_find_c_win{};
        w.head.prefix = 1;
        w.head.name_size = sizeof buf;
        w.buf = buf;
        w.restriction = 0xFFFFFFFF;
        if (mdb_find_c_first(x, "", &w, 0) != 0)
            std::abort();
    };
    start();
    for (auto _ : state) {
        if (mdb_find_c_next(x, &w) != 0) {
            state.PauseTiming();
            start();
            state.ResumeTiming();
        }
    }
    state.counters["steps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Step)->Unit(benchmark::kMicrosecond);

} // namespace

// --product=built runs the benchmarks over the built product instead of the compiled one.
int main(int argc, char **argv) {
    return tessel::test::run_benchmarks(argc, argv, &g_built);
}
