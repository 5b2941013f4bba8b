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
// Creates "MMP main", which then matches every new fix. The program does not start it yet: its
// pictures are taken without waiting for the task, so a match finished after a drawing would
// make them differ from run to run.
void mmp_start();
