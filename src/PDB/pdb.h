// Route points: anonymous points that became vias of a route (class 1 of the waypoint index
// space, local slots 0-253), one 9-byte record of tag 0x1027 each {i32 latitude, i32 longitude,
// u8 own slot}.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

inline constexpr std::uint16_t PDB_WPT_TAG = 0x1027;
inline constexpr std::uint8_t PDB_WPT_MAX = 254;

// Adds a route point: 1 with its slot when it was stored, else 0 with slot 255 (no free slot, or
// the settings store refused the record).
std::uint8_t pdb_wpt_add(const utl_pos_sc *pos, std::uint8_t *slot);
// A request about a route point (1 kind, 2 record, 4 name, 5 position, 6 symbol): 1 when served.
// The name is the point's place in the route made from a track: BEGIN, TURN n or END.
std::uint8_t pdb_wpt_get(std::uint8_t request, std::uint8_t slot, void *out);
void pdb_wpt_delete(std::uint8_t slot);
// The next held slot after *slot (255: from the start); false when none is left.
bool pdb_wpt_next(std::uint8_t *slot);
// Creates the store's lock and loads the records; pdb_wpt_load reloads them.
void pdb_wpt_init();
void pdb_wpt_load();
