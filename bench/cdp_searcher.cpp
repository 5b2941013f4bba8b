// Speed of the searcher as a user types: 200 of Harrisburg's street names typed letter by
// letter, each keystroke a street search on the product index's map set, a window of 10 rows
// (FetchUpTo) and the 10 row texts; the p95 of a keystroke is reported (aim: within a 16-ms
// frame), beside std::lower_bound over ICU's sort keys of the same names held in memory, timed
// in the same loop (the ratio is reported). A second benchmark times one row text.
//
// With --product=built the names are typed into the builder's product instead (built_product.h):
// 200 000 streets in three indexes of one family, searched as one map set.

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "TXT/txt.h"

#include "built_product.h"
#include "mdr_world.h"

#include <benchmark/benchmark.h>
#include <unicode/coll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using Clock = std::chrono::steady_clock;
constexpr mdb_map_id kHarrisburg = 0x8001;
constexpr std::size_t kNames = 200;
constexpr unsigned kRows = 10;
bool g_built = false;

// Harrisburg's index's street names, each once.
std::vector<std::string> harrisburg_names() {
    Indexes ix(1, false);
    mdb_mdr_ctx *x = &ix.x[0];
    std::vector<std::string> all;
    for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
        char buf[MDB_SRCH_KEY] = {};
        mdb_mdr_street s{};
        if (mdb_mdr_rd_str_rec(x, &s, n, 0) != 0 ||
            mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf,
                             MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR) != 0)
            std::abort();
        all.emplace_back(buf);
    }
    return all;
}

// The map engine over the compiled maps, or over an empty store with the built product; the
// texts and settings the searcher reads. The street names typed (every name's sort key in memory
// beside them) and the map set they are typed into.
struct Streets {
    std::unique_ptr<Device> device;
    std::unique_ptr<BuiltProduct> product;
    std::vector<std::string> typed; // the names typed
    std::vector<std::string> keys;  // every name's sort key, sorted
    std::unique_ptr<icu::Collator> coll = root_collator();
    std::vector<mdb_map_id> set; // the map set searched

    Streets() {
        std::vector<std::string> all;
        if (g_built) {
            device = std::make_unique<Device>();
            static FolderCleanup cleanup{device->folder()};
            start_map_engine();
            mdb_init_glbl();
            CreateDirectoryW(u"\\Morvex", nullptr);
            product = std::make_unique<BuiltProduct>(*device);
            for (unsigned p = 0; p < BuiltProduct::kIndexes; ++p) {
                set.push_back(static_cast<mdb_map_id>(BuiltProduct::kFirstIndex + p));
                for (const auto &[key, name] : product->per[p])
                    all.push_back(name);
            }
        } else {
            world();
            all = harrisburg_names();
            set = {kHarrisburg};
        }
        txt_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        const std::size_t step = std::max<std::size_t>(1, all.size() / kNames);
        for (std::size_t i = 0; i < all.size() && typed.size() < kNames; i += step)
            typed.push_back(all[i]);
        for (const std::string &t : all)
            keys.push_back(key(t));
        std::sort(keys.begin(), keys.end());
    }

    std::string key(const std::string &cp1252) const { return icu_sort_key(*coll, cp1252); }

    // The 10 names at the prefix in memory.
    std::size_t rows(const std::string &prefix) const {
        const auto at = std::lower_bound(keys.begin(), keys.end(), key(prefix));
        return static_cast<std::size_t>(std::min<std::ptrdiff_t>(kRows, keys.end() - at));
    }
};

const Streets &streets() {
    static Streets *s = new Streets;
    return *s;
}

CDP_SearchMaps search_set() {
    CDP_SearchMaps set;
    for (mdb_map_id id : streets().set)
        set.Add(id);
    return set;
}

std::int64_t pct(std::vector<std::int64_t> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_TypeStreets(benchmark::State &state) {
    const Streets &names = streets();
    const CDP_SearchMaps set = search_set();
    CDP_Searcher searcher;
    std::vector<std::int64_t> mine, theirs;
    std::size_t sink = 0, rows = 0;
    for (auto _ : state) {
        for (const std::string &name : names.typed) {
            for (std::size_t len = 1; len <= name.size() && len <= 6; ++len) {
                const std::string prefix = name.substr(0, len);
                auto t0 = Clock::now();
                searcher.SearchStreets(set, prefix.c_str(), kRows, nullptr, false);
                searcher.FetchUpTo(kRows);
                for (std::uint32_t r = 0; r < searcher.GetResultCount(); ++r)
                    sink += searcher.GetRowText(r)[0] != 0;
                rows += searcher.GetResultCount();
                auto t1 = Clock::now();
                sink += names.rows(prefix);
                auto t2 = Clock::now();
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
                theirs.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    if (mine.empty() || rows == 0) {
        state.SkipWithError("no street was found");
        return;
    }
    // Rows a keystroke shows on average (a window of 10 where names start so).
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(mine.size());
    const double p95 = static_cast<double>(pct(mine, 0.95));
    const double ref95 = static_cast<double>(pct(theirs, 0.95));
    state.counters["keystroke_p50_us"] = static_cast<double>(pct(mine, 0.5)) / 1000.0;
    state.counters["keystroke_p95_us"] = p95 / 1000.0;
    state.counters["icu_lower_bound_p95_us"] = ref95 / 1000.0;
    state.counters["ratio_p95"] = ref95 > 0 ? p95 / ref95 : 0;
}
BENCHMARK(BM_TypeStreets)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RowText(benchmark::State &state) {
    const CDP_SearchMaps set = search_set();
    CDP_Searcher searcher;
    searcher.SearchStreets(set, "M", kRows, nullptr, false);
    std::uint32_t r = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(searcher.GetRowText(r));
        r = (r + 1) % std::max<std::uint32_t>(1, searcher.GetResultCount());
    }
}
BENCHMARK(BM_RowText)->Unit(benchmark::kMicrosecond);

} // namespace

// --product=built types into the built product instead of Harrisburg's.
int main(int argc, char **argv) {
    return tessel::test::run_benchmarks(argc, argv, &g_built);
}
