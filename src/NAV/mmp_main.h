// The map-matching task's interface beyond the getters of nav.h.
#pragma once

#include "MDB/mdb.h"
#include "NAV/mmp_match.h"
#include "NAV/nav.h"

// Switches matching on or off (kept in the settings when the task stops).
void mmp_set_matching(bool on);
// The switch as set (whether or not the task runs).
bool mmp_get_matching();
// The matched road and (when near is given) the nearest-point record of its line; false off a
// road.
bool mmp_get_road(mmp_road_rec *out, mdb_road_near *near);
// The keys of the matched road: its road-network record (type 14) and its line at the road point
// (type 13); status 2 or 3, or 0 and an empty key off a road.
std::uint8_t mmp_get_net_road_key(mdb_obj_key *out);
std::uint8_t mmp_get_road_key(mdb_obj_key *out);
// On a road the road point and (key may be null) its road-network key with the status; off a road
// the fix position, an empty key, and 1 for a 2-D or better fix, else 0.
std::uint8_t mmp_get_pos_semi(utl_pos_sc *out, bool advance, mdb_obj_key *key);
// The nearest-point record of the matched line; 2 or 3, or 0 off a road.
std::uint8_t mmp_get_road_pt(mdb_road_near *out);
// The address at the matched road point is kept while a field shows it.
void mmp_set_road_info(bool on);
// One side of the road at the matched point: its house number (0 none) with its form, and with
// keys wanted its address key (empty without a number).
struct mmp_addr_side {
    std::uint32_t number = 0;
    std::uint8_t form = 0;
    mdb_obj_key key{};
};
// With road information on and on a road, the address on the left and the right of travel and the
// status 2 or 3; otherwise empty sides and 0.
std::uint8_t mmp_get_record(bool keys, mmp_addr_side *left, mmp_addr_side *right);
// An address key for a search near the vehicle: the address of mmp_get_record (left of travel
// first), else the first road around the last fix (those the fix was matched against, or those
// within about 500 m when it held none) with an address at its nearest point. False with the empty
// key when there is none.
bool mmp_get_here_key(mdb_obj_key *out);
// The next exit ahead is tracked while a field shows it; off also forgets the exit.
void mmp_set_exit_track(bool on);
// The key of the next exit ahead (a highway exit's point, or the line of the side road at the
// next junction ahead); false with the empty key while none is found.
bool mmp_get_exit_key(mdb_obj_key *out);
// Forgets the tracks and the published results (entering the track-suspending mode).
void mmp_clear();
// Stops matching for a change of the map set: the map context is released, the tracks and
// results forgotten, and a task that ran is started again.
void mmp_shutdown();
// Matches the receiver's current fix and publishes the result, as "MMP main" does for each new
// fix.
void mmp_match_fix();
// The candidate roads the matcher weighs at a point (nearest first, at most MMP_MAX_CANDS, within
// the radius in semicircles) on the routable map there, read in the task's map context: only
// "MMP main" or a caller while it does not run may ask.
unsigned mmp_collect(const utl_pos_sc &at, std::int32_t radius, mdb_road_near *out);
// Whether two roads of the map the last fix was matched in share a routing node (asked as the
// matcher asks it: only by "MMP main" or while it does not run).
bool mmp_roads_meet(std::uint32_t road_a, std::uint32_t road_b);
// Creates "MMP main" (mmp_init does), which then matches every new fix.
void mmp_start();
// True while "MMP main" does not run, or runs with every new fix it was woken for matched and
// published: what a picture of the matched vehicle waits for.
bool mmp_main_idle();
