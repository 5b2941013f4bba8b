// Speed of the attribute query on the objects the finds return on the compiled maps (Harrisburg):
// the details of a point of interest (20 ids), a list row (name, position, symbol) of each of the
// 10 nearest restaurants, the country and region of a city point asked anew (a same-name search)
// and again (the point store), and a road position's section measurement asked anew (the cache
// missed), again for a moving position (hit: one search) and again for the same one (hit: none).
// Microseconds per query. Aim: the 10 rows of a list within a 16-ms frame, hits at least 10 times
// faster than misses.

#include "MDB/mdb.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "support/device/device.h"
#include "support/map_world.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace tessel::test;

constexpr double kDeg = 11930464.711111111;
const utl_pos_sc kPlace{static_cast<std::int32_t>(40.26 * kDeg),
                        static_cast<std::int32_t>(-76.80 * kDeg)};

struct World {
    Device device;
    World() {
        start_map_engine();
        txt_init();
        mdb_init_glbl();
        open_compiled_maps(device, TESSEL_MAPS_DIR);
        mdb_start();
    }
};
World &world() {
    static auto *w = new World;
    return *w;
}

std::vector<mdb_find_res> nearest(std::uint32_t code, std::uint16_t type, std::uint32_t k) {
    mdb_find_blk blk{};
    mdb_obj_key_empty(&blk.scope);
    blk.pos = kPlace;
    std::uint32_t n = 0;
    mdb_find_req15 cities{k, &n, nullptr, nullptr, 0};
    mdb_find_req18 points{};
    points.type_count = 1;
    points.types = &type;
    points.want = k;
    points.given = &n;
    std::vector<mdb_find_res> res(k);
    mdb_find_start(code, &blk, code == 0x15 ? static_cast<void *>(&cities) : &points, res.data());
    res.resize(n);
    return res;
}

// One query of the ids, each into a 151-byte destination.
struct Query {
    std::vector<std::array<std::uint8_t, 160>> out;
    std::vector<mdb_attr_size> sizes;
    std::vector<mdb_attr_req> reqs;
    explicit Query(std::initializer_list<std::uint32_t> ids) : out(ids.size()), sizes(ids.size()) {
        unsigned i = 0;
        for (std::uint32_t id : ids) {
            sizes[i] = {id == 97 || id == 104 ? std::uint16_t{4} : std::uint16_t{151}, 0, 0, 0};
            reqs.push_back({id, &sizes[i], out[i].data()});
            ++i;
        }
    }
    int ask(const mdb_obj_key &k) {
        return mdb_obj_attr_query(&k, static_cast<std::uint32_t>(reqs.size()), reqs.data());
    }
};

void per_query(benchmark::State &state, std::size_t queries) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries));
}

void BM_PointDetails(benchmark::State &state) {
    world();
    const auto res = nearest(0x18, 0x2A, 10);
    Query q{89, 5, 7, 107, 24, 25, 37, 38, 39, 40, 41, 42, 43, 90, 91, 92, 93, 94, 95, 122};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(q.ask(res[i++ % res.size()]));
    per_query(state, 1);
}
BENCHMARK(BM_PointDetails)->Unit(benchmark::kMicrosecond);

void BM_ListRows10(benchmark::State &state) {
    world();
    const auto res = nearest(0x18, 0x2A, 10);
    Query q{89, 24, 25};
    for (auto _ : state)
        for (const auto &k : res)
            benchmark::DoNotOptimize(q.ask(k));
    per_query(state, res.size());
}
BENCHMARK(BM_ListRows10)->Unit(benchmark::kMicrosecond);

