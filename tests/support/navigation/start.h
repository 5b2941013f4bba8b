// The modules a road route's calculation and following need, started in the program's order:
// texts, the user settings, the route glue's lists, the waypoints, the route store and the
// navigation's state with its road-class speeds.
#pragma once

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "NAV/nav_int.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

namespace tessel::test {

inline void start_route_modules() {
    txt_init();
    cdp_settings_mutex_create();
    cdp_user_settings_load();
    cdp_arte_init_lists();
    dbm_init();
    udb_rte_start();
    nav_state_init();
    nav_road_speeds_load();
}

} // namespace tessel::test
