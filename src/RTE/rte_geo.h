// Route search engine: the segment and rectangle helpers that the map searches share with it.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>

// Distance in semicircles from pos to the segment a-b, longitudes scaled by the Q31 cosine of the
// latitude; *nearest receives the nearest point of the segment.
std::uint32_t mdb_seg_near_pt(const utl_pos_sc *a, const utl_pos_sc *b, const utl_pos_sc *pos,
                              utl_pos_sc *nearest, std::int32_t cos_lat);
// 1 when pos lies right of the direction from a to b, or on its line.
int mdb_pt_turn_left(const utl_pos_sc *a, const utl_pos_sc *b, const utl_pos_sc *pos);
// The compass sector 2-9 of the direction from one position to another; 1 when they are equal.
int mdb_pt_compass_dir(const utl_pos_sc *from, const utl_pos_sc *to);
// The smallest rectangle that holds both (out may be a).
void mdb_rect_union(const mdb_rect *a, const mdb_rect *b, mdb_rect *out);
