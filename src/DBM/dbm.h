// User data: the waypoint index space, routes, tracks, and the device clock.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// The user-data hooks, which bring the map database up first and take it down first.
void dbm_init();
void dbm_start();
void dbm_stop();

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

// ---------------------------------------------------------------------------------------------
// The waypoint index space

using dbm_wpt_idx = std::uint16_t;

// Class of an index: 0 user waypoints, 1 PDB route points, 2 map-object waypoints, 3 invalid.
std::uint8_t dbm_wpt_class(dbm_wpt_idx idx);
// The class's index conversion: mode 1 a class-local number to a waypoint index, mode 0 back.
void dbm_wpt_call(std::uint16_t *out, const std::uint16_t *in, std::uint8_t cls, std::uint8_t mode);
// An attribute of a waypoint (5 summary, 6 kind, 7 record, 10 name, 11 position, 12 symbol): 1
// when served. A name buffer holds 26 bytes; a summary is the name, the u16 symbol and the
// position.
std::uint8_t dbm_wpt_get(std::uint8_t attr, dbm_wpt_idx idx, void *out);
// The kind of a waypoint: 0 user, 1 route point, 2-10 map objects by category, 20 none.
std::uint8_t dbm_wpt_get_kind(dbm_wpt_idx idx);
// Creates a waypoint: codes 3 and 4 a map-object waypoint from a 16-byte key (also when it is
// held already, then its index). 1 with the index, else 0 and 0xFFFF.
std::uint8_t dbm_wpt_create(std::uint8_t code, const void *input, dbm_wpt_idx *out);
// Until the user-waypoint store is loaded its class holds nothing; a stand-in (the tests') may
// answer its attribute reads and its walk.
struct dbm_user_hooks {
    std::uint8_t (*get)(std::uint8_t attr, dbm_wpt_idx idx, void *out);
    bool (*next)(dbm_wpt_idx *idx);
};
void dbm_user_class_set(const dbm_user_hooks *hooks);
// The next held waypoint of a class after the index (0xFFFF: from the start).
bool dbm_wpt_next(std::uint8_t cls, dbm_wpt_idx *idx);
std::uint8_t dbm_wpt_del(dbm_wpt_idx idx);
