// The attribute query entry: the attribute table by object type, the worker that opens the object's
// map and drives a handler over the requests, the fallback to the reference table, user points,
// and the lists of type-34 objects of a map.

#include "DBM/dbm.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "TSK/tsk.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr std::uint16_t kTypes[] = {
    1,    2,    3,    4,    5,    6,    7,    8,    9,      0xA,    0xB,  0xC,
    0xD,  0xE,  0xF,  0x18, 0x10, 0x11, 0x12, 0x13, 0x1B,   0x401B, 0x14, 0x15,
    0x19, 0x16, 0x17, 0x1C, 0x1D, 0x20, 0x1F, 0x21, 0x4019, 0x4018, 0,
};
constexpr unsigned kRows = sizeof kTypes / sizeof kTypes[0];

// The handlers this module brings for a type; the rest answer nothing until one is set.
mdb_attr_fn builtin(std::uint16_t type) {
    switch (type) {
    case 0x1B:
    case 0x401B:
        return &mdb_attr_t1b;
    case 0x0C:
    case 0x0D:
        return &mdb_attr_t0c;
    case 6:
    case 0x16:
        return &mdb_attr_area_lbl;
    default:
        return &mdb_attr_none;
    }
}

std::mutex g_tbl_mutex;
std::array<mdb_attr_fn, kRows> &handlers() {
    static std::array<mdb_attr_fn, kRows> h = [] {
        std::array<mdb_attr_fn, kRows> t{};
        for (unsigned i = 0; i < kRows; ++i)
            t[i] = builtin(kTypes[i]);
        return t;
    }();
    return h;
}

mdb_attr_fn handler_at(unsigned row) {
    std::lock_guard<std::mutex> lk(g_tbl_mutex);
    return row < kRows ? handlers()[row] : &mdb_attr_none;
}

std::uint32_t work_size(std::uint16_t type) {
    switch (type) {
    case 1:
        return 2160;
    case 0xE:
    case 0xF:
    case 0x1E:
    case 0x1F:
    case 0x21:
        return 4488;
    default:
        return 0;
    }
}

// Empty markers of the values the callers here read.
void preset(std::uint32_t count, mdb_attr_req *requests) {
    for (std::uint32_t i = 0; i < count; ++i) {
        mdb_attr_req &r = requests[i];
        if (!r.value)
            continue;
        switch (r.id) {
        case 24:
        case 98:
        case 111:
            utl_le_put32(static_cast<std::uint8_t *>(r.value), 0xBFFFFFFF);
            break;
        case 25:
            *static_cast<std::uint16_t *>(r.value) = MDB_SMBL_DEFAULT;
            break;
        case 90:
            *static_cast<std::uint8_t *>(r.value) = 0xFF;
            break;
        case 92:
            *static_cast<std::uint16_t *>(r.value) = 0xFFFF;
            break;
        case 10:
        case 44:
        case 45:
        case 120:
        case 121:
        case 123:
        case 124:
        case 125:
        case 126:
        case 127:
            break; // input records of their own
        default:
            *static_cast<std::uint8_t *>(r.value) = 0;
            break;
        }
    }
}

// The type that a first request of 127, 100, 109 or 4 stands for.
std::uint16_t pseudo_type(std::uint32_t id, std::uint16_t type) {
    switch (id) {
    case 127:
        return 0x1B;
    case 100:
        return 0x1C;
    case 109:
        return 0x1D;
    case 4:
        return 0x23;
    default:
        return type;
    }
}

void bcast(std::uint32_t id) {
    mdb_obj_key key;
    mdb_obj_key_empty(&key);
    mdb_attr_req req{id, nullptr, nullptr};
    for (unsigned row = 0; row < kRows; ++row) {
        std::uint32_t served = 0;
        mdb_obj_key copy = key;
        handler_at(row)(&copy, 1, 0, &served, &req, nullptr);
    }
}

} // namespace

