// Speed of the region-object decoders: every polyline, polygon and point of the detailed level of
// a city-sized map made by the builder (64 subdivisions of streets, blocks and points of
// interest), read through the iterators with their coordinate streams, in objects and
// coordinates per second.

#include "MDB/mdb_rgn.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Builds a synthetic map in memory, opens it in the map engine and times three iterator loops over
// its objects. city() generates the subdivisions, World turns them into map files and opens a
// context on them, and the benchmark walks that context afresh on each iteration. Building and
// opening happen before the timed loop, so only the walks are measured. The generator's seed is
// fixed, so every run decodes the same map.
constexpr std::int32_t kLat = 0x1E000000, kLon = 0x05000000, kU = 256;

RgnMap city() {
    RgnMap m;
    Subdiv top;
    top.lat = kLat;
    top.lon = kLon;
    top.half_w = top.half_h = 0x7000;
    unsigned seed = 1;
    // A linear congruential step in wrapping unsigned arithmetic, reduced to -span..span. From
    // seed 1 the first rnd(0x300) gives 16838 % 1537 - 768 = 700. Adding, dropping or reordering
    // calls changes the values drawn afterwards.
    auto rnd = [&](int span) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(2 * span + 1)) - span;
    };
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 8; ++gx) {
            Subdiv d;
            // Centres lie 0x800 steps of kU apart, twice the 0x400 given as half size; gy - 4 runs
            // from -4 to 3.
            d.lat = kLat + (gy - 4) * 0x800 * kU;
            d.lon = kLon + (gx - 4) * 0x800 * kU;
            d.half_w = d.half_h = 0x400;
            for (int i = 0; i < 60; ++i) {
                RgnLine l;
                l.type = static_cast<std::uint8_t>(1 + i % 7);
                std::int32_t lat = d.lat + rnd(0x300) * kU, lon = d.lon + rnd(0x300) * kU;
                for (int p = 0; p < 12; ++p) {
                    l.points.push_back({lat, lon});
                    lat += rnd(40) * kU;
                    lon += rnd(40) * kU;
                }
                d.lines.push_back(l);
            }
            for (int i = 0; i < 20; ++i) {
                RgnLine a;
                a.type = 0x13;
                const std::int32_t lat = d.lat + rnd(0x300) * kU, lon = d.lon + rnd(0x300) * kU;
                // Sides come out between 2 and 18 steps, so no rectangle collapses. The corner
                // list does not repeat its first point.
                const int w = 10 + rnd(8), h = 10 + rnd(8);
                a.points = {{lat, lon},
                            {lat, lon + w * kU},
                            {lat + h * kU, lon + w * kU},
                            {lat + h * kU, lon}};
                d.areas.push_back(a);
            }
            for (int i = 0; i < 40; ++i)
                d.points.push_back({static_cast<std::uint8_t>(0x2A + i % 7),
                                    d.lat + rnd(0x300) * kU, d.lon + rnd(0x300) * kU, 1, false,
                                    false, 0});
            top.children.push_back(d);
        }
    // top is copied here, so its children must be complete by now.
    m.top = {top};
    return m;
}

struct World {
    Device device;
    mdb_map_ctx ctx{};
    Bytes list;
    World() {
        start_map_engine();
        const auto built = city().build();
        Image img;
        img.partition().add("12345678.TRE", built.tre);
        img.partition().add("12345678.RGN", built.rgn);
        img.partition().add("12345678.LBL", lbl_header().build());
        put_listed_map(device, img, &list);
        mdb_map_open(&ctx, 0x2000);
    }
    // Closes the context while the engine still runs; the members, the device included, are
    // destroyed only after this body.
    ~World() {
        mdb_map_close(&ctx);
        stop_map_engine();
    }
};

void BM_DecodeLevel0(benchmark::State &state) {
    World w;
    // Room for 64 positions, the count passed to the line and object iterators. The lines here are
    // given 12 points and the rectangles 4.
    std::vector<utl_pos_sc> pts(64);
    std::int64_t objects = 0, coords = 0;
    for (auto _ : state) {
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        for (int rc = mdb_rgn_line_first(&w.ctx, &r, 64, nullptr); rc == 0;
             rc = mdb_rgn_line_next(&w.ctx, &r, 64, nullptr)) {
            ++objects;
            coords += r.obj.count;
        }
        mdb_rgn_obj o{};
        o.points = pts.data();
        for (int rc = mdb_rgn_first(&w.ctx, &o, 64, nullptr); rc == 0;
             rc = mdb_rgn_next(&w.ctx, &o, 64, nullptr)) {
            ++objects;
            coords += o.count;
        }
        // A point counts as one coordinate, so o.count is not read.
        for (int rc = mdb_rgn_pnt_first(&w.ctx, &o, 0, nullptr); rc == 0;
             rc = mdb_rgn_pnt_next(&w.ctx, &o, 0, nullptr)) {
            ++objects;
            ++coords;
        }
    }
    // The totals cover all iterations; kIsRate divides them by the measured time.
    state.counters["objects"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
    state.counters["coords"] =
        benchmark::Counter(static_cast<double>(coords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLevel0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
