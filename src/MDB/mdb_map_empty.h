// Emptying a map context without touching its sort table's character records and tables, which
// are most of its size and are read only while a sort table is loaded (loading clears them).
#pragma once

#include "MDB/mdb.h"

// The context then holds no map: mdb_map_open opens into it and mdb_map_close does nothing.
void mdb_map_ctx_empty(mdb_map_ctx *ctx);
