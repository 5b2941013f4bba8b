// Speed of the nearest finders on the compiled maps through the find entry: 25 restaurants (0x18)
// and 10 cities (0x15) from a place in Harrisburg and in Monaco, and the restaurants along about
// 30 km of route (0x1b), each beside an R-tree query of the same points decoded from the maps once
// (k nearest in flat distance, or the points in each leg's box), timed in the same run; the ratio
// is reported. Aim: a find within 50 ms.

#include "MDB/mdb_find_near.h"

#include "MDB/mdb_rgn.h"
#include "support/device/device.h"
#include "support/map_world.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using namespace tessel::test;

constexpr double kDeg = 11930464.711111111;
using Flat = bg::model::point<double, 2, bg::cs::cartesian>; // scaled longitude, latitude
using Tree = bgi::rtree<Flat, bgi::quadratic<16>>;

struct World {
    Device device;
    World() {
        start_map_engine();
        mdb_init_glbl();
        open_compiled_maps(device, TESSEL_MAPS_DIR);
        mdb_start();
    }
};
World &world() {
    static auto *w = new World;
    return *w;
}

const utl_pos_sc kPlaces[] = {
    {static_cast<std::int32_t>(40.26 * kDeg), static_cast<std::int32_t>(-76.80 * kDeg)},
    {static_cast<std::int32_t>(43.735 * kDeg), static_cast<std::int32_t>(7.42 * kDeg)},
};

// Every point of the types in every loaded map, as flat points around the place's latitude.
Tree decode(const std::vector<std::uint16_t> &types, const utl_pos_sc &at) {
    const double c = std::cos(at.lat / kDeg * M_PI / 180);
    std::vector<Flat> pts;
    mdb_map_ctx ctx{};
    const mdb_type_filt filt{types.data(), static_cast<std::uint16_t>(types.size()), 1, nullptr};
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (mdb_map_open(&ctx, id) != 0)
            continue;
        mdb_map_level_sel(&ctx, 24, 0);
        ctx.search = mdb_rec_bounds(mdb_map_get(id));
        mdb_srch_rect_set(&ctx, &at, 0, 0);
        ctx.search = mdb_rec_bounds(mdb_map_get(id));
        ctx.iter[MDB_POINTS].type_filter = &filt;
        utl_pos_sc buf[4];
        mdb_rgn_obj o{};
        o.points = buf;
        for (int rc = mdb_rgn_pnt_first(&ctx, &o, 0, nullptr); rc == 0 || rc == 2;
             rc = mdb_rgn_pnt_next(&ctx, &o, 0, nullptr))
            if (rc == 0)
                pts.emplace_back(o.lon * c, o.lat);
        ctx.iter[MDB_POINTS].type_filter = nullptr;
    }
    mdb_map_close(&ctx);
    return Tree(pts.begin(), pts.end());
}

using Clock = std::chrono::steady_clock;

// One find and one R-tree query per iteration, each timed; ms per find and the ratio.
template <class Find, class Peer> void beside(benchmark::State &state, Find &&find, Peer &&peer) {
    Clock::duration f{}, p{};
    std::size_t sink = 0, found = 0, peers = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        found = find();
        const auto t1 = Clock::now();
        peers = peer();
        sink += found + peers;
        const auto t2 = Clock::now();
        f += t1 - t0;
        p += t2 - t1;
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations());
    state.counters["find_ms"] = std::chrono::duration<double, std::milli>(f).count() / n;
    state.counters["rtree_ms"] = std::chrono::duration<double, std::milli>(p).count() / n;
    state.counters["ratio"] = p.count() ? static_cast<double>(f.count()) / p.count() : 0.0;
    state.counters["found"] = static_cast<double>(found);
    state.counters["rtree_found"] = static_cast<double>(peers);
}

