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
// Creates a waypoint: code 0 a user waypoint from a udb_wpt_rec, 1 a route point at a position,
// 3 and 4 a map-object waypoint from a 16-byte key (also when it is held already, then its
// index). When a route-point or map-waypoint store is full, what nothing uses is swept and the
// create tried once more. 1 with the index, else 0 and 0xFFFF.
std::uint8_t dbm_wpt_create(std::uint8_t code, const void *input, dbm_wpt_idx *out);
// The name (attribute 10) into dst: flag bit 0 cuts it to size - 1 characters, otherwise it is
// shortened to them; bit 1 shortens to name characters first. Empty when it cannot be read.
std::uint8_t dbm_wpt_get_name(std::uint8_t flags, dbm_wpt_idx idx, char *dst, std::uint32_t size);
// True for a user waypoint, a via of an active route and the navigation destination.
bool dbm_wpt_in_use(dbm_wpt_idx idx);
// Deletes a waypoint: op 13 only when it is not in use, op 14 after the active route dropped it.
// 1 when deleted (hub event 111 follows).
std::uint8_t dbm_wpt_delete(std::uint8_t op, dbm_wpt_idx idx);
// The next held waypoint of a class after the index (0xFFFF: from the start).
bool dbm_wpt_next(std::uint8_t cls, dbm_wpt_idx *idx);
// Every held waypoint of every class: start at {0, 0xFFFF}; false when the walk is over.
struct dbm_wpt_cursor {
    std::uint8_t cls;
    dbm_wpt_idx idx;
};
bool dbm_wpt_next_any(dbm_wpt_cursor *cursor);
std::uint8_t dbm_wpt_del(dbm_wpt_idx idx);
// Deletes the route points (class 1), map waypoints (2) or both (16) that neither the navigation
// destination nor a via of an active route refers to.
void dbm_wpt_sweep(std::uint8_t cls);

// Reloads the user data and the map database's waypoint table from the tag store.
void dbm_load();

// ---------------------------------------------------------------------------------------------
// Point information: name, position and symbol of a point that the map manager holds.

// kind 0 a waypoint index, 1 a user waypoint slot, 2 a map waypoint's local number (in `wpt`);
// 3 a map feature by its 16-byte object key (in `key`).
struct dbm_pt_ref {
    std::int32_t kind;
    std::uint16_t wpt;
    std::uint8_t key[16];
};
// Op 15 a summary (name[26], u16 symbol, position), 16 the name (26 bytes), 17 the position, 18
// the u16 symbol (148 for a map feature without one). 1 when answered.
std::uint8_t dbm_pt_get_info(std::uint8_t op, const dbm_pt_ref *ref, void *out);
std::uint8_t dbm_pt_get_smbl(const dbm_pt_ref *ref, std::uint8_t ignored, void *out);
