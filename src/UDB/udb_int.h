// Shared inside the user data: the active routes' use of user waypoints and a snapshot of the
// user waypoints for the nearest search.
#pragma once

#include "UDB/udb.h"

#include <bitset>
#include <cstdint>
#include <vector>

// The user waypoint slots that an active-route slot (50, 51 or 52) holds as vias, read from
// copies of the routes so that no route lock is held while the waypoint store is locked.
using udb_used_set = std::bitset<UDB_WPT_MAX>;
udb_used_set udb_arte_used_wpts();

// A held user waypoint in name order.
struct udb_wpt_place {
    std::uint16_t slot;
    std::uint16_t symbol;
    utl_pos_sc pos;
};
// Every held waypoint in name order, read under one hold of the store's lock.
void udb_wpt_snapshot(std::vector<udb_wpt_place> *out);

// The stand-in set with udb_data_set, or null.
const udb_data_hooks *udb_data_get();
