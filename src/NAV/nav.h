// Navigation: distances and bearings between positions, and what the other modules read of the
// navigation state.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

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

// A navigation summary value; kind 2: the course in radians to steer along the followed route.
// False while nothing is followed.
bool nav_get_eta_info(std::uint8_t kind, float *out);
