// The route calculation driver on drawn maps behind the program's map list: the context's
// faults, the work area's size, ends beyond every road, unconnected ends after every relaxation,
// and a route that exists only through its obstacle found by the relaxation that prices it.
//
//      a-------b-------c         Main St: a b c     West Rd: a d    East Rd: c f
//      |               |         South St: d e f
//      |               |
//      d-------e-------f
//
//      g-------h                 Island Rd: g h (joins nothing)

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "RTE/rte_calc.h"
#include "RTE/rte_jct.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_run.h"
#include "TSK/tsk.h"
#include "UDB/udb_avoid.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

namespace scene = tessel::scene;
// The driver's own blocks: a map context, the placement block and its road buffer.
constexpr std::uint32_t kDriverBytes =
    sizeof(mdb_map_ctx) + sizeof(mdb_rte_place) + MDB_RTE_ROAD_BUF + 16;

scene::AsciiMap drawn() {
    return scene::block_and_island();
}

class Driver : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        built_ = map_.build();
        built_.listed.flags |= 1u << 14; // routable
        scene::load(device_, {}, {built_}, &loaded_);
        fill();
    }
    // The context as the navigation fills it, with the default parameters.
    void fill() {
        mdb_rte_prm_dflt(&prm_);
        area_.assign(0x4d800 / 8, 0);
        mdb_rte_ctx_fill(&ctx_, {}, {}, area_.data(), 0x4d800, &prm_, &cursor_);
    }
    void TearDown() override {
        if (areas_ != 0)
            tsk_mem_free(&areas_);
        if (roads_ != 0)
            tsk_mem_free(&roads_);
        mdb_lst_clear();
        FilTest::TearDown();
    }

    std::int32_t route(char from, char to) {
        const auto a = map_.node(from), b = map_.node(to);
        ctx_.start_pos = {a.lat, a.lon};
        ctx_.dest_pos = {b.lat, b.lon};
        return mdb_rte_calc_drv(&ctx_);
    }

    void avoid(const avoid_area_item &r) {
        tsk_mem_alloc(sizeof r, TSK_MEM_UNOWNED, &areas_);
        ASSERT_NE(areas_, 0u);
        std::memcpy(tsk_mem_lock(areas_), &r, sizeof r);
        prm_.avoid_areas = areas_;
        prm_.avoid_area_count = 1;
    }

    // Avoids the stretch of road `road` (index in the drawing's roads) between two letters.
    void avoid_road(std::size_t road, char from, char to, std::uint32_t key = 0x00A5C100) {
        const avoid_road_item r{
            key,   built_.road_refs.at(road), built_.nodes.at(from), built_.nodes.at(to), 1800, 0,
            {0, 0}};
        tsk_mem_alloc(sizeof r, TSK_MEM_UNOWNED, &roads_);
        ASSERT_NE(roads_, 0u);
        std::memcpy(tsk_mem_lock(roads_), &r, sizeof r);
        prm_.avoid_roads = roads_;
        prm_.avoid_road_count = 1;
    }
    // Whether the route passes the letter's node.
    bool passes(char c) const {
        const auto p = map_.node(c);
        for (std::uint32_t i = 0; i < ctx_.result->seg_count; ++i)
            if (std::abs(ctx_.result->segs[i].lat - p.lat) < 256 &&
                std::abs(ctx_.result->segs[i].lon - p.lon) < 256)
                return true;
        return false;
    }

    scene::AsciiMap map_ = drawn();
    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_rte_prm prm_{};
    std::vector<std::uint64_t> area_;
    std::uint16_t cursor_ = 0;
    mdb_rte_ctx ctx_{};
    tsk_mhndl areas_ = 0, roads_ = 0;
};

