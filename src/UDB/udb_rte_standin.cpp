// Stand-ins of the route stores', route points' and avoidance lists' module hooks while those
// stores are not built: nothing to create or load, and no saved route.

#include "UDB/udb_rte_hooks.h"

void pdb_wpt_init() {}
void pdb_wpt_load() {}
void udb_rte_init() {}
void udb_rte_start() {}
void udb_rte_load() {}
std::uint8_t udb_srte_count() {
    return 0;
}
void avoid_init() {}
void avoid_load() {}