unsigned mdb_attr_tbl_idx(std::uint16_t type) {
    for (unsigned i = 0; i + 1 < kRows; ++i)
        if (kTypes[i] == type)
            return i;
    return kRows - 1;
}

bool mdb_attr_tbl_set(std::uint16_t type, mdb_attr_fn fn) {
    const unsigned row = mdb_attr_tbl_idx(type);
    if (kTypes[row] != type)
        return false;
    std::lock_guard<std::mutex> lk(g_tbl_mutex);
    handlers()[row] = fn ? fn : builtin(type);
    return true;
}

std::uint32_t mdb_attr_none(mdb_obj_key *, std::uint32_t, std::uint32_t index,
                            std::uint32_t *served, mdb_attr_req *, mdb_find_state *) {
    if (served && index < 32)
        *served |= 1u << index;
    return 1;
}

void mdb_attr_bcast_start() {
    bcast(1);
}

void mdb_attr_bcast_reset() {
    bcast(0);
}

std::uint32_t mdb_attr_area_names(std::uint32_t, std::uint32_t, mdb_attr_req *) {
    return 1;
}

std::uint32_t mdb_obj_attr_run(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests,
                               unsigned, mdb_find_state *state) {
    mdb_obj_key copy = *key;
    std::uint32_t served = 0;
    if (count > 32)
        return 1;
    preset(count, requests);
    if (state)
        state->n = 1;
    if (copy.map_key == 0 || count == 0)
        return 1;
    const bool indexed = mdb_obj_is_idx_prod(&copy);
    const mdb_map_id id = indexed ? mdb_key_map_id(copy) : mdb_map_id_of_key(copy.map_key);
    std::uint16_t type = pseudo_type(requests[0].id, copy.type);
    if (type == 0x1B || type == 0x1C || type == 0x1D || type == 0x23)
        copy.type = static_cast<std::uint8_t>(type);
    if (indexed)
        type |= 0x4000;
    const unsigned row = mdb_attr_tbl_idx(type);
    if (id == MDB_NO_MAP)
        return 1;
    const mdb_attr_fn fn = handler_at(row);
    std::uint32_t rc = 0;
    std::uint32_t i = 0;
    while (i < count && rc == 0) {
        if ((type & 0xFF) != 0x18 && state && state->ctx && !indexed) {
            if (mdb_map_open(state->ctx, id) != 0)
                return 1;
        }
        rc = fn(&copy, count, i, &served, requests, state);
        // A handler that served nothing ends the loop.
        const std::uint32_t before = i;
        ++i;
        while (i < count && (served >> i & 1))
            ++i;
        if (!(served >> before & 1) && rc == 0)
            served |= 1u << before;
    }
    return rc;
}

int mdb_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (count > 32 || count == 0)
        return 1;
    const std::uint32_t first = requests[0].id;
    if (key->map_key == 0 && first >= 123 && first <= 126)
        return mdb_attr_lists(requests);
    if (key->map_key == 0 && first == 10) {
        tsk_sem *sem = nullptr;
        mdb_ctx_info(&sem);
        tsk_sem_take(sem);
        const std::uint32_t rc = mdb_attr_area_names(count, 0, requests);
        tsk_sem_give(sem);
        return static_cast<int>(rc);
    }
    tsk_mhndl work = 0;
    void *work_ptr = nullptr;
    if (const std::uint32_t size = work_size(key->type)) {
        if (tsk_mem_alloc(size, 0, &work) == 0)
            return 1;
        work_ptr = tsk_mem_lock(work);
    }
    const unsigned row = mdb_attr_tbl_idx(key->type);
    mdb_glbl_list glbl{};
    mdb_glbl_list_get(key->type, &glbl);
    mdb_find_state state{};
    state.glbl = &glbl;
    state.work = work_ptr;
    state.n = 1;
    tsk_sem *sem = nullptr;
    state.ctx = mdb_ctx_info(&sem);
    tsk_sem_take(sem);
    std::uint32_t ih = 0, fh = 0;
    if (mdb_find_bufs_alloc(&ih, &fh, &state, false) != 0) {
        tsk_mem_free(&work);
        tsk_sem_give(sem);
        return 1;
    }
    const std::uint32_t rc = mdb_obj_attr_run(key, count, requests, row, &state);
    tsk_mem_free(&work);
    tsk_mem_free(&ih);
    tsk_mem_free(&fh);
    tsk_sem_give(sem);
    return static_cast<int>(rc);
}