// The k nearest points of the types (code 0x18, or the cities of 0x15) from the place of the
// benchmark's argument.
void k_nearest(benchmark::State &state, std::uint32_t code, const std::vector<std::uint16_t> &types,
               std::uint32_t k) {
    world();
    const utl_pos_sc at = kPlaces[state.range(0)];
    const Tree tree = decode(types, at);
    const double c = std::cos(at.lat / kDeg * M_PI / 180);
    std::vector<mdb_find_res> res(k);
    beside(
        state,
        [&] {
            mdb_find_blk blk{};
            mdb_obj_key_empty(&blk.scope);
            blk.pos = at;
            std::uint32_t n = 0;
            mdb_find_req15 cities{k, &n, nullptr, nullptr, 0};
            mdb_find_req18 points{};
            points.type_count = static_cast<std::uint32_t>(types.size());
            points.types = types.data();
            points.want = k;
            points.given = &n;
            mdb_find_start(code, &blk, code == 0x15 ? static_cast<void *>(&cities) : &points,
                           res.data());
            return std::size_t{n};
        },
        [&] {
            std::vector<Flat> out;
            tree.query(bgi::nearest(Flat(at.lon * c, at.lat), k), std::back_inserter(out));
            return out.size();
        });
}

void BM_Restaurants25(benchmark::State &state) {
    k_nearest(state, 0x18, {0x2A}, 25);
}
BENCHMARK(BM_Restaurants25)->ArgName("monaco")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Cities10(benchmark::State &state) {
    k_nearest(state, 0x15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 10);
}
BENCHMARK(BM_Cities10)->ArgName("monaco")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// About 32 km through Harrisburg: corner to corner, south, and west back to the start, 500 m
// either side.
void BM_AlongRoute30km(benchmark::State &state) {
    world();
    const auto at = [](double lat, double lon) {
        return utl_pos_sc{static_cast<std::int32_t>(lat * kDeg),
                          static_cast<std::int32_t>(lon * kDeg)};
    };
    const std::vector<utl_pos_sc> route = {at(40.21, -76.84), at(40.31, -76.75), at(40.21, -76.75),
                                           at(40.21, -76.84)};
    static const std::vector<std::uint16_t> types = {0x2A};
    const Tree tree = decode(types, route[0]);
    const double c = std::cos(route[0].lat / kDeg * M_PI / 180);
    std::vector<mdb_obj_key> keys(route.size());
    for (std::size_t k = 0; k < route.size(); ++k) {
        mdb_obj_desc d{};
        d.map_key = 11000004;
        d.lat = route[k].lat;
        d.lon = route[k].lon;
        d.ref = 0xFFFFFFFF;
        mdb_obj_key_make(MDB_OBJ_AT_POS, &keys[k], &d);
    }
    const double w = 500 * 107.17318796639678;
    beside(
        state,
        [&] {
            mdb_find_blk blk{};
            mdb_obj_key_empty(&blk.scope);
            blk.pos = route[0];
            std::uint32_t n = 0;
            mdb_find_req18 req{};
            req.type_count = 1;
            req.types = types.data();
            req.want = 200;
            req.given = &n;
            req.width = 500;
            req.keys = keys.data();
            req.key_count = static_cast<std::uint32_t>(keys.size());
            std::vector<mdb_find_res> res(200);
            mdb_find_start(0x1B, &blk, &req, res.data());
            return std::size_t{n};
        },
        [&] {
            std::vector<Flat> out;
            for (std::size_t k = 1; k < route.size(); ++k) {
                const auto &p = route[k - 1], &q = route[k];
                const bg::model::box<Flat> box(
                    Flat(std::min(p.lon, q.lon) * c - w, std::min(p.lat, q.lat) - w),
                    Flat(std::max(p.lon, q.lon) * c + w, std::max(p.lat, q.lat) + w));
                tree.query(bgi::within(box), std::back_inserter(out));
            }
            return out.size();
        });
}
BENCHMARK(BM_AlongRoute30km)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
