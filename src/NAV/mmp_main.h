// The map-matching task's interface beyond the getters of nav.h.
#pragma once

#include "NAV/mmp_match.h"
#include "NAV/nav.h"

// Switches matching on or off (kept in the settings when the task stops).
void mmp_set_matching(bool on);
// The matched road and (when near is given) the nearest-point record of its line; false off a
// road.
bool mmp_get_road(mmp_road_rec *out, mdb_road_near *near);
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
