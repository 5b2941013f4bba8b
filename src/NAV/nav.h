// Navigation and guidance: map matching, the route being followed and its maneuvers, and the
// geodesy helpers that navigation shares with the map pages.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Map matching

// The matched position record; positions in semicircles, headings as binary angles.
struct mmp_pos_rec {
    std::uint8_t fix_valid;    // the receiver gave a valid position for this fix
    utl_pos_sc fix;            // the receiver's position
    std::int32_t fix_heading;  // the receiver's course over ground
    utl_pos_sc display;        // the position corrected by the matcher's offset
    std::uint8_t on_road;      // this fix was matched to a road
    std::uint8_t confident;    // the match was clear
    std::uint8_t detail_map;   // the map at the position is a detail map
    std::uint8_t matched;      // the matcher ran for this fix
    utl_pos_sc road;           // the matched point (the fix position off the roads)
    std::int32_t road_heading; // direction of travel along the road
};

// Status codes of the matched position.
inline constexpr std::uint8_t MMP_NO_FIX = 0;
inline constexpr std::uint8_t MMP_OFF_ROAD = 1;
inline constexpr std::uint8_t MMP_ON_DETAIL_ROAD = 2;
inline constexpr std::uint8_t MMP_ON_BASE_ROAD = 3;

// A copy of the matched position record and its status; with advance the record is first moved
// to the receiver's current position.
std::uint8_t mmp_get_position(mmp_pos_rec *out, bool advance);
// The heading of travel and the status of the match.
std::uint8_t mmp_get_heading(std::int32_t *out, bool advance);
// The line type of the matched road.
std::uint16_t mmp_get_status();

// ---------------------------------------------------------------------------------------------
// The route being followed

inline constexpr std::uint16_t NAV_NONE = 1501; // no via, maneuver or ordinal
inline constexpr std::uint8_t NAV_NO_ROUTE = 255;

std::uint8_t nav_get_rte_idx();   // route followed, 255 none
std::uint8_t nav_get_rte_kind();  // follow kind 0 (none) to 4
std::uint16_t nav_get_dest_wpt(); // the point now headed for, 0xFFFF none
// The followed route's final destination (the waypoint of the maneuver list's last entry, else
// of the route's last via), 0xFFFF none. Takes the navigation lock.
std::uint16_t nav_get_dest_wpt_idx();
std::uint16_t nav_get_cur_via();       // current via, 1501 none
std::uint16_t nav_get_last_mnvr_idx(); // maneuver count - 1, 1501 none
// Distance (m) and time (s) from the vehicle to a maneuver-list entry; false outside the route.
bool nav_get_time_to_dest(std::uint16_t entry, float *distance, std::uint32_t *time);
// Navigation summary values extrapolated to now (kind 2: the course to steer along the route,
// kind 3: the leg bearing; radians); false when nothing is followed.
bool nav_get_eta_info(std::uint8_t kind, float *out);
std::uint16_t nav_road_get_next_via_ord();                 // maneuver being approached, 1501 none
std::uint16_t nav_road_get_cur_mnvr();                     // current maneuver, 1501 none
std::uint16_t nav_road_get_prev_via(std::uint16_t entry);  // maneuver at or before an entry
std::uint16_t nav_road_via_to_mnvr(std::uint16_t ordinal); // list entry of a maneuver
// Measures of the maneuver of an ordinal; outputs preset to 1e25 and 0x7FFFFFFF, false when they
// cannot be had.
bool nav_road_get_mnvr_dist(std::uint16_t ordinal, float *prev_dist, float *heading, float *turn,
                            float *distance, std::uint32_t *time);

// What guidance knows of the road route beyond its maneuvers, as the voice and the screens ask.
bool nav_calc_is_active();                   // a calculation runs
bool nav_get_approach_flag();                // the destination is being approached
bool nav_road_get_guid_flag();               // the next maneuver follows the current one closely
bool nav_road_was_on_route();                // the vehicle was on the route since it was calculated
bool nav_road_at_last_mnvr();                // off the route's roads on its last leg
bool nav_road_get_dest_pos(utl_pos_sc *out); // where the road route ends
// Holds the navigation lock across several questions (the voice builds a phrase under it);
// each question takes it again.
void nav_lock();
void nav_unlock();

