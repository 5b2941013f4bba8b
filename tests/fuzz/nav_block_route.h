// What the navigation's road-route fuzz targets share: the drawn block of streets compiled as a
// routable map and loaded, user waypoints at its corners a, c, f and d, and the road route
// through them calculated into the active route.
#pragma once

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "NAV/nav_int.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/navigation/start.h"
#include "support/scene/scene.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace navfuzz {

struct BlockRoute {
    tessel::test::Device device;
    tessel::scene::AsciiMap drawn = tessel::scene::block_and_island();
    tessel::scene::Loaded loaded;
    std::vector<std::uint16_t> corners; // user waypoints A, C, F, D

    BlockRoute() {
        tessel::test::start_map_engine();
        drawn.cell = 64;
        tessel::scene::SceneMap built = drawn.build();
        built.listed.flags |= 1u << 14; // routable
        built.listed.prod_kind = 0x11;
        tessel::test::start_route_modules();
        tessel::scene::load(device, {}, {built}, &loaded);
        for (const char c : {'a', 'c', 'f', 'd'}) {
            const auto p = drawn.node(c);
            udb_wpt_rec w{};
            w.symbol = 18;
            w.altitude = 1e25f;
            w.pos = utl_pos_sc{p.lat, p.lon};
            std::snprintf(w.name, sizeof w.name, "%c", c - 32);
            std::uint16_t slot = 0xFFFF;
            if (udb_wpt_add(0, &w, &slot) != UDB_OK)
                std::abort();
            corners.push_back(slot);
        }
        tsk_mhndl h = nav_make_list(0, UDB_RTE_ACTIVE, 0, corners.data(),
                                    static_cast<std::uint16_t>(corners.size()));
        if (nav_calc_arte(&h, UDB_RTE_ACTIVE, 1) != 0)
            std::abort();
    }

    // The map lists linked again after a test unloaded them.
    void link() const {
        mdb_lst_link(2, loaded.supp_list.data(), loaded.supp_list.size(), loaded.supp_set.data(),
                     loaded.supp_set.size());
    }
};

} // namespace navfuzz
