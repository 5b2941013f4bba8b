// The product search indexes of a find: the index contexts of the find's environment opened for a
// list of product indexes (index subfile, sort table and the label subfiles of the product's
// maps), kept open between the calls of a find and closed with the handle set that holds them.

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr_srch.h"

#include "FIL/fil.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace {

// A product's label slots: the label find and its slots in one block.
struct SlotTable {
    mdb_lbl_find find;
    mdb_lbl_slot slot[1]; // find.slot_count of them
};

mdb_lbl_find *slots_new(mdb_mdr_ctx *x, mdb_map_ctx *map, unsigned count, std::uint32_t kind) {
    const std::size_t bytes = sizeof(SlotTable) + (count - 1) * sizeof(mdb_lbl_slot);
    void *p = ::operator new(bytes, std::nothrow);
    if (!p)
        return nullptr;
    auto *t = new (p) SlotTable{};
    for (unsigned i = 1; i < count; ++i)
        new (&t->slot[i]) mdb_lbl_slot{};
    t->find = {map, x, static_cast<std::uint8_t>(kind), t->slot, count, false};
    return &t->find;
}

// The failures already logged, by product index id: a product whose index or sort table cannot
// be opened (one that does not fit its index makes the index unusable) is logged once, not at
// every find. Ids of product indexes run from 0x8000 to 0x81FF.
std::atomic<std::uint32_t> g_logged[16];

void log_once(mdb_map_id id) {
    const std::uint32_t bit = 1u << (id & 31);
    if (g_logged[(id & 0x1FF) >> 5].fetch_or(bit) & bit)
        return;
    err_log("MDB: product index %04X cannot be opened\r\n", id);
}

} // namespace

void mdb_mdr_log_reset() {
    for (auto &w : g_logged)
        w = 0;
    mdb_find_failed_reset();
}

void mdb_mdr_ctx_close(mdb_mdr_ctx *ctx) {
    mdb_lbl_find *f = ctx->slots;
    if (!f)
        return;
    ctx->slots = nullptr;
    // The map context never keeps a slot's handle past a name read (the label close forgets it),
    // so only the slots' own handles are closed here.
    for (unsigned i = 0; i < f->slot_count; ++i)
        if (f->slots[i].lbl.hdl)
            fil_sub_close(&f->slots[i].lbl.hdl);
    ::operator delete(reinterpret_cast<SlotTable *>(f));
}

int mdb_mdr_prod_open(mdb_find_env *env, const mdb_map_id *ids, unsigned n, std::uint32_t kind) {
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
            if (rc != 0) {
                log_once(id);
                break;
            }
            x->map_ctx = env->ctx;
            if (env->ctx) {
                x->slots = slots_new(x, env->ctx, env->k ? env->k : 1u, kind);
                if (!x->slots) {
                    rc = 1;
                    break;
                }
                mdb_mdr_maps_lbl_open(x->slots);
            }
        }
        x->map_ctx = env->ctx;
        if (x->slots) {
            x->slots->ctx = env->ctx;
            x->slots->kind = static_cast<std::uint8_t>(kind);
        }
        // Label reads of the index go through the map context: no map stays open in it.
        if (env->ctx && env->ctx->key != 0)
            mdb_map_close(env->ctx);
    }
    if (rc == 1)
        for (unsigned i = 0; i < env->n; ++i)
            if (env->idx[i].hdl)
                mdb_mdr_close(&env->idx[i]);
    return rc;
}
