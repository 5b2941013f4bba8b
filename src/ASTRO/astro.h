// Sun and moon: where the Sun stands, when it rises and sets, and where the local day begins.
// Every entry is a pure computation on its arguments (and the current receiver position where
// asked); nothing is kept between calls.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// No sunrise or sunset that day (polar day or night).
inline constexpr std::uint32_t ASTRO_NO_SUN_TIME = 0x7FFFFFFF;
// A program time that is none.
inline constexpr utl_time ASTRO_NO_TIME = 0xFFFFFFFF;

// The program time (UTC) at which the local day holding t begins, local as the displayed times
// are (the system settings' time-of-day conversion); ASTRO_NO_TIME passes through.
utl_time astro_local_midnight(utl_time t);

// The Sun's azimuth (from north through east, 0..2 pi) and elevation (-pi/2..pi/2) in radians at
// a position and time.
void astro_sun_az_el(const utl_pos_sc *pos, utl_time t, float *azimuth, float *elevation);

// Sunrise and sunset of the local day holding t at the position (none: the current receiver
// position), as seconds of the local day 0..86399; ASTRO_NO_SUN_TIME for both when the Sun
// neither rises nor sets that day.
void astro_sun_rise_set(const utl_pos_sc *pos, utl_time t, std::uint32_t *sunrise,
                        std::uint32_t *sunset);

// Module hooks of the tides (the main frame calls them in its fixed order). Tide predictions are
// not built yet: they do nothing.
void tide_init();
void tide_start();
