// Route points: anonymous points that became vias of a route (class 1 of the waypoint index
// space, local slots 0-253).
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// Adds a route point: 1 with its slot when a slot was free, else 0 with slot 255.
std::uint8_t pdb_wpt_add(const utl_pos_sc *pos, std::uint8_t *slot);
// A request about a route point (2 record, 4 name, 5 position, 6 symbol): 1 when served.
std::uint8_t pdb_wpt_get(std::uint8_t request, std::uint8_t slot, void *out);
void pdb_wpt_delete(std::uint8_t slot);
// The next held slot after *slot (255: from the start); false when none is left.
bool pdb_wpt_next(std::uint8_t *slot);
