// The product search indexes of a find: the index contexts of the find's environment opened for a
// list of product indexes (index subfile and sort table), kept open between the calls of a find.

#include "MDB/mdb_find_req.h"

#include "MDB/mdb_int.h"
#include "TSK/tsk.h"

#include <cstdio>

int mdb_mdr_prod_open(mdb_find_env *env, const mdb_map_id *ids, unsigned n, std::uint32_t) {
    if (!env || !env->idx)
        return 1;
    if (!env->files)
        return 0;
    int rc = 0;
    for (unsigned i = 0; i < n && i < env->n && rc == 0; ++i) {
        const mdb_map_id id = ids[i];
        if (id == MDB_NO_MAP || (id >> 12) != 8)
            break;
        mdb_mdr_ctx *x = &env->idx[i];
        const mdb_idx_rec *rec = mdb_idx_get(id);
        if (!rec) {
            rc = 1;
            break;
        }
        if (!x->hdl || x->id != id) {
            char name[11];
            std::snprintf(name, sizeof name, "%u:????????", rec[0] & 7u);
            const bool srt = utl_le_u16(rec + 4) != 0xFFFF;
            rc = mdb_mdr_open(x, name, srt ? name : nullptr, id);
            if (rc != 0)
                err_log("MDB: product index %04X cannot be opened\r\n", id);
        }
        x->map_ctx = env->ctx;
        x->slots = nullptr;
        // Label reads of the index go through the map context: no map stays open in it.
        if (rc == 0 && env->ctx && env->ctx->key != 0)
            mdb_map_close(env->ctx);
    }
    if (rc == 1)
        for (unsigned i = 0; i < env->n; ++i)
            if (env->idx[i].hdl)
                mdb_mdr_close(&env->idx[i]);
    return rc;
}
