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

// The next (or previous) map of the mode after id; 0xFFFF at the end.
mdb_map_id step_one(mdb_map_id id, std::uint8_t mode, bool forward) {
    do {
        id = forward ? mdb_map_next(id, kFindLstMaps) : mdb_map_prev(id, kFindLstMaps);
        if (id == MDB_NO_MAP)
            return MDB_NO_MAP;
    } while (mdb_map_id_valid(id) && !in_mode(id, mode));
    return mdb_map_id_valid(id) ? id : MDB_NO_MAP;
}

mdb_map_id find_lst_first_of(std::uint8_t mode) {
    mdb_map_id id = mdb_map_next(MDB_NO_MAP, kFindLstMaps);
    while (id != MDB_NO_MAP && !in_mode(id, mode))
        id = mdb_map_next(id, kFindLstMaps);
    return id;
}

mdb_map_id last_of(std::uint8_t mode) {
    mdb_map_id id = mdb_map_prev(MDB_NO_MAP, kFindLstMaps);
    while (id != MDB_NO_MAP && !in_mode(id, mode))
        id = mdb_map_prev(id, kFindLstMaps);
    return id;
}

// The number of maps of the mode.
std::int32_t mode_count(std::uint8_t mode) {
    std::int32_t n = 0;
    for (mdb_map_id id = find_lst_first_of(mode); id != MDB_NO_MAP; id = step_one(id, mode, true))
        ++n;
    return n;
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
    // The maps of the current storage location come first in the walk.
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, kFindLstMaps);
         id != MDB_NO_MAP && mdb_map_cur_loc_on(id); id = mdb_map_next(id, kFindLstMaps))
        ++rec->offset;
    const mdb_map_id start = rec->mode <= 2 ? find_lst_first_of(rec->mode) : MDB_NO_MAP;
    if (start == MDB_NO_MAP) {
        rec->pos = 0;
        rec->last = -1;
        put_result(rec, MDB_NO_MAP, results);
        return 1;
    }
    rec->pos = 0;
    rec->last = mode_count(rec->mode) - 1;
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
    std::uint32_t moved = 0;
    if (r->step == MDB_STEP_LAST) {
        rec->cur_id = last_of(mode);
        rec->pos = rec->last;
    } else if (r->step == MDB_STEP_FIRST) {
        rec->cur_id = find_lst_first_of(mode);
        rec->pos = 0;
    } else {
        const bool forward = r->step >= 0;
        const std::uint32_t n = forward ? static_cast<std::uint32_t>(r->step)
                                        : 0u - static_cast<std::uint32_t>(r->step);
        mdb_map_id id = rec->cur_id;
        if (!mdb_map_id_valid(id) || !in_mode(id, mode))
            return 1;
        for (std::uint32_t i = 0; i < n; ++i) {
            const mdb_map_id next = step_one(id, mode, forward);
            if (next == MDB_NO_MAP)
                break;
            id = next;
            rec->pos += forward ? 1 : -1;
            ++moved;
        }
        rec->cur_id = id;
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
