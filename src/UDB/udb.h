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

// ---------------------------------------------------------------------------------------------
// Routes: saved routes 0-49 (vias kept by value), the active-route slots 50 (followed by
// navigation), 51 (made from a track, shown as "WENDLOOP") and 52 (detours and avoidances), 53 the
// slot being built (read only), 255 none.

inline constexpr std::uint8_t UDB_RTE_SAVED_MAX = 50;
inline constexpr std::uint8_t UDB_RTE_ACTIVE = 50;
inline constexpr std::uint8_t UDB_RTE_TRACK = 51;
inline constexpr std::uint8_t UDB_RTE_DETOUR = 52;
inline constexpr std::uint8_t UDB_RTE_BUILD = 53;
inline constexpr std::uint8_t UDB_RTE_NONE = 255;
inline constexpr std::uint16_t UDB_RTE_VIAS = 1501;   // vias a handed-out record has room for
inline constexpr std::uint16_t UDB_RTE_NO_VIA = 1501; // udb_rte_find_via: not a via
inline constexpr std::uint16_t UDB_RTE_NAME_LEN = 36;

// Route results besides UDB_OK.
inline constexpr std::uint8_t UDB_RTE_NO_NAME = 10; // no route has that name
inline constexpr std::uint8_t UDB_RTE_NO_ROUTE = 7; // no such route, or a via position outside it
inline constexpr std::uint8_t UDB_RTE_FULL = 6;     // the route has no room for another via
inline constexpr std::uint8_t UDB_RTE_DUP_NAME = 5; // another saved route has the name
inline constexpr std::uint8_t UDB_RTE_NO_SLOT = 4;  // all 50 saved-route slots are used

// The route record callers exchange; a caller's own buffer may be this whole record. Request 84
// hands out a memory handle of one (owned by the caller, which frees it).
struct udb_rte_rec {
    char name[UDB_RTE_NAME_LEN + 1];
    std::uint8_t auto_name; // 1: the name is made from the first and last via and follows them
    std::uint16_t count;
    std::uint16_t last_leg;
    std::int32_t bounds[4]; // north, east, south, west
    std::uint32_t distance; // metres
    std::uint32_t time;     // seconds
    std::uint8_t track;     // route 51: the track it was made from; 255 otherwise
    std::uint16_t vias[UDB_RTE_VIAS];
};
// The vias a request-84 block holds: its count, but never more than the block's size allows.
std::uint16_t udb_rte_rec_vias(const udb_rte_rec *rec, std::uint32_t size);

// Requests of udb_rte_get: 82 head and up to 254 vias (83 reversed), 84 memory handle of the
// whole route, 85 name (37 bytes), 86 {u16 position in, u16 waypoint out}, 87 u16 count, 88
// count and up to 254 vias (89 reversed), 96 u8 track, 97 u8 1 when a via is a road point,
// 98-101 as 82, 83, 88, 89 with up to 1500 vias, 102 memory handle of the stop list, 103 u16
// number of stops.
inline constexpr std::uint8_t UDB_RTE_HDR = 84;
inline constexpr std::uint8_t UDB_RTE_FLAG97 = 97;
std::uint8_t udb_rte_get(std::uint8_t request, std::uint8_t route, void *out);
// Changes: 64 whole route (65 vias reversed, 72 without a change event), 66 rename, 67 vias only
// (68 reversed), 73 insert {u16 position, u16 waypoint}, 74 replace {position, waypoint}, 75
// delete {position}. Waypoints that enter a route as copies are written back into `in`.
std::uint8_t udb_rte_put(std::uint8_t op, std::uint8_t route, void *in);
// A new saved route from a record: 62 vias in order, 63 reversed. UDB_OK with the new index;
// UDB_RTE_DUP_NAME with the index of the route that has the name; UDB_RTE_NO_SLOT; 0.
std::uint8_t udb_rte_save(std::uint8_t op, udb_rte_rec *rec, std::uint8_t *new_route);
// Builds a route via by via: 78 opens from the route, 77 appends the waypoint that is the second
// u16 of `in`, 79 writes the result back.
std::uint8_t udb_rte_build(std::uint8_t op, std::uint8_t route, const void *in);
// Saved routes by name (80): UDB_OK with the order position, UDB_RTE_NO_NAME with 255.
std::uint8_t udb_rte_find_name(std::uint8_t op, const char *name, std::uint8_t *order);
void udb_rte_delete(std::uint8_t route);
std::uint8_t udb_srte_count();
std::uint8_t udb_srte_free();
std::uint8_t udb_srte_by_order(std::uint8_t n);
void udb_srte_delete_all();
// Saves a copy of a route as a new default-named saved route.
std::uint8_t udb_rte_copy_to_srte(std::uint8_t route, std::uint8_t *new_route);
// The course (binary angle) at which a route reaches a via and the change of course across it
// (0x7FFFFFFF when none could be measured). `map` is the open-map context of the road readers.
std::uint8_t udb_rte_via_bearing(std::uint8_t route, std::uint16_t wpt, void *map,
                                 std::int32_t *course, std::int32_t *turn);
