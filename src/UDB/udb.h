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

// The user waypoints: how many, and the waypoint index of the n-th in name order.
std::uint16_t udb_wpt_count();

// Route requests: 84 gives a memory handle (owned by the caller, which frees it) of the route
// header {u16 via count, u16 via waypoint indexes}; 97 a u8 flag that draws the route below the
// roads and keeps line labels off in a waypoint view. UDB_OK when delivered.
inline constexpr std::uint8_t UDB_RTE_HDR = 84;
inline constexpr std::uint8_t UDB_RTE_FLAG97 = 97;
std::uint8_t udb_rte_get(std::uint8_t request, std::uint8_t route, void *out);

// Saved tracks: how many, and the track index of the n-th in name order (0xFF none).
std::uint8_t udb_strk_count();
std::uint8_t udb_strk_by_order(std::uint8_t n);

// Header items of udb_trk_get_hdr.
inline constexpr std::uint8_t UDB_TRK_COUNT = 47;  // u16 points (the active log)
inline constexpr std::uint8_t UDB_TRK_FLAGS = 50;  // u8; 0x10 shown on the map
inline constexpr std::uint8_t UDB_TRK_COLOR = 51;  // u8 colour number 0..16
inline constexpr std::uint8_t UDB_TRK_BOUNDS = 52; // mdb-style rectangle {north, east, south, west}

// A point of a track as the map reads it.
struct udb_trk_pnt {
    std::uint8_t new_seg; // the point starts a new segment
    utl_pos_sc pos;
    utl_time time;
    float altitude; // 1e25 none
};
// Reads up to `max` points from the cursor on (the active log, 25, wraps from 9999 to 0); the
// cursor moves past them. UDB_OK with at least one point.
std::uint8_t udb_trk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                               udb_trk_pnt *out, std::uint16_t *count);

// Until the route and track stores are loaded there are none; a stand-in (the tests') may answer.
struct udb_data_hooks {
    std::uint16_t (*wpt_count)();
    std::uint8_t (*wpt_get)(std::uint8_t request, std::uint16_t number, void *out);
    std::uint8_t (*rte_get)(std::uint8_t request, std::uint8_t route, void *out);
    std::uint16_t (*rte_find_via)(std::uint16_t wpt, std::uint8_t route);
    std::uint8_t (*strk_count)();
    std::uint8_t (*strk_by_order)(std::uint8_t n);
    std::uint8_t (*trk_get_hdr)(std::uint8_t item, std::uint8_t track, void *out);
    std::uint8_t (*trk_read_pnts)(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                                  udb_trk_pnt *out, std::uint16_t *count);
};
void udb_data_set(const udb_data_hooks *hooks);

// Until the waypoint store is loaded, the user data answers "nothing there" and refuses to add;
// a stand-in (the tests') may answer instead. Any entry may be null.
struct udb_stub_hooks {
    std::uint8_t (*next_name)(const char *name, std::uint16_t *order);
    std::uint16_t (*by_order)(std::uint16_t order);
    std::uint8_t (*update)(std::uint16_t index, const utl_pos_sc *pos);
    std::uint8_t (*add)(const udb_wpt_new *wpt, std::uint16_t *index);
};
void udb_stub_set(const udb_stub_hooks *hooks);
