// Speed of the product search index reader on Harrisburg's compiled index: every record of a
// section read (records/s) and named from its map's labels (names/s), beside one read of the same
// section's bytes through the subfile layer (the ratio is reported); and one step of the merged
// street list over 2 and over 10 indexes (aim: well inside a 16-ms keystroke).

#include "MDB/mdb_mdr.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"

#include "FIL/fil.h"
#include "support/map_world.h"
#include "support/mdr/mdr_names.h"

#include "mdr_world.h"

#include "ce/files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Every record of a section read (and, with `named`, named), beside one read of its bytes.
void BM_Section(benchmark::State &state) {
    const unsigned section = static_cast<unsigned>(state.range(0));
    const bool named = state.range(1) != 0;
    Indexes ix(1, false);
    mdb_mdr_ctx *x = &ix.x[0];
    const mdb_mdr_sect &s = x->sect[section];
    std::vector<std::uint8_t> bytes(s.size);
    using Clock = std::chrono::steady_clock;
    Clock::duration records{}, plain{};
    char buf[MDB_MRG_NAME];
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::uint32_t n = 1; n <= s.count; ++n)
            benchmark::DoNotOptimize(
                mdr_record_name(x, section, n, named ? buf : nullptr, sizeof buf, MDB_LBL_O_RAW));
        const auto t1 = Clock::now();
        x->hdl->position = static_cast<std::int32_t>(s.offset);
        fil_sub_read(x->hdl, bytes.data(), s.size);
        benchmark::DoNotOptimize(bytes.data());
        const auto t2 = Clock::now();
        records += t1 - t0;
        plain += t2 - t1;
    }
    state.counters[named ? "names" : "records"] =
        benchmark::Counter(static_cast<double>(s.count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["ratio_to_one_read"] =
        plain.count() ? static_cast<double>(records.count()) / static_cast<double>(plain.count())
                      : 0.0;
}
BENCHMARK(BM_Section)
    ->ArgNames({"section", "named"})
    ->ArgsProduct({{5, 6, 7, 11, 23}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A window over the street list of one index.
struct StreetWin {
    mdb_srch_win head;
    std::uint32_t n;
};

// One step forward of the merged street list over n indexes (both products in turn), started
// again from the first row at the end.
void BM_MergeStep(benchmark::State &state) {
    world();
    const unsigned n = static_cast<unsigned>(state.range(0));
    Indexes ix(n, true);
    const mdb_srt_ctx *coll = mdb_mrg_coll(ix.x.data(), n);
    mdb_mrg_list ops{};
    ops.list = ix.x.data();
    ops.stride = sizeof(StreetWin);
    ops.move = [](void *l, mdb_srch_win *w, unsigned i, bool back) -> int {
        auto *win = reinterpret_cast<StreetWin *>(w);
        const mdb_mdr_ctx &x = static_cast<mdb_mdr_ctx *>(l)[i];
        const std::uint32_t to = back ? win->n - 1 : win->n + 1;
        if (to < 1 || to > x.sect[7].count)
            return 1;
        win->n = to;
        return 0;
    };
    ops.name = [](void *l, mdb_srch_win *w, unsigned i, char *buf, unsigned size) -> int {
        return mdr_record_name(&static_cast<mdb_mdr_ctx *>(l)[i], 7,
                               reinterpret_cast<StreetWin *>(w)->n, buf, size, MDB_LBL_O_RAW);
    };
    std::vector<StreetWin> wins(n);
    std::vector<char> buffers(n * MDB_MRG_NAME);
    char current[MDB_MRG_NAME];
    StreetWin copy{};
    auto start = [&] {
        const char *best = nullptr;
        std::uint32_t mask = 0;
        for (unsigned i = 0; i < n; ++i) {
            wins[i] = StreetWin{};
            wins[i].head.name = i + 1;
            wins[i].n = 1;
            char *b = buffers.data() + i * MDB_MRG_NAME;
            const int rc = mdr_record_name(&ix.x[i], 7, 1, b, MDB_MRG_NAME, MDB_LBL_O_RAW);
            mdb_mrg_add(coll, &wins[i].head, b, &best, i, &mask, rc, true, false);
        }
        std::memcpy(current, best, MDB_MRG_NAME);
        for (unsigned i = 0; i < n; ++i)
            if (mask & (1u << i))
                wins[i].head.name = 0;
    };
    start();
    std::uint64_t rows = 0;
    for (auto _ : state) {
        std::uint32_t mask = 0;
        if (mdb_mrg_walk(coll, &ops, wins.data(), n, false, &copy, buffers.data(), MDB_MRG_NAME,
                         current, &mask) != 0) {
            state.PauseTiming();
            start();
            state.ResumeTiming();
        }
        ++rows;
    }
    benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_MergeStep)->ArgName("indexes")->Arg(2)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