TEST_F(Driver, RouteLiesAtTheStartOfTheWorkArea) {
    ASSERT_EQ(route('a', 'f'), 0);
    EXPECT_EQ(ctx_.runs, 1);
    const mdb_rte_res *r = ctx_.result;
    ASSERT_EQ(static_cast<void *>(const_cast<mdb_rte_res *>(r)), static_cast<void *>(area_.data()));
    EXPECT_EQ(ctx_.result_size, mdb_rte_res_size(r));
    EXPECT_EQ(r->trans_count, 0);
    EXPECT_EQ(r->trans, nullptr);
    ASSERT_GE(r->seg_count, 2u);
    ASSERT_EQ(reinterpret_cast<const std::uint8_t *>(r->segs),
              reinterpret_cast<const std::uint8_t *>(r) + ctx_.result_size -
                  r->seg_count * sizeof(mdb_rte_seg));
    // Two sides of the block: 16 columns and 3 rows of the drawing.
    const double cell_m = 16 * 256 * 40075016.7 / 4294967296.0;
    const double lat_m = 3 * cell_m, lon_m = 16 * cell_m * std::cos(47.0 * M_PI / 180.0);
    EXPECT_NEAR(r->dist, lat_m + lon_m, 0.02 * (lat_m + lon_m) + 2);
    std::uint32_t len = 0, time = 0;
    for (std::uint32_t i = 0; i < r->seg_count; ++i) {
        len += r->segs[i].length;
        time += r->segs[i].time;
    }
    EXPECT_EQ(len + r->first_dist, r->dist);
    EXPECT_LE(time + r->first_time, r->time);
    EXPECT_GE(time + r->first_time + 2 * r->seg_count, r->time);
    EXPECT_GE(r->cost, r->time); // fastest time: the time and the penalties
    // The first segment starts at a, the one with the turn at the corner lies on a corner node.
    const auto a = map_.node('a');
    EXPECT_NEAR(r->segs[0].lat, a.lat, 256);
    EXPECT_NEAR(r->segs[0].lon, a.lon, 256);
    bool turned = false;
    for (std::uint32_t i = 1; i < r->seg_count; ++i) {
        const std::uint8_t code = r->segs[i].man & 0x1F;
        if (code == MDB_MAN_LEFT || code == MDB_MAN_RIGHT) {
            turned = true;
            const auto c = map_.node('c'), d = map_.node('d');
            const bool at_c =
                std::abs(r->segs[i].lat - c.lat) < 256 && std::abs(r->segs[i].lon - c.lon) < 256;
            const bool at_d =
                std::abs(r->segs[i].lat - d.lat) < 256 && std::abs(r->segs[i].lon - d.lon) < 256;
            EXPECT_TRUE(at_c || at_d) << i;
        }
    }
    EXPECT_TRUE(turned);
}

// The caller's statistics hold the run's figures: its pools, tables, slots and meetings, and where
// the way ahead from a start heading east between a and b ended (at b, on towards c). The way
// ahead counts from the start, about 150 m before b: 100 m end before b. A start that may be left
// either way does not go on straight at all.
TEST_F(Driver, StatisticsOfTheRun) {
    const auto a = map_.node('a'), b = map_.node('b'), d = map_.node('d');
    const std::uint32_t mask = (1u << prm_.node_bits) - 1;
    struct Case {
        bool heading;
        std::uint32_t ahead;
        bool recorded;
    };
    for (const Case c : {Case{true, 200, true}, Case{true, 100, false}, Case{false, 200, false}}) {
        SCOPED_TRACE(::testing::Message() << c.heading << ' ' << c.ahead);
        fill();
        prm_.dist_ahead = c.ahead;
        ctx_.start_heading = 64;
        ctx_.start_heading_ok = c.heading;
        ctx_.start_pos = {a.lat / 2 + b.lat / 2, a.lon / 2 + b.lon / 2};
        ctx_.dest_pos = {d.lat, d.lon};
        ASSERT_EQ(mdb_rte_calc_drv(&ctx_), 0);
        const mdb_rte_stats &st = ctx_.stats;
        EXPECT_GT(st.open_peak, 0u);
        EXPECT_GT(st.open_low_free, 0u);
        EXPECT_EQ(st.open_bytes % (st.open_peak + st.open_low_free), 0u);
        EXPECT_EQ(st.open_peak_bytes,
                  st.open_peak * (st.open_bytes / (st.open_peak + st.open_low_free)));
        EXPECT_GT(st.label_used, 0u);
        EXPECT_GT(st.label_free, 0u);
        EXPECT_EQ(st.label_bytes % st.label_used, 0u);
        EXPECT_GT(st.carved, 0u);
        EXPECT_EQ(st.run_bytes, st.open_bytes + st.label_bytes + st.carved);
        EXPECT_EQ(st.slots, 1u);
        EXPECT_GT(st.meets, 0u);
        EXPECT_LT(st.meet_used, st.meets);
        if (c.recorded) {
            EXPECT_EQ(st.cont_node & mask, built_.nodes.at('b'));
            EXPECT_EQ(st.cont_next & mask, built_.nodes.at('c'));
            EXPECT_EQ(st.cont_metres, c.ahead);
            EXPECT_GT(st.cont_cost, 0u);
        } else {
            EXPECT_EQ(st.cont_metres, 0u);
            EXPECT_EQ(st.cont_node, 0u);
        }
    }
}

