// Speed of the name searches of a product index on Harrisburg's compiled index: the street
// search's first window for typed prefixes of 1 to 6 characters (aim under 1 ms) and its steps by
// name (aim under 100 µs a step), with the range cache on and off, each beside std::lower_bound
// over ICU's sort keys of the same names held in memory, timed in the same loop (the ratio is
// reported).

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "mapimg/srt_icu.h"

#include "mdr_world.h"

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using Clock = std::chrono::steady_clock;

// The street names of the index as the search compares them, each once, in index order, with
// their ICU sort keys (root collation) in the same order.
struct Names {
    std::vector<std::string> text;
    std::vector<std::string> keys;
    std::unique_ptr<icu::Collator> coll;

    explicit Names(mdb_mdr_ctx *x) {
        UErrorCode status = U_ZERO_ERROR;
        coll.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            std::abort();
        for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
            mdb_mdr_street s{};
            char buf[MDB_SRCH_KEY];
            if (mdb_mdr_rd_str_rec(x, &s, n, 0) != 0 ||
                mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf,
                                 MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR) != 0)
                std::abort();
            if (text.empty() || text.back() != buf)
                text.emplace_back(buf);
        }
        for (const std::string &t : text)
            keys.push_back(key(t));
        std::sort(keys.begin(), keys.end());
    }
    std::string key(const std::string &cp1252) const {
        const std::u16string u = tessel::mapimg::cp1252_to_utf16(cp1252);
        const icu::UnicodeString s(u.data(), static_cast<std::int32_t>(u.size()));
        std::string out(256, '\0');
        auto *b = reinterpret_cast<std::uint8_t *>(out.data());
        std::int32_t len = coll->getSortKey(s, b, static_cast<std::int32_t>(out.size()));
        if (len > static_cast<std::int32_t>(out.size())) {
            out.resize(static_cast<std::size_t>(len));
            len = coll->getSortKey(s, reinterpret_cast<std::uint8_t *>(out.data()), len);
        }
        out.resize(static_cast<std::size_t>(len > 0 ? len - 1 : 0)); // without the closing 0
        return out;
    }
};

// The first window for each name's first `len` characters in turn (names shorter are passed
// over), in mode first (a text being typed) or next from a whole name (browsing on from a row),
// beside locating the same text's ICU sort key among the names' keys.
void BM_FirstWindow(benchmark::State &state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const bool cache = state.range(1) != 0;
    const bool next = state.range(2) != 0;
    Indexes ix(1, false);
    mdb_mdr_ctx *x = &ix.x[0];
    const Names names(x);
    std::vector<std::string> typed;
    for (const std::string &t : names.text)
        if (t.size() >= len)
            typed.push_back(next ? t : t.substr(0, len));
    char buf[MDB_SRCH_KEY];
    Clock::duration ours{}, icu{};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &t = typed[i++ % typed.size()];
        mdb_find_c_win w{};
        w.head.prefix = static_cast<std::uint8_t>((next ? len : t.size()) + 1);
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
    ->ArgsProduct({{1, 3, 6}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond);

// One step by name forward through the whole street list, from the first window again at its
// end, beside one step of an iterator over the keys in memory.
void BM_Step(benchmark::State &state) {
    Indexes ix(1, false);
    mdb_mdr_ctx *x = &ix.x[0];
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

BENCHMARK_MAIN();
