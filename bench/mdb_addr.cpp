// Speed of the house-number searches. On the compiled map of Harrisburg: the address search
// (mdb_addr_find) for every address of the extract placed on its street (as the extract's own
// reading gives them) and for every range end its address blocks store, typed on its street, with
// the median and 95th percentile of one search (the address screen waits for it; aim: p95 under
// 10 ms), and the reverse address at the middle of every numbered segment (aim: under 0.2 ms).
// On a drawn town of 5 000 streets of 40 address segments each: the address search the same way,
// and the search of the sorted road list for a street's roads beside a binary search with ICU's
// collator over the same names in memory (aim: within 3 times its time).

#include "MDB/mdb_addr.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_net.h"
#include "compiled_map.h"
#include "mapimg/srt_icu.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/names/street_names.h"
#include "support/osmref/osmref.h"
#include "support/scene/scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
namespace scene = tessel::scene;
namespace osmref = tessel::test::osmref;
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
    std::vector<Query> queries, addresses;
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
        // The extract's addresses on their streets, typed as the extract writes them.
        std::map<std::string, std::uint32_t> streets;
        for (const std::uint32_t ref : refs) {
            mdb_net_road_rec rec{};
            rec.road = ref;
            char text[151] = {};
            if (mdb_net_road_read(&ctx, &rec, 0, nullptr, 0) == 0 &&
                mdb_lbl_read(&ctx, rec.labels[0].lbl, text, sizeof text, 0) == 0)
                streets.emplace(text, rec.labels[0].lbl);
        }
        const std::string src = TESSEL_SOURCE_DIR;
        const osmref::Extract ex =
            osmref::read(src + "/data/osm/harrisburg.osm.pbf", src + "/tools/osm2img/tagmap");
        for (const osmref::Address &a : ex.addresses) {
            const auto name = osmref::label_form(a.street);
            const auto it = name ? streets.find(*name) : streets.end();
            if (it != streets.end() && ex.place_on_street(a))
                addresses.push_back({it->second, a.number, 0, 0});
        }
        if (addresses.empty())
            std::abort();
    }
    ~Harrisburg() {
        mdb_map_close(&ctx);
        stop_map_engine();
    }
};

// A town of 5 000 streets named as maps store street names, each of 40 address segments.
struct Town {
    Device device;
    scene::SceneMap built;
    scene::Loaded loaded;
    std::unique_ptr<mdb_map_ctx> ctx = std::make_unique<mdb_map_ctx>();
    std::vector<std::string> names;
    std::vector<std::uint32_t> labels; // each street's label reference
    std::vector<utl_pos_sc> buf = std::vector<utl_pos_sc>(600);

    Town() {
        start_map_engine();
        names = street_names(false);
        names.resize(5000);
        scene::TownOptions o;
        o.names = &names;
        built = scene::numbered_town(o);
        scene::load(device, {}, {built}, &loaded);
        if (mdb_map_open(ctx.get(), 0x2000) != 0)
            std::abort();
        ctx->level = ctx->tre.lo_level;
        for (const std::uint32_t ref : built.road_refs) {
            mdb_net_road_rec rec{};
            rec.road = ref;
            if (mdb_net_road_read(ctx.get(), &rec, 0, nullptr, 0) != 0)
                std::abort();
            labels.push_back(rec.labels[0].lbl);
        }
    }
    ~Town() {
        mdb_map_close(ctx.get());
        stop_map_engine();
    }
};

// One world at a time: each has its device and its maps in the same slots.
std::unique_ptr<Harrisburg> g_harrisburg;
std::unique_ptr<Town> g_town;

Harrisburg &map() {
    if (!g_harrisburg) {
        g_town.reset();
        g_harrisburg = std::make_unique<Harrisburg>();
    }
    return *g_harrisburg;
}
Town &town() {
    if (!g_town) {
        g_harrisburg.reset();
        g_town = std::make_unique<Town>();
    }
    return *g_town;
}

void percentiles(benchmark::State &st, std::vector<double> &us) {
    std::sort(us.begin(), us.end());
    st.counters["searches"] = static_cast<double>(us.size());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[us.size() * 95 / 100];
}

// Each query searched once per round, timed one by one.
void find_each(benchmark::State &st, mdb_map_ctx *ctx, utl_pos_sc *points,
               const std::vector<Query> &queries) {
    mdb_rgn_ref_obj obj{};
    obj.obj.points = points;
    std::vector<double> us;
    for (auto _ : st) {
        us.clear();
        for (const Query &q : queries) {
            mdb_addr_req req{};
            req.text = q.text.c_str();
            req.street = q.street;
            req.place = req.zip = MDB_ADDR_NONE;
            mdb_addr_match res[50];
            const auto t0 = std::chrono::steady_clock::now();
            if (mdb_addr_find(ctx, &req, &obj, 598, res, 50, 0) != 0 ||
                res[0].number == static_cast<std::int32_t>(MDB_ADDR_NONE))
                st.SkipWithError("a number was not found");
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    percentiles(st, us);
}

void BM_AddrFindEveryAddress(benchmark::State &st) {
    Harrisburg &h = map();
    find_each(st, &h.ctx, h.buf.data(), h.addresses);
}
BENCHMARK(BM_AddrFindEveryAddress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddrFindEveryStoredNumber(benchmark::State &st) {
    Harrisburg &h = map();
    find_each(st, &h.ctx, h.buf.data(), h.queries);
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

// 2 000 searches of a number on a street of the town, streets and numbers drawn at random.
void BM_TownAddrFind(benchmark::State &st) {
    Town &t = town();
    std::mt19937 rng(7);
    std::vector<Query> queries;
    for (int i = 0; i < 2000; ++i)
        queries.push_back(
            {t.labels[rng() % t.labels.size()], std::to_string(1 + rng() % 800), 0, 0});
    find_each(st, t.ctx.get(), t.buf.data(), queries);
}
BENCHMARK(BM_TownAddrFind)->Unit(benchmark::kMillisecond)->UseRealTime();

// The road set of every street of the town through the sorted road list (labels read through the
// file layer; the town's map sorts by bytes).
void BM_TownRoadList(benchmark::State &st) {
    Town &t = town();
    std::size_t i = 0;
    for (auto _ : st) {
        std::int32_t first = 0, count = 0;
        mdb_addr_road_set(t.ctx.get(), t.labels[i++ % t.labels.size()], 0, &first, &count);
        if (count != 1)
            st.SkipWithError("a street's road set is not one road");
        benchmark::DoNotOptimize(first);
    }
}
BENCHMARK(BM_TownRoadList);

// The same names in memory, sorted by ICU's collator and searched with it (texts already in
// UTF-16, as a search list would keep them).
void BM_TownNamesIcu(benchmark::State &st) {
    Town &t = town();
    const tessel::mapimg::IcuCollator icu("");
    std::vector<std::u16string> sorted;
    for (const std::string &n : t.names)
        sorted.push_back(tessel::mapimg::cp1252_to_utf16(n));
    const auto less = [&](const std::u16string &a, const std::u16string &b) {
        return icu.compare16(a, b) < 0;
    };
    std::vector<std::u16string> keys = sorted;
    std::sort(sorted.begin(), sorted.end(), less);
    std::size_t i = 0;
    for (auto _ : st) {
        const auto r =
            std::equal_range(sorted.begin(), sorted.end(), keys[i++ % keys.size()], less);
        if (r.second - r.first != 1)
            st.SkipWithError("a name is not found once");
        benchmark::DoNotOptimize(r.first);
    }
}
BENCHMARK(BM_TownNamesIcu);

} // namespace

BENCHMARK_MAIN();
