// The module hooks of the route stores, the route points and the avoidance lists, as the
// user-data start-up, load and shut-down call them.
#pragma once

#include <cstdint>

void pdb_wpt_init();
void pdb_wpt_load();
void udb_rte_init();
void udb_rte_start();
void udb_rte_load();
// Saved routes held.
std::uint8_t udb_srte_count();
void avoid_init();
void avoid_load();