// A user waypoint was added or changed; the routes keep copies, so nothing follows.
void udb_rte_wpt_changed(std::uint16_t wpt);
// The user waypoints whose attribute 9 equals the value leave the active slots as user points.
void udb_arte_detach_user_wpts(std::uint32_t value);

// Start-up hooks of the route stores: init creates the locks and loads the active slots; start
// writes an empty record for each active slot without one and loads the saved routes; load
// reloads both.
void udb_rte_init();
void udb_rte_start();
void udb_rte_load();

// Reorders a list of waypoints so that the drive from list[start] through all of them is short;
// `end` the position of a fixed last one or UDB_TOUR_FREE_END.
inline constexpr std::uint32_t UDB_TOUR_FREE_END = 0x7FFFFFFF;
void udb_tour_optimize(std::uint16_t *list, std::uint32_t n, std::uint32_t start,
                       std::uint32_t end);

// ---------------------------------------------------------------------------------------------
// Tracks: the active log (track index 25) of up to 9999 timed points and up to 25 saved tracks
// (indexes 0-24) of up to 1500 points each, kept in name order. One set of operations serves both;
// an operation code chooses what is done and the result is one of the codes below.

inline constexpr std::uint8_t UDB_TRK_EMPTY = 12;     // the track holds no points
inline constexpr std::uint8_t UDB_TRK_FULL = 13;      // no room for another point
inline constexpr std::uint8_t UDB_TRK_END = 14;       // no more points in that direction
inline constexpr std::uint8_t UDB_TRK_NO_TRACK = 15;  // the saved track's slot is empty
inline constexpr std::uint8_t UDB_TRK_NO_SLOT = 16;   // no free saved-track slot
inline constexpr std::uint8_t UDB_TRK_NAME_USED = 17; // another saved track has the name
inline constexpr std::uint8_t UDB_TRK_NO_NAME = 18;   // no saved track of that name
inline constexpr std::uint8_t UDB_TRK_NO_SEG = 19;    // no such segment

inline constexpr std::uint8_t UDB_STRK_MAX = 25;             // saved-track slots 0-24
inline constexpr std::uint16_t UDB_ATRK_MAX = 9999;          // points of the active log
inline constexpr std::uint16_t UDB_STRK_PNT_MAX = 1500;      // points of a saved track
inline constexpr std::uint16_t UDB_ATRK_TAG = 0x103C;        // one 12-byte record per log point
inline constexpr std::uint16_t UDB_STRK_TAG = 0x1041;        // one record per saved track
inline constexpr std::uint16_t UDB_TRK_SETTING_TAG = 0x1040; // u32 full behaviour of the log
inline constexpr unsigned UDB_TRK_NAME_LEN = 29;

