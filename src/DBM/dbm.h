// User data: the waypoint index space, routes, tracks, and the device clock.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// The device clock (UTC) as program time. Answers 0 with UTL_TIME_MISSING when the clock reads a
// date outside the program's range (before 1990 or from 2126-02-06 on).
std::uint8_t dbm_get_time(utl_time *out);
// Sets the device clock to a program time (UTC) while the user lets the receiver set the clock
// ("Synchronize system clock"); 1 when the clock was set. The missing time is refused.
std::uint8_t dbm_set_time(utl_time t);
// Sets the default date, which stands in for the clock when it cannot be read.
void dbm_set_defaults();
// The start of the default date (2015-01-01) as program time.
utl_time dbm_default_time();
