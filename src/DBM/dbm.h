// User data: the waypoint index space, routes, tracks, and the device clock.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// The device clock (UTC) as program time. Answers 0 with UTL_TIME_MISSING when the clock reads a
// date outside the program's range (before 1990 or from 2126-02-06 on).
std::uint8_t dbm_get_time(utl_time *out);
