// Route points while their store is not loaded: none are held and none can be added.

#include "PDB/pdb.h"

std::uint8_t pdb_wpt_add(const utl_pos_sc *, std::uint8_t *slot) {
    *slot = 255;
    return 0;
}

std::uint8_t pdb_wpt_get(std::uint8_t, std::uint8_t, void *) {
    return 0;
}

void pdb_wpt_delete(std::uint8_t) {}

bool pdb_wpt_next(std::uint8_t *) {
    return false;
}
