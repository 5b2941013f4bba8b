// Route search engine: the plane geometry on semicircle coordinates that the road readers, the
// map searches and the route search share. Distances are semicircles of latitude with east-west
// differences scaled by a Q31 cosine (0 counts as 1); every product is taken in 64 bits and every
// division truncates.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstdint>

struct mdb_rgn_obj;
struct mdb_rte_state;

// Distance from p to the segment p0-p1; *out receives the segment's nearest point.
std::uint32_t mdb_seg_near_pt(const utl_pos_sc *p0, const utl_pos_sc *p1, const utl_pos_sc *p,
                              utl_pos_sc *out, std::int32_t cos_lat);
// Distance from a position to a rectangle: inside its latitude band the east-west distance to the
// nearer side (also for a position inside it), else to the nearer edge or corner.
std::uint32_t mdb_seg_dist(const utl_pos_sc *p, const mdb_rect *r);
// A distance from p that no polyline with bounds r can exceed: the distance to the corner that
// lies farthest the way the rules pick it.
std::uint32_t mdb_rect_bound_dist(const utl_pos_sc *p, const mdb_rect *r);
// The smallest rectangle that holds both (out may be a or b).
void mdb_rect_union(const mdb_rect *a, const mdb_rect *b, mdb_rect *out);
// The intersection of two rectangles, longitudes taken relative to the wider one's west edge (out
// may be a or b).
void mdb_rect_isect(mdb_rect *out, const mdb_rect *a, const mdb_rect *b);
// 1 when p2 lies right of the directed line p0 to p1, or on it.
std::uint8_t mdb_pt_turn_left(const utl_pos_sc *p0, const utl_pos_sc *p1, const utl_pos_sc *p2);
// Compass code of the direction from p0 to p1: 2 N, 3 NE, 4 E, 5 SE, 6 S, 7 SW, 8 W, 9 NW; 1 when
// the scaled difference is 0. A direction on a sector boundary falls in the sector it starts.
std::uint8_t mdb_pt_compass_dir(const utl_pos_sc *p0, const utl_pos_sc *p1);
// Reverses an object's points in place; answers count / 2.
std::uint32_t mdb_pts_reverse(mdb_rgn_obj *obj);
// The route search's fast distance in metres (an octagon approximation), east-west differences
// scaled by the cosine the search state keeps.
std::uint32_t mdb_rte_dist(const mdb_rte_state *state, const utl_pos_sc *a, const utl_pos_sc *b);
// The same with the cosine given. Inline: the search prices every link it leaves a node by with
// two of these.
inline std::uint32_t mdb_rte_dist_cos(std::int32_t cos_lat, const utl_pos_sc *a,
                                      const utl_pos_sc *b) {
    constexpr std::int64_t kMax = 0x7FFFFFFF;
    const auto abs64 = [](std::int64_t v) { return v < 0 ? -v : v; };
    const std::int64_t dy = std::min(abs64(std::int64_t{a->lat} - b->lat), kMax);
    const std::int64_t dx = std::min(
        abs64(((std::int64_t{a->lon} - b->lon) * (cos_lat == 0 ? 1 : cos_lat)) >> 31), kMax);
    // Both differences are at least 0: unsigned, the divisions below need no rounding toward 0.
    const auto p = static_cast<std::uint64_t>(std::max(dx, dy));
    const auto q = static_cast<std::uint64_t>(std::min(dx, dy));
    const std::uint64_t d = std::max(p, (7 * p / 4 + q) / 2);
    return static_cast<std::uint32_t>((d * 40076594) >> 32);
}