// The waypoint of a maneuver's entry; 0xFFFF when there is none.
std::uint16_t nav_road_mnvr_to_via(std::uint16_t ordinal);
// The first maneuver entry after an entry and its ordinal; 1501 (both) when none.
std::uint16_t nav_road_get_next_via(std::uint16_t entry, std::uint16_t *ordinal);
// The first entry of a waypoint, 1501 none.
std::uint16_t nav_road_find_wpt_mnvr(std::uint16_t wpt);
// Arrival and departure angles of an entry (65536 a full turn); false (both 0) when the entry
// cannot be had.
bool nav_road_get_mnvr_ids(std::uint16_t entry, std::int16_t *arrival, std::int16_t *departure);
// Measures of any entry: its own leg length, heading, turn, distance and time to go.
bool nav_road_get_via_dist(std::uint16_t entry, float *leg_len, float *heading, float *turn,
                           float *distance, std::uint32_t *time);
// The road-information record of the road a maneuver leads onto, with the road that lists it
// and its label key and item (the label-group request of that road).
struct nav_road_net_rec {
    std::uint32_t segment; // node-point index where the information starts
    std::uint32_t road;    // road whose information lists the maneuver's road
    std::uint16_t field2;
    std::uint16_t key;
    std::uint16_t item;
    std::uint16_t kind;
};
static_assert(sizeof(nav_road_net_rec) == 16);
bool nav_road_get_mnvr_road(std::uint16_t entry, nav_road_net_rec *out);
// The labels of a road-information record's road by label class: 0-1 to text1, 2-3 to text2,
// 4-5 to text3, several joined by "/"; false when the map or the labels cannot be read.
bool nav_road_get_mnvr_names(const nav_road_net_rec *rec, std::uint32_t map_key, std::uint16_t size,
                             char *text1, char *text2, char *text3);
// Bearing to steer (radians in (-pi, pi]): kind 0 absolute, 5 relative to the matched heading.
bool nav_road_get_brg(std::uint8_t kind, float *out);
// 0 a road route on loaded maps, 1 a road route with a map missing, 2 no road route.
std::uint8_t nav_road_get_route_state(std::uint8_t route);
// The position of the current maneuver entry (radians); the caller holds the route lock.
bool nav_road_mnvr_pos(utl_pos_radf *out);
// The road speed class 0-7 of a road point's own road at an entry, 8 when it has none.
std::uint8_t nav_road_entry_class(std::uint16_t entry);

// A waypoint of a route replaced by another (engine event 159).
struct nav_wpt_rename {
    std::uint8_t route;
    std::uint16_t old_wpt;
    std::uint16_t new_wpt;
};

struct TCB;
// The tasks "MMP main" and "NAV main"; null while they do not run.
TCB *mmp_get_task();
TCB *nav_get_task();
// Follow one waypoint with arrival announcements, from the position at the set-up.
void nav_rte_go_via(std::uint16_t wpt);
void nav_stop_following();
// Follow a saved route (50 the active route) from its first via.
void nav_go_saved_rte(std::uint8_t route);
// Whether the followed road route still has user vias ahead.
bool nav_road_check_vias();
// The followed route was edited: find the place on it again.
void nav_rte_resync();
// Follow nothing until the request is made anew, and wake "NAV main".
void nav_rte_request_recalc();
void nav_road_rename_wpt(const nav_wpt_rename *rename);
// The waypoint of the current maneuver entry, 65535 none.
std::uint16_t nav_road_get_cur_mnvr_wpt();
// The periodic save: the road-class speeds and the resume record.
void nav_save();

// ---------------------------------------------------------------------------------------------
// Route requests

// A route request to NAV main: the point list (kind, route, argument, count, points) is handed
// over; without one, a route from the vehicle to the destination.
void nav_go_wpt_list(std::uint16_t dest, std::uint32_t list);
// A point list {kind, route, argument, count, points} in a new memory handle; 0 when memory is
// short.
std::uint32_t nav_make_list(std::uint8_t kind, std::uint8_t route, std::uint16_t arg,
                            const std::uint16_t *points, std::uint16_t count);
// Cancels a calculation that runs or waits for a fix.
void nav_calc_cancel();
// A point list of the vehicle, the user's vias still ahead on the followed road route and a place
// for the destination; 0 when there is none.
std::uint32_t nav_road_get_leg_vias();
// A preview of a route with avoidances, calculated by "NAV_bkgd" into the route.
void nav_bkgd_post_avoid(std::uint8_t route, const std::uint16_t *points, std::uint16_t count);
// The route screens choose the followed route: the selection is stored and NAV main loads it.
void nav_road_set_route_sel(std::uint8_t route);
// The map view: at the end of a simulated road route drive it again from its start (1) or stop
// there (0); the simulator takes the default speed of the current road's class.
void nav_road_set_map_flag(std::uint8_t repeat);