// Operation codes.
inline constexpr std::uint8_t UDB_TRK_PUT_HDR = 32;   // udb_trk_put_hdr: create a saved track
inline constexpr std::uint8_t UDB_TRK_FIND = 34;      // udb_strk_find_name
inline constexpr std::uint8_t UDB_TRK_INFO = 36;      // udb_trk_get_info: a segment's ends
inline constexpr std::uint8_t UDB_TRK_RENAME = 39;    // udb_trk_put: the name (text)
inline constexpr std::uint8_t UDB_TRK_SET_SHOW = 41;  // udb_trk_put: the display flag (u8)
inline constexpr std::uint8_t UDB_TRK_SET_COLOR = 42; // udb_trk_put: the colour (u8)
inline constexpr std::uint8_t UDB_TRK_ADD = 43;       // udb_trk_append: a point
inline constexpr std::uint8_t UDB_TRK_BEGIN = 45;     // udb_trk_append: open a sequence
inline constexpr std::uint8_t UDB_TRK_COMMIT = 46;    // udb_trk_append: store the sequence
inline constexpr std::uint8_t UDB_TRK_COUNT = 47;     // header: u16 point count
inline constexpr std::uint8_t UDB_TRK_NAME = 48;      // header: the name, zero-terminated
inline constexpr std::uint8_t UDB_TRK_HDR = 49;       // header: udb_trk_hdr_rec
inline constexpr std::uint8_t UDB_TRK_FLAGS = 50;     // header: u8 display flag (non-zero shown)
inline constexpr std::uint8_t UDB_TRK_COLOR = 51;     // header: u8 colour 0-15
inline constexpr std::uint8_t UDB_TRK_BOUNDS = 52;    // header: {north, east, south, west}
inline constexpr std::uint8_t UDB_TRK_FIRST = 53;     // cursor to the oldest point
inline constexpr std::uint8_t UDB_TRK_LAST = 54;      // cursor to the newest point
inline constexpr std::uint8_t UDB_TRK_SKIP = 57;      // cursor forward without reading
inline constexpr std::uint8_t UDB_TRK_NEXT = 58;      // the whole point, then forward
inline constexpr std::uint8_t UDB_TRK_PREV = 59;      // the whole point, then back
inline constexpr std::uint8_t UDB_TRK_NEXT_POS = 60;  // the position, then forward
inline constexpr std::uint8_t UDB_TRK_PREV_POS = 61;  // the position, then back

// A point as callers pass and get it.
struct udb_trk_pnt_rec {
    std::int32_t lat, lon; // semicircles
    utl_time time;
    float altitude; // metres; 1e25 missing, 9.9e24 a second marker
    std::uint8_t new_seg;
};

// A track's description.
struct udb_trk_hdr_rec {
    char name[30];
    std::uint16_t count;
    std::uint8_t display; // non-zero: the map draws the track
    std::uint8_t colour;  // 0-15
};

// Clears the active log or deletes a saved track.
void udb_trk_delete(std::uint8_t track);
// Op 36: the ends of segment *n counted from the newest (the active log: ring slots) or of the
// whole track (a saved track, n = 0: point numbers 1 and count).
std::uint8_t udb_trk_get_info(std::uint8_t op, const std::uint32_t *n, std::uint8_t track,
                              std::uint16_t *first, std::uint16_t *last);
std::uint8_t udb_trk_get_hdr(std::uint8_t op, std::uint8_t track, void *out);
// Length of a track along its points, metres.
std::uint8_t udb_trk_get_len(std::uint8_t track, float *metres);
// A cursor operation (53-61); `out` takes the point (the position only for 60 and 61).
std::uint8_t udb_trk_get_pnt(std::uint8_t op, std::uint8_t track, std::uint16_t *cursor,
                             udb_trk_pnt_rec *out);
