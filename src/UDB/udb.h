// User data: user waypoints, saved and active routes, saved tracks and the active track log.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

inline constexpr std::uint8_t UDB_OK = 11;         // delivered
inline constexpr std::uint8_t UDB_NO_WPT = 22;     // no such user waypoint
inline constexpr std::uint8_t UDB_NOT_FOUND = 23;  // no such name
inline constexpr std::uint8_t UDB_ACTIVE_TRK = 25; // the active track log's track index

inline constexpr std::uint8_t UDB_NAME_FIND = 14; // udb_wpt_next_name: look a name up
inline constexpr std::uint8_t UDB_WPT_MOVE = 5;   // udb_wpt_update: set the position

// A header item of a track (47 point count, 50 flags byte, 51 colour, 52 bounds): UDB_OK when
// delivered.
std::uint8_t udb_trk_get_hdr(std::uint8_t item, std::uint8_t track, void *out);
// A request 17 to 27 about a user waypoint by its number: UDB_OK when delivered.
std::uint8_t udb_wpt_get(std::uint8_t request, std::uint16_t number, void *out);
// The waypoint's place in the via list of an active route; 1501 when it is none of its vias.
std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route);

// A name in the sorted name index of the user waypoints: UDB_OK and its order number, or
// UDB_NOT_FOUND.
std::uint8_t udb_wpt_next_name(std::uint8_t op, const char *name, std::uint16_t *order);
// The user waypoint of the n-th name in name order.
std::uint16_t udb_wpt_by_order(std::uint16_t order);
// Moves a user waypoint (op UDB_WPT_MOVE): UDB_OK when done.
std::uint8_t udb_wpt_update(std::uint8_t op, std::uint16_t index, const utl_pos_sc *pos);

// A new user waypoint.
struct udb_wpt_new {
    std::uint16_t symbol;
    float altitude; // 1e25 none
    utl_pos_sc pos;
    char name[25];    // up to 24 characters
    char comment[51]; // up to 50 characters
};
// Adds it: UDB_OK and its index when done (anything else: the store refused, e.g. it is full).
std::uint8_t udb_wpt_add(std::uint8_t op, const udb_wpt_new *wpt, std::uint16_t *index);

// Until the waypoint store is loaded, the user data answers "nothing there" and refuses to add;
// a stand-in (the tests') may answer instead. Any entry may be null.
struct udb_stub_hooks {
    std::uint8_t (*next_name)(const char *name, std::uint16_t *order);
    std::uint16_t (*by_order)(std::uint16_t order);
    std::uint8_t (*update)(std::uint16_t index, const utl_pos_sc *pos);
    std::uint8_t (*add)(const udb_wpt_new *wpt, std::uint16_t *index);
};
void udb_stub_set(const udb_stub_hooks *hooks);
