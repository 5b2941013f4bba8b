// Speed of the find dispatcher: its own cost per call around a handler that returns at once, with
// the product index reopened for every call (fresh) and kept in a handle set between calls, and
// the choice of maps over 75 drawn maps and over the compiled maps, each beside a plain loop over
// the same maps' bounds (the ratio is reported). Aims: a step's overhead under 20 us, a choice
// under 1 ms.

#include "MDB/mdb_find_req.h"

#include "FIL/fil.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "mapimg/tre.h"
#include "support/map_world.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr std::int32_t kDeg = 11930465;
constexpr std::uint32_t kMapKey = 0x00ABCDEF;

struct World {
    Device device;
    Bytes list, set, idx;
    std::vector<mdb_rect> bounds;

    World() {
        start_map_engine();
        mdb_init_glbl();
        Mdr index;
        index.maps({kMapKey}).records(20, {1}, 8);
        Image img;
        img.partition().add("12345678.TRE", Tre{}.build());
        img.partition().add("12345678.RGN", rgn_header().build());
        img.partition().add("12345678.LBL", lbl_header().build());
        img.partition().add("PRODUCT1.MDR", index.build());
        Layout layout;
        put_in_store(device, Kind::Supplementary, img.build(&layout));
        fil_open_image(2, true);
        // 75 maps of one degree on a 15 x 5 grid; the first is the real map.
        std::vector<ListedMap> maps;
        for (unsigned i = 0; i < 75; ++i) {
            ListedMap m;
            m.name = "12345678";
            if (i > 0) {
                m.name = "D";
                m.name += std::to_string(1000000 + i);
            }
            m.key = i == 0 ? kMapKey : 0x1000 + i;
            m.flags = 0xFFFFFFFF;
            m.levels = 1;
            m.res[0] = 20;
            m.south = static_cast<std::int32_t>(i / 15) * kDeg;
            m.west = static_cast<std::int32_t>(i % 15) * kDeg;
            m.north = m.south + kDeg;
            m.east = m.west + kDeg;
            m.prod_kind = static_cast<std::uint16_t>(1 + i % 3);
            bounds.push_back({m.north, m.east, m.south, m.west});
            maps.push_back(m);
        }
        list = map_list_record(maps, layout);
        set = map_set_record(maps, std::vector<bool>(maps.size(), true));
        mdb_lst_clear();
        mdb_lst_link(2, list.data(), list.size(), set.data(), set.size());
        const auto &part = layout.parts.at(0);
        IndexEntry e;
        e.slot = 2;
        e.mdr = static_cast<std::uint16_t>(part.entry_sector("PRODUCT1.MDR") - part.first_sector);
        e.first_key = kMapKey;
        e.flags = 0x4;
        idx = product_index_record({e}, {});
        mdb_lst_idx_set(2, idx.data(), idx.size());
    }
};

// The world lives until the process ends (the threads' records go before static objects, so the
// engine is not stopped then); only its temporary device folder is removed.
World &world() {
    static World *w = new World;
    static FolderCleanup cleanup{w->device.folder()};
    return *w;
}

int at_once(void *, mdb_find_res *res, mdb_find_env *) {
    mdb_obj_key_empty(res);
    return 0;
}