// Op 32: creates a saved track from a description (its count is ignored); *track the new track,
// or with UDB_TRK_NAME_USED the one holding the name.
std::uint8_t udb_trk_put_hdr(std::uint8_t op, const udb_trk_hdr_rec *hdr, std::uint8_t *track);
// Ops 39 (text), 41 and 42 (u8) on a saved track.
std::uint8_t udb_trk_put(std::uint8_t op, std::uint8_t track, const void *value);
// Ops 43, 45, 46: a point, or the begin and commit of a saved track's sequence of points.
std::uint8_t udb_trk_append(std::uint8_t op, std::uint8_t track, const udb_trk_pnt_rec *pnt);

// A point as the map reads it in runs: the position and the stored new-segment bit (with the time
// and altitude for the map's point labels).
struct udb_trk_pnt {
    std::uint8_t new_seg; // the point starts a new segment
    utl_pos_sc pos;
    utl_time time;
    float altitude; // 1e25 none
};
// Reads up to min(max, 30) points forward from the cursor (set by op 53); the cursor moves past
// them. UDB_OK (with *count 0 at the end), or UDB_TRK_NO_TRACK.
std::uint8_t udb_trk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                               udb_trk_pnt *out, std::uint16_t *count);

// Saved tracks by name: op 34 finds a name (UDB_OK with its index, else UDB_TRK_NO_NAME and 255).
std::uint8_t udb_strk_find_name(std::uint8_t op, const char *name, std::uint8_t *track);
std::uint8_t udb_strk_count();
std::uint8_t udb_strk_free();
// The track index of the n-th saved track in name order; 255 past the end.
std::uint8_t udb_strk_by_order(std::uint8_t n);

// What the active log does when it holds 9999 points: 0 drops the oldest, non-zero refuses.
std::uint32_t udb_trk_get_setting();
void udb_trk_set_setting(std::uint32_t setting);

// Module hooks of the tracks (the user-data hooks call them): init creates the locks and loads
// the active log and the saved tracks, load reloads them, start does nothing.
void udb_trk_init();
void udb_trk_load();
void udb_trk_start();

// ---------------------------------------------------------------------------------------------
// Beacons: up to 15 records of tag 0x103D with their ranking (tag 0x103E), kept as stored.

inline constexpr std::uint16_t UDB_BCN_TAG = 0x103D;
inline constexpr std::uint16_t UDB_BCN_ORDER_TAG = 0x103E;
inline constexpr std::uint8_t UDB_BCN_MAX = 15;

void udb_bcn_init();
void udb_bcn_load();
void udb_bcn_start();
std::uint8_t udb_bcn_count();
// Mode 1 restarts at rank 0, 2 at rank 1, others go on: UDB_OK with the beacon's identifier and
// kind, 0 past the last.
std::uint8_t udb_bcn_next(std::uint8_t mode, std::uint8_t *id, std::uint8_t *kind);
// Adds or changes a beacon and ranks it by its key (0-15); a held beacon of the same kind gets
// its stored data copied into `data`.
std::uint8_t udb_bcn_put(std::uint8_t id, std::uint8_t kind, std::uint8_t key,
                         std::uint32_t data[3]);
// New data for a held beacon: UDB_OK, 0 when none has the identifier.
std::uint8_t udb_bcn_update(std::uint8_t id, const std::uint32_t data[3]);

// ---------------------------------------------------------------------------------------------
// Start-up, load and shut-down of the user data (the hooks of the user-data module call them).

// The default waypoints are still to be made while record 8 is absent or 1.
inline constexpr std::uint16_t UDB_DEFAULTS_TAG = 8;
void udb_init();
void udb_start();
void udb_save();
void udb_load();

// The source of route reads (request 84 as a udb_rte_rec) and of vias' places in a route: the
// route stores, unless another source is set in their place (a simulated user's routes); both
// entries must be given. Null puts the route stores back.
struct udb_data_hooks {
    std::uint8_t (*rte_get)(std::uint8_t request, std::uint8_t route, void *out);
    std::uint16_t (*rte_find_via)(std::uint16_t wpt, std::uint8_t route);
};
void udb_data_set(const udb_data_hooks *hooks);
