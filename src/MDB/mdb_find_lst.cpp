// Finds over the list of loaded maps: the loaded maps as map-product objects and the steps through
// them, and the map-product object of the map or product a find runs in (the scope step).

#include "MDB/mdb_find_req.h"

#include "MDB/mdb_int.h"

namespace {

constexpr mdb_loc_sel kFindLstMaps = 3;

bool in_mode(mdb_map_id id, std::uint8_t mode) {
    if (mode == 1)
        return mdb_map_cur_loc_on(id);
    if (mode == 2)
        return !mdb_map_cur_loc_on(id);
    return true;
}

// Whether a map id names a loaded map the list walks.
bool listed(mdb_map_id id) {
    return id != MDB_NO_MAP && mdb_map_id_valid(id);
}

void put_result(mdb_find_maplist *rec, mdb_map_id id, mdb_find_res *res) {
    mdb_obj_key k;
    mdb_obj_key_empty(&k);
    if (id != MDB_NO_MAP)
        mdb_map_get_info(id, &k); // {map key, reference, 0x18, map id}
    rec->cur = k;
    rec->cur_id = id;
    if (res)
        *res = k;
}

} // namespace

int mdb_find_t14(void *request, mdb_find_res *results, mdb_find_env *) {
    auto *r = static_cast<mdb_find_req14 *>(request);
    if (!r || !r->list)
        return 1;
    mdb_find_maplist *rec = r->list;
    rec->magic = MDB_LIST_MAGIC;
    rec->mode = r->mode <= 2 ? static_cast<std::uint8_t>(r->mode) : 0xFF;
    rec->offset = 0;
    mdb_map_id start = mdb_map_next(MDB_NO_MAP, kFindLstMaps);
    // The maps of the current storage location come first in the walk: the offset counts them,
    // and the positions of the other locations' maps lie behind it.
    for (mdb_map_id id = start; listed(id) && mdb_map_cur_loc_on(id);
         id = mdb_map_next(id, kFindLstMaps))
        ++rec->offset;
    std::int32_t skipped = 0;
    if (rec->mode == 1 || rec->mode == 2)
        while (listed(start) && !in_mode(start, rec->mode)) {
            start = mdb_map_next(start, kFindLstMaps);
            ++skipped;
        }
    if (rec->mode > 2 || !listed(start)) {
        rec->pos = 0;
        rec->last = -1;
        put_result(rec, MDB_NO_MAP, results);
        return 1;
    }
    if (rec->mode == 1) {
        // Absolute positions: the start's place among all maps; the last is the offset.
        rec->pos = skipped;
        rec->last = rec->offset;
    } else {
        rec->pos = 0;
        rec->last = rec->mode == 2 ? mdb_map_total() - rec->offset : mdb_map_total() - 1;
    }
    put_result(rec, start, results);
    return 0;
}

int mdb_find_in_t18(void *request, mdb_find_res *results, mdb_find_env *) {
    auto *r = static_cast<mdb_find_step_req *>(request);
    if (!r || !r->anchor)
        return 1;
    auto *rec = reinterpret_cast<mdb_find_maplist *>(r->anchor);
    if (rec->magic != MDB_LIST_MAGIC || rec->mode > 2)
        return 1;
    const std::uint8_t mode = rec->mode;
    // The other locations' positions are kept behind the offset: the walk counts from the first
    // map of all.
    const std::int32_t shift = mode == 2 ? rec->offset : 0;
    std::int32_t pos = rec->pos + shift;
    mdb_map_id id = rec->cur_id;
    std::uint32_t moved = 0;
    if (r->step == MDB_STEP_LAST) {
        // From the last map of all back to the last of the mode.
        pos = mode == 0 ? rec->last : mdb_map_total() - 1;
        id = mdb_map_prev(MDB_NO_MAP, kFindLstMaps);
        while (mode != 0 && listed(id) && !in_mode(id, mode)) {
            id = mdb_map_prev(id, kFindLstMaps);
            --pos;
        }
    } else if (r->step == MDB_STEP_FIRST) {
        pos = 0;
        id = mdb_map_next(MDB_NO_MAP, kFindLstMaps);
        while (mode != 0 && listed(id) && !in_mode(id, mode)) {
            id = mdb_map_next(id, kFindLstMaps);
            ++pos;
        }
    } else {
        const bool forward = r->step >= 0;
        const std::uint32_t n = forward ? static_cast<std::uint32_t>(r->step)
                                        : 0u - static_cast<std::uint32_t>(r->step);
        if (!listed(id) || !in_mode(id, mode))
            return 1;
        const int dir = forward ? 1 : -1;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int32_t at = pos + dir;
            mdb_map_id next =
                forward ? mdb_map_next(id, kFindLstMaps) : mdb_map_prev(id, kFindLstMaps);
            while (listed(next) && !in_mode(next, mode)) {
                next =
                    forward ? mdb_map_next(next, kFindLstMaps) : mdb_map_prev(next, kFindLstMaps);
                at += dir;
            }
            if (!listed(next))
                break;
            id = next;
            pos = at;
            ++moved;
        }
    }
    if (listed(id) && in_mode(id, mode)) {
        rec->pos = pos - shift;
        rec->cur_id = id;
    } else {
        rec->cur_id = MDB_NO_MAP;
    }
    if (r->moved)
        *r->moved = moved;
    put_result(rec, rec->cur_id, results);
    return rec->cur_id == MDB_NO_MAP ? 1 : 0;
}

int mdb_find_t19(void *, mdb_find_res *out, mdb_find_env *env) {
    if (!out || !env)
        return 1;
    if (env->ctx && env->ctx->key != 0 && env->ctx->tre.hdl) {
        out->map_key = env->ctx->key;
        out->data[1] = static_cast<std::uint8_t>(env->ctx->id);
        out->data[2] = static_cast<std::uint8_t>(env->ctx->id >> 8);
    } else if (env->idx && env->idx[0].hdl) {
        out->map_key = 0x80000000;
        out->data[1] = static_cast<std::uint8_t>(env->idx[0].id);
        out->data[2] = static_cast<std::uint8_t>(env->idx[0].id >> 8);
    }
    out->ref = 0xFFFFFFFF;
    out->type = 0x19;
    return 0;
}
