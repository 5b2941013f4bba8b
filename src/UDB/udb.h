// User data: user waypoints, saved and active routes, saved tracks and the active track log.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

inline constexpr std::uint8_t UDB_OK = 11;         // delivered
inline constexpr std::uint8_t UDB_FULL = 20;       // no free waypoint slot
inline constexpr std::uint8_t UDB_NAME_HELD = 21;  // the name is another waypoint's
inline constexpr std::uint8_t UDB_NO_WPT = 22;     // no such user waypoint
inline constexpr std::uint8_t UDB_NOT_FOUND = 23;  // no such name
inline constexpr std::uint8_t UDB_ACTIVE_TRK = 25; // the active track log's track index

inline constexpr std::uint8_t UDB_NAME_FIND = 14;   // udb_wpt_next_name: look a name up
inline constexpr std::uint8_t UDB_NAME_PREFIX = 15; // udb_wpt_next_name: step through a prefix
inline constexpr std::uint8_t UDB_WPT_MOVE = 5;     // udb_wpt_update: set the position

inline constexpr std::uint16_t UDB_WPT_MAX = 1000;   // user waypoint slots 0-999
inline constexpr std::uint16_t UDB_WPT_TAG = 0x1042; // one 87-byte record per waypoint
inline constexpr std::uint16_t UDB_ANY_SYMBOL = 237; // udb_nrst_wpts_smbl: every symbol

// A header item of a track (47 point count, 50 flags byte, 51 colour, 52 bounds): UDB_OK when
// delivered.
std::uint8_t udb_trk_get_hdr(std::uint8_t item, std::uint8_t track, void *out);
// The waypoint's place in the via list of an active route; 1501 when it is none of its vias.
std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route);
// The active-route slot (50, 51 or 52) that holds the waypoint as a via; 255 when none does.
std::uint8_t udb_rte_find_wpt(std::uint16_t wpt);
// The active route drops the waypoint from its vias; or every user waypoint of a symbol (0xFFFF:
// all of them).
void udb_arte_drop_wpt(std::uint16_t wpt);
void udb_arte_drop_user_wpts(std::uint16_t symbol);

// ---------------------------------------------------------------------------------------------
// User waypoints: up to 1000, by slot (the slot is the waypoint index), with names unique in the
// store regardless of case and kept in name order. "MAP" and "MOB" always have room.

// A user waypoint as callers pass it in and get it back.
struct udb_wpt_rec {
    std::uint16_t symbol; // bitmap id 0-87 (85 "Waypoint")
    float altitude;       // metres; 1e25 none, 9.9e24 a second marker kept apart from it
    utl_pos_sc pos;
    char name[25];    // up to 24 characters
    char comment[51]; // up to 50 characters
};

// Creates the store's lock and loads the records; udb_wpt_load reloads them.
void udb_wpt_init();
void udb_wpt_load();

std::uint16_t udb_wpt_count();
// Slots free for names other than "MAP" and "MOB" (the room kept for those not counted).
std::uint16_t udb_wpt_free_count();
// The slot of the n-th name in name order; 0xFFFF past the end.
std::uint16_t udb_wpt_by_order(std::uint16_t order);
// The next held slot above *slot (0xFFFF: from the start); false when none is left.
bool udb_wpt_next(std::uint16_t *slot);
// A request about a waypoint: 17 kind (u8 0), 18 the whole udb_wpt_rec, 19 f32 altitude, 22 name
// (25 bytes), 23 position, 24 u16 symbol, 26 comment (51 bytes), 27 u8 display flags (3). UDB_OK
// when served, UDB_NO_WPT for a slot without a waypoint, 0 for another request.
std::uint8_t udb_wpt_get(std::uint8_t request, std::uint16_t slot, void *out);
// Adds a waypoint: op 0 plain, op 1 the merging add of waypoints from the desktop (a held name is
// reused when no active route uses it or it lies at the same place, else " 1", " 2", ... is
// appended). UDB_OK, UDB_FULL, UDB_NAME_HELD (with the holder's slot) or 0; *slot the new or
// existing slot, 0xFFFF when none.
std::uint8_t udb_wpt_add(std::uint8_t op, const udb_wpt_rec *wpt, std::uint16_t *slot);
// Changes a waypoint: op 3 all of it (udb_wpt_rec), 4 the name (text), 5 the position, 6 the
// symbol (u16), 8 the altitude (f32), 11 the comment (text). UDB_OK, UDB_FULL, UDB_NAME_HELD,
// UDB_NO_WPT or 0.
std::uint8_t udb_wpt_update(std::uint8_t op, std::uint16_t slot, const void *value);
void udb_wpt_delete(std::uint16_t slot);
// Deletes every waypoint of a symbol (0xFFFF: every waypoint).
void udb_wpt_delete_all(std::uint16_t symbol);
// The same for the waypoints no active route uses; 1 when a matching waypoint was kept for one.
std::uint8_t udb_wpt_delete_unused(std::uint16_t symbol);
// Name look-ups, positions in name order: UDB_NAME_FIND the exact name (UDB_OK, or UDB_NOT_FOUND
// with 0xFFFF); UDB_NAME_PREFIX the names starting with the text, called first with 0xFFFF and
// then with the position it gave until it answers UDB_NOT_FOUND.
std::uint8_t udb_wpt_next_name(std::uint8_t op, const char *text, std::uint16_t *order);
bool udb_wpt_name_reserved(const char *text);
bool udb_wpt_smbl_valid(std::uint16_t symbol);
// Marks in an 88-bit set (11 bytes) the table positions of the symbols held waypoints use;
// answers the number of bits newly set. udb_wpt_smbl_list writes the bitmap ids of a set's marks.
std::uint16_t udb_wpt_smbl_used(std::uint8_t set[11]);
std::uint16_t udb_wpt_smbl_list(const std::uint8_t set[11], std::uint16_t *ids);

// The up to 15 user waypoints nearest to a position within a radius (metres), nearest first:
// index list {u16 count, 15 slots}; the distance list {u16 count, 15 f32 metres} and bearing list
// {u16 count, 15 f32 radians} when given. Entries past the count are 0xFFFF and 1e25.
struct udb_nrst_dist {
    std::uint16_t count;
    float value[15];
};
void udb_nrst_wpts_smbl(const utl_pos_sc *pos, float radius_m, std::uint16_t index_list[16],
                        udb_nrst_dist *distance_list, udb_nrst_dist *bearing_list,
                        std::uint16_t symbol);
void udb_nrst_wpts(const utl_pos_sc *pos, float radius_m, std::uint16_t index_list[16],
                   udb_nrst_dist *distance_list, udb_nrst_dist *bearing_list);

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
    std::uint8_t (*rte_get)(std::uint8_t request, std::uint8_t route, void *out);
    std::uint16_t (*rte_find_via)(std::uint16_t wpt, std::uint8_t route);
    std::uint8_t (*strk_count)();
    std::uint8_t (*strk_by_order)(std::uint8_t n);
    std::uint8_t (*trk_get_hdr)(std::uint8_t item, std::uint8_t track, void *out);
    std::uint8_t (*trk_read_pnts)(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                                  udb_trk_pnt *out, std::uint16_t *count);
};
void udb_data_set(const udb_data_hooks *hooks);