// The country and region of the nearest city points: every query a new search (the point store
// emptied), or every one from the store.
void BM_CityPlace(benchmark::State &state) {
    world();
    const auto res = nearest(0x15, 0, 8);
    Query q{89, 7, 107};
    const bool hits = state.range(0) != 0;
    for (const auto &k : res)
        q.ask(k);
    std::size_t i = 0;
    for (auto _ : state) {
        if (!hits) {
            state.PauseTiming();
            mdb_glbl_lists_clear();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(q.ask(res[i++ % res.size()]));
    }
    per_query(state, 1);
}
BENCHMARK(BM_CityPlace)->ArgName("hit")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A road of the detailed map and the first and last points of its first polyline.
struct RoadPos {
    mdb_obj_key key{};
    utl_pos_sc a{}, b{};
    bool ok = false;
};
RoadPos road_pos(unsigned nth) {
    RoadPos r;
    mdb_map_ctx ctx{};
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP && !r.ok;
         id = mdb_map_next(id, 3)) {
        if (mdb_map_open(&ctx, id) != 0 || ctx.net.road_size == 0)
            continue;
        mdb_map_level_sel(&ctx, 24, 0);
        unsigned seen = 0;
        for (std::uint32_t ref = 0; ref < 20000 && !r.ok; ++ref) {
            mdb_obj_id poly = 0xFFFFFFFF;
            std::vector<utl_pos_sc> pts(600);
            mdb_rgn_ref_obj line{};
            line.obj.points = pts.data();
            if (mdb_net_road_poly(&ctx, ref, &poly) != 0)
                continue;
            line.obj.id = poly;
            if (mdb_rgn_obj_read(&ctx, &line, 599, nullptr) != 0 || line.obj.count < 4 ||
                seen++ < nth)
                continue;
            mdb_obj_desc d{};
            d.map_key = ctx.key;
            d.lat = static_cast<std::int32_t>(ref);
            d.ref = 0xFFFFFFFF;
            mdb_obj_key_make(MDB_OBJ_ROAD_POS, &r.key, &d);
            r.a = pts[0];
            r.b = pts[line.obj.count - 1];
            r.ok = true;
        }
    }
    mdb_map_close(&ctx);
    return r;
}

// Attribute 110 of P against the section A to B of a road: the 16-byte input and the answer.
struct Section110 {
    std::uint8_t in[28] = {};
    std::uint8_t out[16] = {};
    Section110(const RoadPos &r, std::int32_t beside) {
        utl_le_put32(in, 0xFFFFFFFF);
        const utl_pos_sc p{(r.a.lat >> 1) + (r.b.lat >> 1) + beside,
                           (r.a.lon >> 1) + (r.b.lon >> 1)};
        const utl_pos_sc pos[3] = {p, r.a, r.b};
        for (unsigned k = 0; k < 3; ++k) {
            utl_le_put32(in + 4 + 8 * k, static_cast<std::uint32_t>(pos[k].lat));
            utl_le_put32(in + 8 + 8 * k, static_cast<std::uint32_t>(pos[k].lon));
        }
    }
    int ask(const mdb_obj_key &key) {
        mdb_attr_req q{110, in, out};
        return mdb_obj_attr_query(&key, 1, &q);
    }
};

// Attribute 110 of a point beside the middle of a road's section: five sections in turn (one more
// than the cache keeps, so every query misses: three nearest-point searches), the same section
// with P moving between two places (hits: one search of P with the cached shape table), or the
// same section and P again (hits: no search). Only sections the query measures are timed.
void BM_RoadSection(benchmark::State &state) {
    world();
    std::vector<RoadPos> roads;
    for (unsigned n = 0; n < 40 && roads.size() < 5; ++n) {
        RoadPos r = road_pos(n * 7);
        Section110 s(r, 0x100);
        if (r.ok && s.ask(r.key) == 0 && utl_le_u32(s.out + 8) != 0)
            roads.push_back(r);
    }
    if (roads.size() < 5) {
        state.SkipWithError("too few measurable roads");
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        const RoadPos &r = roads[mode == 0 ? i % roads.size() : 0];
        Section110 s(r, mode == 1 && i % 2 ? 0x200 : 0x100);
        ++i;
        if (s.ask(r.key) != 0) {
            state.SkipWithError("a section was not measured");
            break;
        }
    }
    per_query(state, 1);
}
BENCHMARK(BM_RoadSection)->ArgName("hit")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