int mdb_wpt_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (key->map_key == 0 || count > 31)
        return 1;
    std::uint32_t served = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0 && (served >> i & 1))
            continue;
        if (const int rc = mdb_wpt_attr_get(key, count, i, &served, requests))
            return rc;
    }
    return 0;
}

int mdb_obj_attr_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (mdb_obj_get_attr(key, count, requests) == 0)
        return 0;
    return mdb_wpt_obj_get_attr(key, count, requests);
}

bool mdb_usr_pt_make(std::int32_t lat, std::int32_t lon, const char *name, mdb_obj_key *key,
                     std::uint16_t *wpt) {
    *wpt = 0xFFFF;
    mdb_obj_desc d{};
    d.map_key = 0x80010000;
    d.lat = lat;
    d.lon = lon;
    d.ref = 0xFFFFF000;
    mdb_obj_key_make(MDB_OBJ_AT_POS, key, &d);
    std::uint16_t slot = 0;
    while (mdb_wpt_find(3, key, &slot) == 0 && d.ref != 0xFFFFFFFF) {
        ++d.ref;
        mdb_obj_key_make(MDB_OBJ_AT_POS, key, &d);
    }
    std::uint8_t packed[16];
    mdb_obj_key_pack(*key, packed);
    if (dbm_wpt_create(3, packed, wpt) != 1)
        return false;
    auto desc = std::make_unique<mdb_wpt_desc>();
    desc->map_type = 0;
    desc->subtype = 0xFF;
    desc->pos_code = 0;
    desc->lat = lat;
    desc->lon = lon;
    desc->value = 0;
    std::snprintf(desc->text1, sizeof desc->text1, "%.50s", name ? name : "");
    std::uint16_t local = 0xFFFF;
    dbm_wpt_call(&local, wpt, 2, 0);
    mdb_wpt_obj(11, local, desc.get());
    return true;
}

int mdb_map_t34_list(const mdb_obj_key *key, unsigned capacity, unsigned *count,
                     mdb_find_res *results) {
    *count = 0;
    for (unsigned i = 0; i < capacity; ++i)
        mdb_obj_key_empty(&results[i]);
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_search(&sem);
    tsk_sem_take(sem);
    const int rc = mdb_map_open(ctx, mdb_map_id_of_key(key->map_key));
    if (rc == 0 && ctx->lbl.attr_rec_size != 0) {
        const std::uint32_t n = ctx->lbl.attr_size / ctx->lbl.attr_rec_size;
        for (std::uint32_t i = 0; i < n && *count < capacity; ++i) {
            mdb_find_res &r = results[*count];
            mdb_obj_key_empty(&r);
            r.map_key = key->map_key;
            r.ref = i + 1;
            r.type = 34;
            ++*count;
        }
    }
    tsk_sem_give(sem);
    return rc;
}

int mdb_map_t34_one(const mdb_obj_key *key, mdb_find_res *result) {
    mdb_obj_key_empty(result);
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_search(&sem);
    tsk_sem_take(sem);
    int rc = mdb_map_open(ctx, mdb_map_id_of_key(key->map_key));
    if (rc == 0 && ctx->lbl.attr_rec_size != 0 && ctx->lbl.attr_size == ctx->lbl.attr_rec_size) {
        result->map_key = key->map_key;
        result->ref = 1;
        result->type = 34;
    } else {
        rc = 1;
    }
    tsk_sem_give(sem);
    return rc;
}
