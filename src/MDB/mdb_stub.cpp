// The find engine's map-choice reset, which has nothing to do until the find engine keeps a
// map-choice mode.

#include "MDB/mdb_find.h"

void mdb_find_choice_reset() {}
