// Fuzz target: a road route calculated once around a drawn block of streets is loaded as the
// followed route and driven by a stream of fixes made of the input: each fix a match status, a
// position near one of the route's points or anywhere, a heading, a speed (any 32 bits, so also
// infinite or not a number), a matched road that may be none of the map's, and now and then the
// map unloaded under the route. Road following and its guidance checks must never crash, keep
// the current entry inside the list and the match state in range.
//
// Each fix takes 12 bytes: status, point index, east and north offsets (i8, metres x 4), heading
// (u16), speed bits (u32), road index (u8), flags (bit 0: matching on, bit 1: map unloaded).

#include "fuzz/nav_block_route.h"

#include "FIL/fil.h"
#include "NAV/nav_stub.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "fuzz/beep_recorder.h"
#include "gwe/window.h"
#include "support/receiver/fix_standin.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using namespace tessel::test;

struct Fix {
    std::uint8_t status = 1;
    utl_pos_sc pos{};
    std::int32_t heading = 0;
    float speed = 0.0f;
    std::uint32_t map = 0, road = 0xFFFFFFFF;
    bool matching = false;
};
Fix g_fix;

// The receiver's answers for the fix.
void set_receiver(FixStandin *rx) {
    ReceiverFix r;
    r.fix_type = g_fix.status == 0 ? 1 : 3;
    r.speed_valid = r.track_valid = true;
    r.speed = g_fix.speed;
    r.track = static_cast<float>(g_fix.heading * 3.14159265358979 / 2147483648.0);
    r.epe = 5.0f;
    r.pos_valid = g_fix.status != 0;
    utl_cnvt_run(UTL_CNVT_POS, &r.pos, &g_fix.pos, UTL_TO_DISPLAY);
    rx->set(r);
}

const nav_stub_hooks kMatcher = {
    [](mmp_pos_rec *out, bool) -> std::uint8_t {
        *out = mmp_pos_rec{};
        out->fix_valid = g_fix.status != 0;
        out->fix = out->display = out->road = g_fix.pos;
        out->fix_heading = out->road_heading = g_fix.heading;
        out->on_road = g_fix.status >= 2;
        return g_fix.status;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](std::uint32_t *map, std::uint32_t *road) -> std::uint8_t {
        *map = g_fix.map;
        *road = g_fix.road;
        return g_fix.status;
    },
    [] { return g_fix.matching; },
    nullptr,
};

struct World : navfuzz::BlockRoute {
    std::vector<std::uint32_t> roads;
    std::vector<utl_pos_sc> points;
    std::uint32_t map_key = 0;
    FixStandin *rx = nullptr;

    World() {
        rx = new FixStandin;
        nav_stub_set(&kMatcher);
        start();
        if (nav_g().road.mode != 4)
            std::abort();
        for (std::uint16_t i = 0; i < nav_g().road.count; ++i) {
            const nav_mnvr_type &e = nav_g().ctx.list[i];
            const utl_pos_radf r{e.lat, e.lon};
            utl_pos_sc s{};
            utl_cnvt_run(UTL_CNVT_POS_F, &s, &r, UTL_TO_INTERNAL);
            points.push_back(s);
            if (e.map_key != 0) {
                map_key = e.map_key;
                roads.push_back(e.road);
            }
        }
        roads.push_back(0x3FFFFF); // a road of no leg
    }

    // The route followed from its first point.
    void start() {
        const auto a = drawn.node('a');
        g_fix = Fix{};
        g_fix.pos = utl_pos_sc{a.lat, a.lon};
        set_receiver(rx);
        nav_road_load(UDB_RTE_ACTIVE);
        nav_apply_request();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static host::RecordAudio &beeps = fuzzbeep::beeps(); // a turn the map cannot give warns
    bool unloaded = false;
    for (std::size_t at = 0; at + 12 <= size; at += 12) {
        const std::uint8_t *b = data + at;
        const utl_pos_sc &base = world->points[b[1] % world->points.size()];
        g_fix.status = b[0] & 3;
        g_fix.pos = utl_pos_sc{base.lat + static_cast<std::int8_t>(b[3]) * 429,
                               base.lon + static_cast<std::int8_t>(b[2]) * 600};
        g_fix.heading = static_cast<std::int32_t>(std::uint32_t{utl_le_u16(b + 4)} << 16);
        std::uint32_t bits = utl_le_u32(b + 6);
        std::memcpy(&g_fix.speed, &bits, sizeof bits);
        g_fix.map = b[10] == 255 ? 0x77777777 : world->map_key;
        g_fix.road = b[10] == 254 ? 0xFFFFFFFF : world->roads[b[10] % world->roads.size()];
        g_fix.matching = b[11] & 1;
        const bool unload = (b[11] & 2) != 0;
        if (unload != unloaded) {
            mdb_lst_clear();
            if (!unload)
                world->link();
            unloaded = unload;
        }
        set_receiver(world->rx);
        nav_take_fix();
        if (nav_g().follow.pending)
            nav_apply_request();
        nav_fix_work();
        const nav_block &g = nav_g();
        if (g.road.mode == 4 && g.road.cur >= g.road.count)
            __builtin_trap();
        if (g.fol.match > 3)
            __builtin_trap();
    }
    if (unloaded)
        world->link();
    // The next input follows the route from its first point (the world's start for the first
    // input). It is loaded again here, at the end of this run, and not at the start of the next,
    // with this run's warnings let go: the list loaded replaces the one this run followed, so
    // that the run ends holding as many blocks as it began with and libFuzzer skips its scan of
    // the whole heap for leaks.
    nav_g().fol = nav_road_follow{};
    world->start();
    gwe::clear_message_boxes();
    beeps.clear();
    return 0;
}
