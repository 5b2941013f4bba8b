// Speed of the house-number searches on the compiled map of Harrisburg: the address search
// (mdb_addr_find) for every range end its address blocks store, typed on its street, with the
// median and 95th percentile of one search (the address screen waits for it; aim: p95 under
// 10 ms), and the reverse address at the middle of every numbered segment (aim: under 0.2 ms).

#include "MDB/mdb_addr.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_net.h"
#include "compiled_map.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

struct Query {
    std::uint32_t street;
    std::string text;
    std::uint32_t road;
    std::uint16_t segment;
};

// Harrisburg's detailed map, listed alone as map 0x2000, with the range ends of its blocks.
struct Harrisburg {
    Device device;
    mdb_map_ctx ctx{};
    Bytes list;
    std::vector<Query> queries;
    std::vector<utl_pos_sc> buf = std::vector<utl_pos_sc>(600);

    Harrisburg() {
        start_map_engine();
        const std::vector<std::string> exts = {"TRE", "RGN", "LBL", "NET", "NOD"};
        const std::vector<Bytes> files = harrisburg_subfiles(exts);
        put_subfiles(device, exts, files, &list);
        if (mdb_map_open(&ctx, 0x2000) != 0)
            std::abort();
        ctx.level = ctx.tre.lo_level;
        mdb_rgn_ref_obj line{};
        line.obj.points = buf.data();
        ctx.search = ctx.bounds;
        std::set<std::uint32_t> refs;
        for (int rc = mdb_rgn_line_first(&ctx, &line, 0, nullptr); rc == 0;
             rc = mdb_rgn_line_next(&ctx, &line, 0, nullptr))
            if (line.net_ref != 0xFFFFFFFF)
                refs.insert(line.net_ref);
        for (const std::uint32_t ref : refs) {
            mdb_net_road_rec rec{};
            rec.road = ref;
            mdb_addr_info a{};
            if (mdb_net_road_read(&ctx, &rec, 0, nullptr, 0) != 0 ||
                mdb_net_addr_info(&ctx, &rec, &a) != 0 || a.main.strm.len == 0)
                continue;
            mdb_addr_rdr r{};
            mdb_addr_rdr_open(&ctx, &r, a.main.strm);
            for (std::uint16_t s = 0; s < a.nodes; ++s) {
                if (mdb_num_next(&a.main, &r, 0) != 0)
                    break;
                for (int side = 0; side < 2; ++side)
                    if (a.main.parity[side] && (a.main.first[side] || a.main.last[side]))
                        for (const std::int32_t n : {a.main.first[side], a.main.last[side]})
                            queries.push_back({rec.labels[0].lbl, std::to_string(n), ref, s});
            }
        }
        if (queries.empty())
            std::abort();
    }
};

Harrisburg &map() {
    static Harrisburg *h = new Harrisburg;
    return *h;
}

void BM_AddrFindEveryStoredNumber(benchmark::State &st) {
    Harrisburg &h = map();
    mdb_rgn_ref_obj obj{};
    obj.obj.points = h.buf.data();
    std::vector<double> us;
    for (auto _ : st) {
        us.clear();
        for (const Query &q : h.queries) {
            mdb_addr_req req{};
            req.text = q.text.c_str();
            req.street = q.street;
            req.place = req.zip = MDB_ADDR_NONE;
            mdb_addr_match res[50];
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(mdb_addr_find(&h.ctx, &req, &obj, 598, res, 50, 0));
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    std::sort(us.begin(), us.end());
    st.counters["searches"] = static_cast<double>(us.size());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[us.size() * 95 / 100];
}
BENCHMARK(BM_AddrFindEveryStoredNumber)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddrAtSegmentMiddle(benchmark::State &st) {
    Harrisburg &h = map();
    mdb_rgn_ref_obj obj{};
    obj.obj.points = h.buf.data();
    // The middle of each numbered segment, in distance mode.
    std::vector<mdb_addr_pos_req> reqs;
    for (const Query &q : h.queries) {
        mdb_addr_pos_req r{};
        r.road = q.road;
        r.segment = q.segment;
        r.along = 0xFFFFFFFF;
        mdb_addr_pos out{};
        if (mdb_addr_at_pos_do(&h.ctx, &obj, 598, 0, &r, &out) == 0) {
            r.along = out.along / 2;
            reqs.push_back(r);
        }
    }
    std::size_t i = 0;
    for (auto _ : st) {
        mdb_addr_pos_req r = reqs[i++ % reqs.size()];
        mdb_addr_pos out;
        benchmark::DoNotOptimize(mdb_addr_at_pos_do(&h.ctx, &obj, 598, 0, &r, &out));
    }
}
BENCHMARK(BM_AddrAtSegmentMiddle)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
