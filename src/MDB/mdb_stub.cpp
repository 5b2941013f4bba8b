// Hooks of the map database's neighbours that its life cycle calls and that have nothing to do
// yet: the find engine's reset, map choice and attribute broadcasts, and the map-object reference
// table's life cycle. Their modules fill them in.

#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"

void mdb_find_reset() {}

void mdb_find_choice_reset() {}

void mdb_attr_bcast_start() {}

void mdb_attr_bcast_reset() {}

void mdb_wpt_init() {}

void mdb_wpt_start() {}

void mdb_wpt_stop() {}

void mdb_wpt_load() {}