// The engine keeps what it decoded from one calculation to the next; a map unloaded and another
// loaded in its place (same name, same slot, same layout) is routed as the new map is. Main St
// ends at b in the second map: a route from a to c goes round by West Rd, South St and East Rd.
TEST_F(Driver, AnotherMapLoadedInTheSameSlotIsRoutedAsItIs) {
    ASSERT_EQ(route('a', 'c'), 0);
    EXPECT_FALSE(passes('d'));
    const std::uint32_t along_main = ctx_.result->dist;

    scene::AsciiMap cut = drawn();
    cut.roads[0].nodes = "ab";
    scene::SceneMap other = cut.build();
    other.listed.flags |= 1u << 14;
    scene::Loaded again;
    scene::load(device_, {}, {other}, &again);
    fill();
    ASSERT_EQ(route('a', 'c'), 0);
    EXPECT_TRUE(passes('d'));
    EXPECT_TRUE(passes('f'));
    EXPECT_GT(ctx_.result->dist, along_main);
}

// Faults of the context and sizes of the area, each with the status the caller gets.
TEST_F(Driver, ContextFaultsAndSmallAreas) {
    EXPECT_EQ(mdb_rte_calc_drv(nullptr), 1);
    struct Case {
        const char *what;
        void (*spoil)(mdb_rte_ctx *);
        std::int32_t status;
    };
    const Case cases[] = {
        {"radius 0", [](mdb_rte_ctx *c) { c->radius = 0; }, 1},
        {"no work area", [](mdb_rte_ctx *c) { c->area = nullptr; }, 1},
        {"no next-map callback", [](mdb_rte_ctx *c) { c->maps_next = nullptr; }, 1},
        {"no next-map argument", [](mdb_rte_ctx *c) { c->maps_next_arg = nullptr; }, 1},
        {"too small for the driver's blocks",
         [](mdb_rte_ctx *c) { c->area_size = kDriverBytes - 64; }, 2},
        // Tables larger than what is left behind the driver's blocks, in every run.
        {"the search runs out",
         [](mdb_rte_ctx *c) {
             c->area_size = kDriverBytes + 2000;
             c->prm->hash_bits = 8;
             c->prm->node_cache_count = c->prm->road_cache_count = c->prm->meet_count = 255;
         },
         7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        c.spoil(&ctx_);
        EXPECT_EQ(route('a', 'f'), c.status);
        EXPECT_EQ(ctx_.result, nullptr);
    }
}

// Ends beyond the radius of every road give 4 (start) or 5 (destination); ends that no road
// joins give 6 once every relaxation ran.
TEST_F(Driver, EndsOffTheRoadsAndUnconnected) {
    const auto a = map_.node('a');
    ctx_.start_pos = {a.lat + 0x100000, a.lon};
    ctx_.dest_pos = {a.lat, a.lon};
    EXPECT_EQ(mdb_rte_calc_drv(&ctx_), 4);
    EXPECT_EQ(ctx_.runs, 0);
    ctx_.start_pos = {a.lat, a.lon};
    ctx_.dest_pos = {a.lat + 0x100000, a.lon};
    EXPECT_EQ(mdb_rte_calc_drv(&ctx_), 5);

    mdb_rte_prm_dflt(&prm_);
    EXPECT_EQ(route('a', 'g'), 6);
    // The seasonal restriction, then restriction kinds 4 and 5 with U-turns, then once more
    // without stages.
    EXPECT_EQ(ctx_.runs, 4);
    EXPECT_EQ(prm_.max_stage, 0);
    EXPECT_EQ(prm_.pen_season, 600u);
    EXPECT_EQ(prm_.pen_kind45, 120u);
    EXPECT_EQ(prm_.uturns_ok, 1);
    EXPECT_EQ(ctx_.result, nullptr);
}

// The island road runs through an avoided area: forbidden first, then priced at 1800 s.
TEST_F(Driver, AvoidedAreaIsPricedAfterTheFirstRun) {
    const auto g = map_.node('g'), h = map_.node('h');
    const std::int32_t mid = g.lon / 2 + h.lon / 2;
    avoid({g.lat + 0x200, mid + 0x200, g.lat - 0x200, mid - 0x200});
    ASSERT_EQ(route('g', 'h'), 0);
    EXPECT_EQ(ctx_.runs, 2);
    EXPECT_EQ(prm_.avoid_area_pen, 1800u);
    EXPECT_GE(ctx_.result->cost, 1800u);
    // Away from the area nothing is relaxed.
    mdb_rte_prm_dflt(&prm_);
    prm_.avoid_areas = areas_;
    prm_.avoid_area_count = 1;
    ASSERT_EQ(route('a', 'c'), 0);
    EXPECT_EQ(ctx_.runs, 1);
    EXPECT_LT(ctx_.result->cost, 1800u);
}

// An avoided stretch on the way from a to f sends the route round the other side of the block;
// the same stretch named in a map that is not loaded, or a road off the way, changes nothing.
TEST_F(Driver, AvoidedRoadIsDrivenAround) {
    ASSERT_EQ(route('a', 'f'), 0);
    // Straight on through b or e merges into one segment: the corners show the side.
    const bool top = passes('c');
    ASSERT_NE(top, passes('d'));
    const std::uint32_t direct = ctx_.result->cost;
    // Main St from b to c, or South St from d to e.
    const std::size_t road = top ? 0 : 3;
    const char from = top ? 'b' : 'd', to = top ? 'c' : 'e';
    struct Case {
        const char *what;
        std::uint32_t key;
        bool around;
    };
    const Case cases[] = {{"this map", 0x00A5C100, true}, {"a map not loaded", 0x00123400, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        avoid_road(road, from, to, c.key);
        ASSERT_EQ(route('a', 'f'), 0);
        EXPECT_EQ(passes(top ? 'd' : 'c'), c.around);
        EXPECT_LT(ctx_.result->cost, 1800u);
        if (!c.around) {
            EXPECT_EQ(ctx_.result->cost, direct);
        }
        tsk_mem_free(&roads_);
    }
    fill();
    avoid_road(4, 'g', 'h');
    ASSERT_EQ(route('a', 'f'), 0);
    EXPECT_EQ(ctx_.result->cost, direct);
}

// The result's map callbacks over the program's map list: the drawn map is listed once, with
// its text and summary; at a point it gives one opened routing map entry unless known.
TEST_F(Driver, MapCallbacksOverTheMapList) {
    mdb_rte_map_cand c{};
    std::uint16_t cur = 0;
    ASSERT_EQ(mdb_rte_maps_next(1, &c, nullptr, nullptr, nullptr, &cur), 0);
    EXPECT_STREQ(c.text, "2:????????");
    EXPECT_EQ(c.base, 0);
    EXPECT_NE(c.info.flags & (1u << 14), 0u);
    EXPECT_EQ(mdb_rte_maps_next(0, &c, nullptr, nullptr, nullptr, &cur), 1);
    EXPECT_EQ(c.id, MDB_NO_MAP);

    const auto e = map_.node('e');
    const utl_pos_sc pt{e.lat, e.lon};
    mdb_rte_map_ent out[2]{};
    ASSERT_EQ(mdb_rte_maps_at_pt(&pt, nullptr, 0, out, 2, nullptr), 1);
    EXPECT_NE(out[0].nod.hdl, nullptr);
    EXPECT_EQ(out[0].flags & MDB_RTE_OWNS, MDB_RTE_OWNS);
    mdb_rte_map_ent *known[1] = {&out[0]};
    mdb_rte_map_ent more[1]{};
    EXPECT_EQ(mdb_rte_maps_at_pt(&pt, known, 1, more, 1, nullptr), 0);
    EXPECT_EQ(mdb_rte_nod_close(&out[0]), 0);
    const utl_pos_sc far{pt.lat + 0x1000000, pt.lon};
    EXPECT_EQ(mdb_rte_maps_at_pt(&far, nullptr, 0, out, 2, nullptr), 0);
}

} // namespace

namespace {

// Routes by the driver on the compiled maps (both base maps, Monaco's two tiles, Harrisburg)
// behind the program's map list: across the line between Monaco's tiles and back, and across
// Harrisburg, each way.
class CompiledDriver : public rte_test::CompiledMaps {};

// A position in degrees as semicircles.
utl_pos_sc sc(double lat, double lon) {
    return utl_pos_sc{static_cast<std::int32_t>(lat * 2147483648.0 / 180.0),
                      static_cast<std::int32_t>(lon * 2147483648.0 / 180.0)};
}

// Across the line between Monaco's tiles, and across Harrisburg.
struct Pair {
    const char *what;
    utl_pos_sc a, b;
};
const Pair pairs[] = {
    {"Monte Carlo to Fontvieille", sc(43.7396, 7.4278), sc(43.7283, 7.4150)},
    {"Harrisburg, north-west to south-east", sc(40.2900, -76.8000), sc(40.2300, -76.7600)},
};

// One route by the driver with the default parameters, its result at the start of `area`.
struct Drive {
    mdb_rte_prm prm;
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    std::int32_t run(const Pair &p, bool back, std::vector<std::uint64_t> &area) {
        mdb_rte_prm_dflt(&prm);
        cursor = 0;
        mdb_rte_ctx_fill(&ctx, back ? p.b : p.a, back ? p.a : p.b, area.data(),
                         static_cast<std::uint32_t>(area.size() * 8), &prm, &cursor);
        return mdb_rte_calc_drv(&ctx);
    }
};

TEST_F(CompiledDriver, RoutesOnTheCompiledMaps) {
    std::vector<std::uint64_t> area(0x4d800 / 8);
    for (const Pair &p : pairs)
        for (const bool back : {false, true}) {
            SCOPED_TRACE(::testing::Message() << p.what << (back ? ", back" : ""));
            Drive d;
            ASSERT_EQ(d.run(p, back, area), 0);
            const mdb_rte_res *r = d.ctx.result;
            ASSERT_EQ(static_cast<const void *>(r), static_cast<const void *>(area.data()));
            ASSERT_GE(r->seg_count, 2u);
            // Longer than the straight line, and not absurdly so.
            const double k = 40075016.7 / 4294967296.0;
            const double north = (static_cast<double>(p.b.lat) - p.a.lat) * k;
            const double east = (static_cast<double>(p.b.lon) - p.a.lon) * k *
                                std::cos((p.a.lat / 2 + p.b.lat / 2) * M_PI / 2147483648.0);
            const double line = std::hypot(north, east);
            EXPECT_GT(r->dist, line * 0.95);
            EXPECT_LT(r->dist, line * 3);
            std::uint64_t len = r->first_dist;
            for (std::uint32_t i = 0; i < r->seg_count; ++i) {
                len += r->segs[i].length;
                // Every node lies between the two ends, give or take the roads' detours.
                EXPECT_LT(std::abs(r->segs[i].lat - (p.a.lat / 2 + p.b.lat / 2)), 0x100000);
            }
            EXPECT_EQ(len, r->dist);
        }
}

// The driver carves its map contexts from the caller's work area without clearing all of them:
// a route is the same whatever the area held before, zeros, a pattern of bytes, or another
// route's search (the pattern reaching every part of a context that is not cleared on opening).
TEST_F(CompiledDriver, RouteDoesNotDependOnWhatTheWorkAreaHeld) {
    std::vector<std::uint64_t> area(0x4d800 / 8);
    const auto route = [&](const Pair &p, bool back) {
        Drive d;
        EXPECT_EQ(d.run(p, back, area), 0);
        std::vector<mdb_rte_seg> segs;
        std::uint32_t head[3] = {};
        if (const mdb_rte_res *r = d.ctx.result) {
            segs.assign(r->segs, r->segs + r->seg_count);
            head[0] = r->cost, head[1] = r->dist, head[2] = r->time;
        }
        return std::make_pair(std::vector<std::uint32_t>(head, head + 3), segs);
    };
    const auto same = [](const std::vector<mdb_rte_seg> &x, const std::vector<mdb_rte_seg> &y) {
        return x.size() == y.size() &&
               std::memcmp(x.data(), y.data(), x.size() * sizeof(mdb_rte_seg)) == 0;
    };
    for (const Pair &p : pairs)
        for (const bool back : {false, true}) {
            SCOPED_TRACE(::testing::Message() << p.what << (back ? ", back" : ""));
            std::fill(area.begin(), area.end(), 0);
            const auto want = route(p, back);
            ASSERT_FALSE(want.second.empty());
            for (const std::uint64_t fill : {0xA5A5A5A5A5A5A5A5ull, 0xFFFFFFFFFFFFFFFFull}) {
                std::fill(area.begin(), area.end(), fill);
                const auto got = route(p, back);
                EXPECT_EQ(got.first, want.first) << std::hex << fill;
                EXPECT_TRUE(same(got.second, want.second)) << std::hex << fill;
            }
            // Behind the route the other way across the other map.
            route(pairs[&p == &pairs[0] ? 1 : 0], !back);
            const auto again = route(p, back);
            EXPECT_EQ(again.first, want.first);
            EXPECT_TRUE(same(again.second, want.second));
        }
}

} // namespace

namespace {

// A search across Harrisburg reaches boundary nodes at the extract's edge, whose neighbours are
// not among its maps: it asks the maps-at-point callback there. Without one the context is refused
// with 1; with it the route is found.
TEST_F(CompiledDriver, AMissingMapsAtPointCallbackIsRefusedWhereTheSearchNeedsIt) {
    std::vector<std::uint64_t> area(0x4d800 / 8);
    for (const bool with : {false, true}) {
        SCOPED_TRACE(with ? "with the callback" : "without");
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, sc(40.2900, -76.8000), sc(40.2300, -76.7600), area.data(), 0x4d800,
                         &prm, &cursor);
        if (!with)
            ctx.maps_at = nullptr;
        EXPECT_EQ(mdb_rte_calc_drv(&ctx), with ? 0 : 1);
        EXPECT_EQ(ctx.result != nullptr, with);
    }
}

} // namespace