// One indexed name find per iteration; the handle set kept or made for each call.
void BM_DispatchIndexed(benchmark::State &state) {
    world();
    const bool kept = state.range(0) != 0;
    mdb_find_tbl_set(0x4003, &at_once);
    mdb_find_list list{};
    mdb_find_hdl &set = list.set;
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    mdb_find_res res;
    for (auto _ : state) {
        if (!kept || set.magic != MDB_HDL_MAGIC)
            mdb_find_hdl_init(&set);
        mdb_find_blk blk{};
        mdb_map_get_info(0x8000, &blk.scope);
        benchmark::DoNotOptimize(mdb_find_start(3, &blk, &req, &res));
        if (!kept)
            mdb_find_hdl_free(&set);
    }
    mdb_find_hdl_free(&set);
    mdb_find_tbl_set(0x4003, nullptr);
}
BENCHMARK(BM_DispatchIndexed)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One find in the map the scope names (the map stays open).
void BM_DispatchOneMap(benchmark::State &state) {
    world();
    mdb_find_tbl_set(3, &at_once);
    mdb_find_list list{};
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    mdb_find_res res;
    for (auto _ : state) {
        mdb_find_blk blk{};
        mdb_map_get_info(0x2000, &blk.scope);
        benchmark::DoNotOptimize(mdb_find_start(3, &blk, &req, &res));
    }
    mdb_find_tbl_set(3, nullptr);
}
BENCHMARK(BM_DispatchOneMap)->Unit(benchmark::kMicrosecond);

// The choice for a street find at the places in turn, timed beside a plain loop over the bounds
// of the same maps (the ratio is reported). Index contexts are taken for each choice.
void choice_beside_plain(benchmark::State &state, const std::vector<utl_pos_sc> &places,
                         const std::vector<mdb_rect> &bounds) {
    alignas(8) static std::uint8_t work[4096];
    tsk_sem *sem = nullptr;
    mdb_find_env env{};
    env.ctx = mdb_ctx_search(&sem);
    env.work = work;
    env.n = 1;
    env.bufs = 1;
    using Clock = std::chrono::steady_clock;
    Clock::duration choice{}, plain{};
    std::uint64_t sink = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        const utl_pos_sc &pos = places[k++ % places.size()];
        const auto t0 = Clock::now();
        mdb_find_map_sel list[10];
        list[0].id = MDB_NO_MAP;
        std::uint32_t n = 10;
        mdb_find_in_maps(0xF, &pos, &env, list, &n, nullptr, nullptr, 0);
        const auto t1 = Clock::now();
        for (const mdb_rect &b : bounds) {
            std::uint8_t in = 0;
            mdb_rect_has_pt(&b, &pos, &in);
            const utl_pos_sc corner{b.south, b.west};
            sink += in + mdb_dist_pts(&pos, &corner);
        }
        const auto t2 = Clock::now();
        choice += t1 - t0;
        plain += t2 - t1;
        benchmark::DoNotOptimize(n);
        mdb_find_call_bufs_free(&env);
        env.idx = nullptr;
        env.files = nullptr;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio_to_plain_loop"] =
        plain.count() ? static_cast<double>(choice.count()) / static_cast<double>(plain.count())
                      : 0.0;
}

// The choice over the 75 maps.
void BM_ChoiceOf75(benchmark::State &state) {
    World &w = world();
    choice_beside_plain(
        state, {{static_cast<std::int32_t>(2.5 * kDeg), static_cast<std::int32_t>(7.5 * kDeg)}},
        w.bounds);
}
BENCHMARK(BM_ChoiceOf75)->Unit(benchmark::kMicrosecond);

// The choice over the compiled maps (Monaco's tiles and Harrisburg with their base maps and
// product indexes) at a place in each. It replaces the drawn maps, so it runs last.
void BM_ChoiceCompiled(benchmark::State &state) {
    World &w = world();
    static const std::vector<mdb_rect> bounds = [&] {
        open_compiled_maps(w.device, TESSEL_MAPS_DIR);
        mdb_start();
        std::vector<mdb_rect> b;
        for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP;
             id = mdb_map_next(id, 3))
            b.push_back(mdb_rec_bounds(mdb_map_get(id)));
        return b;
    }();
    choice_beside_plain(
        state,
        {{static_cast<std::int32_t>(43.735 * kDeg), static_cast<std::int32_t>(7.42 * kDeg)},
         {static_cast<std::int32_t>(40.27 * kDeg), static_cast<std::int32_t>(-76.88 * kDeg)}},
        bounds);
}
BENCHMARK(BM_ChoiceCompiled)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
