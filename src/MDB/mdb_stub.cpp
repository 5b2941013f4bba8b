// The find engine's map-choice reset, which has nothing to do until the find engine keeps a
// map-choice mode, and the search of road nodes, which finds none until the road network is read.

#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

void mdb_find_choice_reset() {}

int mdb_isect_find(mdb_map_ctx *, const utl_pos_sc *, std::uint32_t, mdb_isect_node *out, unsigned,
                   unsigned) {
    if (out != nullptr)
        *out = mdb_isect_node{};
    return 3;
}