namespace {

// What the driver's parameters were at each run: the open-list share, the profile and the highest
// stage, taken at the run's first report of progress.
struct RunLog {
    const mdb_rte_ctx *ctx;
    std::vector<std::array<int, 3>> runs;
};
bool log_run(std::uint8_t, const mdb_rte_node_ref *, const mdb_rte_node_ref *, std::uint8_t,
             void *arg) {
    auto *log = static_cast<RunLog *>(arg);
    if (log->runs.size() < static_cast<std::size_t>(log->ctx->runs))
        log->runs.push_back(
            {log->ctx->prm->open_pool_pct, log->ctx->prm->profile, log->ctx->prm->max_stage});
    return true;
}

// A short route across Harrisburg in a work area whose label pool holds the search but not the
// annotation after the fronts have met: each run runs out after a meeting, so the open-list
// share grows (12, 17, 22, 27) before the profile is lowered; every run then runs out (7).
TEST_F(CompiledDriver, OutOfRoomAfterAMeetingGrowsTheOpenListShareFirst) {
    const std::uint32_t size = 50000;
    std::vector<std::uint64_t> area(size / 8);
    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    mdb_rte_ctx_fill(&ctx, sc(40.2600, -76.7800), sc(40.2630, -76.7760), area.data(), size, &prm,
                     &cursor);
    RunLog log{&ctx, {}};
    ctx.progress = log_run;
    ctx.progress_arg = &log;
    EXPECT_EQ(mdb_rte_calc_drv(&ctx), 7);
    const std::vector<std::array<int, 3>> want = {{12, 2, 4}, {17, 2, 4}, {22, 2, 4}, {27, 2, 4},
                                                  {27, 1, 4}, {27, 0, 4}, {27, 0, 4}};
    EXPECT_EQ(ctx.runs, 7);
    EXPECT_EQ(log.runs, want);
    // In the navigation's work area the same route is found at once.
    std::vector<std::uint64_t> big(0x4d800 / 8);
    mdb_rte_prm_dflt(&prm);
    mdb_rte_ctx_fill(&ctx, sc(40.2600, -76.7800), sc(40.2630, -76.7760), big.data(), 0x4d800, &prm,
                     &cursor);
    EXPECT_EQ(mdb_rte_calc_drv(&ctx), 0);
    EXPECT_EQ(ctx.runs, 1);
}

} // namespace