// ---------------------------------------------------------------------------------------------
// Route walks: requests answered from a route's maneuver list.

// One request: its operation code, where its status goes (1 unanswered, 0 answered, 2 the live
// navigation state was busy), its input and its output.
struct nav_rintf_req {
    std::uint32_t code;
    std::uint32_t *status;
    const void *in;
    void *out;
    std::uint16_t out_size;
};
inline constexpr std::uint32_t NAV_RINTF_DISTANCE = 0;     // {u16, u16 number} -> {f32 m, u32 s}
inline constexpr std::uint32_t NAV_RINTF_NEXT = 5;         // u16 entry -> {u16 number, u16 entry}
inline constexpr std::uint32_t NAV_RINTF_GROUP = 4;        // u16 entry -> nav_rintf_group
inline constexpr std::uint32_t NAV_RINTF_ENTRY_OF_WPT = 9; // {u16, u16 waypoint} -> u16 entry
// The entries drawn together with an entry.
struct nav_rintf_group {
    std::uint8_t grouped;
    std::uint16_t first, last;
};
using nav_rintf_hdl = void *;
// Opens a walk of a route (255: the live state).
void nav_rintf_begin(nav_rintf_hdl *hdl, std::uint8_t route);
// Runs the requests in order, trying the navigation lock up to `tries` times 10 ms apart.
std::uint8_t nav_rintf_walk(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                            nav_rintf_req *reqs);
void nav_rintf_end(nav_rintf_hdl *hdl);

// ---------------------------------------------------------------------------------------------
// Geodesy

// Earth radius of the navigation arithmetic, metres.
inline constexpr float NAV_EARTH_RADIUS = 6378137.0f;

// Distance in metres from a to b and, when asked for, the initial bearing in radians clockwise
// from north. Legs up to 111120 m are measured flat at the mean latitude, longer ones on the
// great circle with a correction for the earth's flattening.
void nav_geo_dist(const utl_pos_sc *a, const utl_pos_sc *b, float *distance, float *bearing);
// The position at a distance (metres) and bearing (radians clockwise from north) from a position.
void nav_geo_offset(const utl_pos_sc *from, float distance, float bearing, utl_pos_sc *to);
// The same on float radian positions.
void nav_geo_offset_f(const utl_pos_radf *from, float distance, float bearing, utl_pos_radf *to);

// A flat direction: unit vector (east, north).
struct nav_dir {
    float east, north;
};
// Flat distance (metres) and direction from a to b at their mean latitude; the direction is (0, 1)
// below 0.05 m.
float nav_geo_flat_vec(const utl_pos_radf *a, const utl_pos_radf *b, nav_dir *dir);
// Length of the leg from a to b and its directions at a and at b (either may be null): flat up to
// 111120 m, beyond on the great circle with the flattening correction.
float nav_geo_leg(const utl_pos_radf *a, const utl_pos_radf *b, nav_dir *start, nav_dir *end);
// Flat distance and bearing in double precision; the bearing is 0 below 0.005 m.
void nav_geo_flat_dist_d(const utl_pos_sc *a, const utl_pos_sc *b, double *distance,
                         double *bearing);
// Quick distance in semicircles and compass bearing as a 32-bit angle (0 within 4 semicircles).
void nav_geo_sc_dist(const utl_pos_sc *a, const utl_pos_sc *b, std::uint32_t *distance,
                     std::int32_t *bearing);

// The projection of P on the great circle through A and B: state 0 before A, 1 between A and B,
// 2 beyond B; the nearest point (radians) and the cross-track distance in metres (positive on
// the side of A x B).
struct nav_seg_proj {
    std::uint8_t state;
    float lat, lon;
    float cross;
};
void nav_geo_seg_proj(const utl_pos_radf *a, const utl_pos_radf *b, const utl_pos_radf *p,
                      nav_seg_proj *out);

// The go-to target and the target of the current direct leg; false when there is none.
bool nav_get_goto_pos(utl_pos_sc *out);
bool nav_get_direct_tgt_pos(utl_pos_sc *out);

// ---------------------------------------------------------------------------------------------
// Module hooks of map matching and navigation (the main frame calls them in its fixed order).

void mmp_init();  // map matching: "MMP main"
void mmp_reset(); // start bit to "MMP main"
void mmp_stop();
void nav_init(); // navigation: "NAV main" and "NAV_bkgd"
void nav_start();
void nav_stop();
