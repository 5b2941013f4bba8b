// Fuzz target: a route record made of the input is stored and loaded as the followed route: its
// vias are road points of a calculated route, user waypoints, numbers of no waypoint or the empty
// via, in any order and count (also more than a route holds), as the active route or a saved one,
// and with the map now and then unloaded so that the road points' map is missing. Loading, the
// turn data of the first and last entries, the leg vias and a fix on the loaded list must never
// crash and keep the current entry inside the list.
//
// Input: byte 0 flags (bit 0: a saved route, bit 1: the map unloaded while loading), then two
// bytes a via: the low two bits of the first say where it comes from (0 the calculated route's
// road points, 1 the user waypoints, 2 any number, 3 the empty via), the rest pick which.

#include "fuzz/nav_block_route.h"

#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"
#include "fuzz/beep_recorder.h"
#include "support/receiver/fix_standin.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace tessel::test;

constexpr std::uint8_t kSaved = 3;
constexpr std::size_t kMostVias = 1600;

struct World : navfuzz::BlockRoute {
    std::vector<std::uint16_t> road_points;
    std::vector<bool> first_points = std::vector<bool>(MDB_WPT_SLOTS); // map points at the start
    FixStandin *rx = nullptr;

    World() {
        tsk_mhndl r = 0;
        if (udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &r) != UDB_OK || r == 0)
            std::abort();
        const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(r));
        const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(r));
        for (std::uint16_t i = 0; i < n; ++i)
            if (dbm_wpt_get_kind(rec->vias[i]) == 10)
                road_points.push_back(rec->vias[i]);
        tsk_mem_free(&r);
        if (road_points.empty())
            std::abort();
        for (std::uint16_t s = MDB_WPT_NONE; mdb_wpt_next(&s);)
            first_points[s] = true;
        // The vehicle stands at a, moving.
        rx = new FixStandin;
        const auto a = drawn.node('a');
        ReceiverFix f;
        f.fix_type = 3;
        f.pos_valid = f.speed_valid = f.track_valid = true;
        f.speed = 8.0f;
        f.epe = 5.0f;
        const utl_pos_sc pos{a.lat, a.lon};
        utl_cnvt_run(UTL_CNVT_POS, &f.pos, &pos, UTL_TO_DISPLAY);
        rx->set(f);
    }

    // The map points an input's route made go with it: they would pile up from input to input,
    // and each via's look-up walks them all.
    void drop_new_points() const {
        for (std::uint16_t s = MDB_WPT_NONE; mdb_wpt_next(&s);)
            if (!first_points[s])
                mdb_wpt_del(s);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static host::RecordAudio &beeps = fuzzbeep::beeps(); // a refused route warns with a beep
    if (size < 1)
        return 0;
    const bool saved = (data[0] & 1) != 0;
    const bool unload = (data[0] & 2) != 0;
    auto rec = std::make_unique<udb_rte_rec>();
    std::snprintf(rec->name, sizeof rec->name, "F");
    rec->track = 255;
    std::vector<std::uint16_t> vias;
    for (std::size_t at = 1; at + 2 <= size && vias.size() < kMostVias; at += 2) {
        const unsigned pick = static_cast<unsigned>(data[at] >> 2) << 8 | data[at + 1];
        switch (data[at] & 3) {
        case 0:
            vias.push_back(world->road_points[pick % world->road_points.size()]);
            break;
        case 1:
            vias.push_back(world->corners[pick % world->corners.size()]);
            break;
        case 2:
            vias.push_back(static_cast<std::uint16_t>(pick));
            break;
        default:
            vias.push_back(0xFFFF);
            break;
        }
    }
    rec->count = static_cast<std::uint16_t>(vias.size());
    std::copy_n(vias.begin(), std::min<std::size_t>(vias.size(), UDB_RTE_VIAS), rec->vias);
    const std::uint8_t route = saved ? kSaved : UDB_RTE_ACTIVE;
    udb_rte_put(64, route, rec.get());
    if (unload)
        mdb_lst_clear();
    nav_road_load(route);
    nav_apply_request();
    nav_block &g = nav_g();
    if (g.road.count != NAV_NONE && g.road.cur != NAV_NONE && g.road.cur >= g.road.count)
        __builtin_trap();
    // The turn data of the first entries and of the last two (each walks the map).
    if (g.road.count != NAV_NONE)
        for (std::uint16_t m = 0; m < g.road.count; ++m)
            if (m < 8 || m + 2 >= g.road.count)
                nav_road_turn_data_live(m);
    tsk_mhndl legs = nav_road_get_leg_vias();
    tsk_mem_free(&legs);
    nav_take_fix();
    nav_fix_work();
    if (g.road.count != NAV_NONE && g.road.cur != NAV_NONE && g.road.cur >= g.road.count)
        __builtin_trap();
    if (unload)
        world->link();
    world->drop_new_points();
    beeps.clear();
    return 0;
}
