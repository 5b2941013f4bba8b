// The navigation benchmarks' world: the program's map list over the compiled containers (with
// their road references), the engine started as the program starts it, and two waypoints across
// Harrisburg with the request for a route between them.
#pragma once

#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NAV/nav_int.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/mapimg/place.h"
#include "support/receiver/fix_standin.h"
#include "support/settings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace tessel::test;
using tessel::mapimg::Bytes;

Bytes read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The program's map list over the compiled containers, and two waypoints across Harrisburg.
struct World {
    Device device;
    EngineStart engine;
    std::unique_ptr<Settings> settings;
    std::uint16_t from = 0xFFFF, to = 0xFFFF;

    World() {
        const auto dir = std::filesystem::path(TESSEL_MAPS_DIR) / "roadrefs";
        tessel::mapimg::put_in_store(device, tessel::mapimg::Kind::Base,
                                     read_file(dir / "ZORMBMAP.IMG"));
        tessel::mapimg::put_in_store(device, tessel::mapimg::Kind::Supplementary,
                                     read_file(dir / "ZORMSUPP.IMG"));
        txt_init();
        wce_init();
        fil_init();
        fil_open_image(1, true);
        fil_open_image(2, true);
        // The settings come before the maps: the find tables read them as the maps load.
        settings = std::make_unique<Settings>();
        dbm_init();
        dbm_start();
        udb_rte_start();
        nav_state_init();
        nav_road_speeds_load();
        // Harrisburg's detailed map: from a quarter of its box to three quarters.
        mdb_rect box{};
        for (mdb_map_id id = mdb_map_next(0xFFFF, 3); id != 0xFFFF; id = mdb_map_next(id, 3))
            if (const mdb_map_rec *r = mdb_map_get(id); r != nullptr && mdb_rec_key(r) == 11000003)
                box = mdb_rec_bounds(r);
        if (box.north == box.south) {
            std::fprintf(stderr, "Harrisburg's map is not listed (%u maps)\n", mdb_map_total());
            std::abort();
        }
        const auto at = [&](double f) {
            return utl_pos_sc{static_cast<std::int32_t>(box.south + (box.north - box.south) * f),
                              static_cast<std::int32_t>(box.west + (box.east - box.west) * f)};
        };
        from = add("FROM", at(0.3));
        to = add("TO", at(0.7));
    }
    static std::uint16_t add(const char *name, utl_pos_sc pos) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = 1e25f;
        w.pos = pos;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        if (udb_wpt_add(0, &w, &slot) != UDB_OK) {
            std::fprintf(stderr, "waypoint %s refused\n", name);
            std::abort();
        }
        return slot;
    }
    tsk_mhndl request() const {
        tsk_mhndl h = 0;
        tsk_mem_alloc(10, TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        b[0] = 0;
        b[1] = UDB_RTE_ACTIVE;
        utl_le_put16(b + 2, 0);
        utl_le_put16(b + 4, 2);
        utl_le_put16(b + 6, from);
        utl_le_put16(b + 8, to);
        return h;
    }
};

// Calls each(start, end, heading, entry) for every leg of the followed road route that runs along
// a road: its ends (semicircles), its course (binary angle) and the entry that ends it.
template <typename F> void for_each_road_leg(F each) {
    const nav_block &g = nav_g();
    for (std::uint16_t i = 1; i < g.road.count; ++i) {
        const nav_mnvr_type &a = g.ctx.list[i - 1], &b = g.ctx.list[i];
        if (b.map_key == 0 || b.leg_len < 1.0f)
            continue;
        const utl_pos_radf ra{a.lat, a.lon}, rb{b.lat, b.lon};
        utl_pos_sc sa{}, sb{};
        utl_cnvt_run(UTL_CNVT_POS_F, &sa, &ra, UTL_TO_INTERNAL);
        utl_cnvt_run(UTL_CNVT_POS_F, &sb, &rb, UTL_TO_INTERNAL);
        each(sa, sb, static_cast<std::int32_t>(utl_sc_course(&sa, &sb)), b);
    }
}

// A 3-D fix at a position, moving along a heading (binary angle) at a speed, with an error
// estimate.
[[maybe_unused]] tessel::test::ReceiverFix moving_fix(const utl_pos_sc &pos, std::int32_t heading,
                                                      float speed, float epe) {
    tessel::test::ReceiverFix f;
    f.fix_type = 3;
    f.speed_valid = f.track_valid = f.pos_valid = true;
    f.speed = speed;
    f.epe = epe;
    f.track = static_cast<float>(heading * 3.14159265358979 / 2147483648.0);
    utl_cnvt_run(UTL_CNVT_POS, &f.pos, &pos, UTL_TO_DISPLAY);
    return f;
}

} // namespace
