// The world magnetic variation grid (generated from the World Magnetic Model by tools/magvar).
#pragma once

#include <cstdint>

inline constexpr int UTL_MAG_VAR_ROWS = 37; // latitude -90 to 90 in 5-degree steps
inline constexpr int UTL_MAG_VAR_COLS = 72; // longitude -180 to 175 in 5-degree steps

// Variation, positive east, as a 16-bit angle on the half-turn scale (32768 = 180 degrees).
extern const std::int16_t utl_mag_var_grid[UTL_MAG_VAR_ROWS][UTL_MAG_VAR_COLS];
// Radians per grid unit.
extern const float utl_mag_var_scale;