namespace {

// A stretch of a compiled road that a route across Harrisburg takes, avoided: the route then
// goes round it, on another way dearer than the first but cheaper than the stretch's price of
// 1800 s.
TEST_F(CompiledDriver, AnAvoidedStretchOfACompiledRoadIsDrivenAround) {
    const utl_pos_sc from = sc(40.2900, -76.8000), to = sc(40.2300, -76.7600);
    std::vector<std::uint64_t> area(0x4d800 / 8);
    const auto calc = [&](tsk_mhndl roads, std::vector<mdb_rte_seg> *segs) {
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        if (roads != 0) {
            prm.avoid_roads = roads;
            prm.avoid_road_count = 1;
        }
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, from, to, area.data(), 0x4d800, &prm, &cursor);
        EXPECT_EQ(mdb_rte_calc_drv(&ctx), 0);
        if (ctx.result == nullptr)
            return 0u;
        segs->assign(ctx.result->segs, ctx.result->segs + ctx.result->seg_count);
        return ctx.result->cost;
    };
    std::vector<mdb_rte_seg> first;
    const std::uint32_t cost = calc(0, &first);
    ASSERT_GE(first.size(), 6u);
    // A stretch in the middle of the route: from a segment's node along its road to the next
    // segment's node in the same map.
    std::size_t k = first.size() / 2;
    while (k + 1 < first.size() &&
           (mdb_rte_seg_road(&first[k]) == MDB_RTE_NONE24 || first[k].key != first[k + 1].key ||
            mdb_rte_seg_node(&first[k]) == MDB_RTE_NONE24 ||
            mdb_rte_seg_node(&first[k + 1]) == MDB_RTE_NONE24))
        ++k;
    ASSERT_LT(k + 1, first.size());
    const avoid_road_item item{first[k].key,
                               mdb_rte_seg_road(&first[k]),
                               mdb_rte_seg_node(&first[k]),
                               mdb_rte_seg_node(&first[k + 1]),
                               1800,
                               0,
                               {0, 0}};
    tsk_mhndl roads = 0;
    tsk_mem_alloc(sizeof item, TSK_MEM_UNOWNED, &roads);
    ASSERT_NE(roads, 0u);
    std::memcpy(tsk_mem_lock(roads), &item, sizeof item);
    std::vector<mdb_rte_seg> second;
    const std::uint32_t avoided = calc(roads, &second);
    EXPECT_NE(second.size(), 0u);
    tsk_mem_free(&roads);
    // Dearer than the first route, and not by the stretch's price: another way round it.
    EXPECT_GT(avoided, cost);
    EXPECT_LT(avoided, cost + 1800);
}

} // namespace
