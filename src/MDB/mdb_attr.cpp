// The attribute query entry: the attribute table by object type, the worker that opens the object's
// map and drives a handler over the requests, the fallback to the reference table, user points,
// and the lists of type-34 objects of a map.

#include "DBM/dbm.h"
#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The position of a type here is its row in the handler table. Types with bit 0x4000 are those of
// objects found through an index, so 0x18 and 0x4018 have rows of their own. The closing 0 must
// stay last: its row takes every type that is not listed.
constexpr std::uint16_t kTypes[] = {
    1,    2,    3,    4,    5,    6,    7,    8,    9,      0xA,    0xB,  0xC,
    0xD,  0xE,  0xF,  0x18, 0x10, 0x11, 0x12, 0x13, 0x1B,   0x401B, 0x14, 0x15,
    0x19, 0x16, 0x17, 0x1C, 0x1D, 0x20, 0x1F, 0x21, 0x4019, 0x4018, 0x1E, 0,
};
constexpr unsigned kAttrRows = sizeof kTypes / sizeof kTypes[0];

// The handlers this module brings for a type; the rest answer nothing until one is set.
mdb_attr_fn builtin(std::uint16_t type) {
    // Several types share one handler, so a handler that must tell them apart has to look at the
    // key's type. A type listed in kTypes without a case here, such as 2 or 7, gets mdb_attr_none.
    switch (type) {
    case 0x1B:
    case 0x401B:
        return &mdb_attr_t1b;
    case 0x0C:
    case 0x0D:
        return &mdb_attr_t0c;
    case 1:
        return &mdb_attr_t01;
    case 0x0E:
        return &mdb_attr_t0e;
    case 0x1F:
    case 0x21:
        return &mdb_attr_t1f;
    case 0x18:
    case 0x19:
    case 0x4018:
    case 0x4019:
        return &mdb_prod_obj_attr;
    case 8:
        return &mdb_attr_t08;
    case 9:
        return &mdb_attr_t09;
    case 0x0A:
        return &mdb_attr_t0a;
    case 0x11:
        return &mdb_attr_t11;
    case 0x17:
        return &mdb_attr_t17;
    case 0x0F:
    case 0x1E:
        return &mdb_attr_t0f;
    case 0x1C:
        return &mdb_attr_t1c;
    case 0x1D:
        return &mdb_attr_t1d;
    case 3:
        return &mdb_attr_t03;
    case 4:
    case 5:
        return &mdb_attr_t04;
    case 6:
        return &mdb_attr_t06;
    case 0x12:
        return &mdb_attr_t12;
    case 0x14:
    case 0x15:
        return &mdb_attr_t14;
    case 0x16:
        return &mdb_attr_t16;
    case 0x20:
        return &mdb_attr_t20;
    default:
        return &mdb_attr_none;
    }
}

// Guards the entries of the handler table. handlers() takes no lock itself, so its callers hold
// this mutex while they read or write an entry.
std::mutex g_tbl_mutex;
std::array<mdb_attr_fn, kAttrRows> &handlers() {
    // Built on the first call, which C++ makes safe between threads, so the table is complete
    // before a caller sees an entry of it.
    static std::array<mdb_attr_fn, kAttrRows> h = [] {
        std::array<mdb_attr_fn, kAttrRows> t{};
        for (unsigned i = 0; i < kAttrRows; ++i)
            t[i] = builtin(kTypes[i]);
        return t;
    }();
    return h;
}

// Returns a copy of the pointer and drops the lock before the handler runs. A handler may
// therefore call mdb_attr_tbl_set without a deadlock, and a change of the table takes effect from
// the next lookup.
mdb_attr_fn handler_at(unsigned row) {
    std::lock_guard<std::mutex> lk(g_tbl_mutex);
    return row < kAttrRows ? handlers()[row] : &mdb_attr_none;
}

// Bytes of work area that mdb_obj_get_attr allocates before a query of this type; with 0 it
// allocates none and the handler sees a null work pointer.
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

// How a value shows that it is missing: the marker the preset writes and the emptiness test reads.
enum class Mark : std::uint8_t {
    Byte0,     // a text or a byte code: the first byte 0
    Key,       // one key: map key 0
    Keys,      // size elements of keys: every map key 0
    U16_0,     // u16 0
    U16_1,     // u16 1 (attribute 100)
    U16_9,     // u16 9 (product class)
    U16_FFFF,  // u16 0xFFFF or more
    U32_0,     // u32 0
    U32_1s,    // u32 0xFFFFFFFF
    U32_7F,    // u32 0x7FFFFFFF
    Lat,       // position: latitude 0xBFFFFFFF
    Symbol,    // the symbol of no object; never empty
    Float1e25, // float 1e25
    Float0,    // float 0.0
    FF6,       // six bytes 0xFF
    FF4,       // four bytes 0xFF
    Zero4,     // four bytes 0
    Byte,      // a byte code other than 0 (kByteMark)
    ByteFF,    // a byte 0xFF or more
    Dist3,     // three words 0x7FFFFFFF
    At4FF,     // the byte at offset 4 0xFF or more
    Item,      // a list item of the extended attribute list
};

// The one place that ties an attribute id to its marker: preset writes by it and mdb_attr_is_empty
// tests by it, so the two cannot drift apart. It also fixes how many bytes a destination needs at
// least, for example 12 for attribute 110 and 6 for 44. An id without a case counts as a text or
// byte code. A new id with Mark::Byte needs a case in byte_mark as well.
Mark mark_of(std::uint32_t id) {
    switch (id) {
    case 6:
    case 15:
        return Mark::Key;
    case 16:
    case 97:
    case 104:
        return Mark::Keys;
    case 19:
    case 83:
    case 123:
    case 124:
    case 125:
    case 126:
        return Mark::U16_0;
    case 24:
    case 98:
    case 111:
        return Mark::Lat;
    case 25:
        return Mark::Symbol;
    case 26:
        return Mark::U32_7F;
    case 29:
    case 46:
    case 51:
    case 53:
    case 58:
    case 61:
    case 62:
    case 74:
    case 79:
        return Mark::Byte;
    case 33:
        return Mark::U16_9;
    case 34:
    case 35:
    case 37:
    case 49:
    case 50:
    case 59:
    case 95:
    case 109:
    case 119:
        return Mark::U32_0;
    case 117:
    case 118:
        return Mark::Float0;
    case 44:
    case 45:
    case 78:
        return Mark::FF6;
    case 48:
    case 52:
    case 57:
        return Mark::Zero4;
    case 63:
    case 64:
    case 65:
    case 66:
    case 68:
    case 69:
    case 73:
    case 75:
    case 76:
    case 81:
    case 82:
        return Mark::Float1e25;
    case 77:
        return Mark::FF4;
    case 90:
        return Mark::ByteFF;
    case 92:
        return Mark::U16_FFFF;
    case 99:
    case 114:
    case 115:
    case 116:
        return Mark::U32_1s;
    case 100:
        return Mark::U16_1;
    case 110:
        return Mark::Dist3;
    case 112:
    case 113:
        return Mark::At4FF;
    case 120:
    case 121:
        return Mark::Item;
    default:
        return Mark::Byte0;
    }
}

// The byte codes whose missing value is a code of its own, one past their range.
std::uint8_t byte_mark(std::uint32_t id) {
    switch (id) {
    case 29:
        return 8;
    case 46:
        return 26;
    case 51:
        return 5;
    case 53:
        return 2;
    case 58:
        return 29;
    case 61:
    case 62:
        return 6;
    case 74:
        return 9;
    case 79:
        return 0x20;
    default:
        return 0;
    }
}

// Elements the caller's key array can hold, 0 when no size is given. With 0, a Keys request gets
// no marker written and counts as empty.
unsigned elements(const mdb_attr_req &r) {
    return r.size ? static_cast<const mdb_attr_size *>(r.size)->size : 0;
}

constexpr float kNoValue = 1e25f;

// The empty markers of the requests, except those with a null destination or a bit in `skip`.
void preset(std::uint32_t count, mdb_attr_req *requests, std::uint32_t skip) {
    for (std::uint32_t i = 0; i < count; ++i) {
        mdb_attr_req &r = requests[i];
        // `skip` has bits for the first 32 requests only; the test of i keeps the shift within the
        // word, and requests from 32 on are always preset.
        if (!r.value || (i < 32 && (skip >> i & 1)))
            continue;
        auto *v = static_cast<std::uint8_t *>(r.value);
        switch (mark_of(r.id)) {
        case Mark::Byte0:
            v[0] = 0;
            break;
        case Mark::Key:
            mdb_obj_key_empty(static_cast<mdb_obj_key *>(r.value));
            break;
        case Mark::Keys:
            for (unsigned k = 0; k < elements(r); ++k)
                mdb_obj_key_empty(static_cast<mdb_obj_key *>(r.value) + k);
            break;
        case Mark::U16_0:
            utl_le_put16(v, 0);
            break;
        case Mark::U16_1:
            utl_le_put16(v, 1);
            break;
        case Mark::U16_9:
            utl_le_put16(v, 9);
            break;
        case Mark::U16_FFFF:
            utl_le_put16(v, 0xFFFF);
            break;
        // The float 0.0 has all bits 0, so both kinds are written as the same word.
        case Mark::U32_0:
        case Mark::Float0:
            utl_le_put32(v, 0);
            break;
        case Mark::U32_1s:
            utl_le_put32(v, 0xFFFFFFFF);
            break;
        case Mark::U32_7F:
            utl_le_put32(v, 0x7FFFFFFF);
            break;
        // Only the latitude word is written; whatever follows it in the destination keeps its old
        // content.
        case Mark::Lat:
            utl_le_put32(v, 0xBFFFFFFF);
            break;
        case Mark::Symbol:
            *static_cast<std::uint16_t *>(r.value) = mdb_typ_symbol(0, 0, 0xFF, nullptr);
            break;
        case Mark::Float1e25:
            std::memcpy(v, &kNoValue, sizeof kNoValue);
            break;
        case Mark::FF6:
            std::memset(v, 0xFF, 6);
            break;
        case Mark::FF4:
            std::memset(v, 0xFF, 4);
            break;
        case Mark::Zero4:
            std::memset(v, 0, 4);
            break;
        case Mark::Byte:
            v[0] = byte_mark(r.id);
            break;
        case Mark::ByteFF:
            v[0] = 0xFF;
            break;
        case Mark::Dist3:
            for (unsigned k = 0; k < 3; ++k)
                utl_le_put32(v + 4 * k, 0x7FFFFFFF);
            break;
        // Bytes 0 to 3 are left as they were, so they mean nothing while byte 4 is 0xFF.
        case Mark::At4FF:
            v[4] = 0xFF;
            break;
        // The text buffer belongs to the caller and may be null. The pointer itself is kept, only
        // the text is cut to nothing, and status 1 marks the item as not answered.
        case Mark::Item: {
            auto *item = static_cast<mdb_ext_text_val *>(r.value);
            if (item->text)
                item->text[0] = '\0';
            item->more = 0;
            item->status = 1;
            break;
        }
        }
    }
}

// Only the map key decides; the other fields of a key are not looked at. One key with a map key
// makes the whole array count as filled, and an array of no elements is empty.
bool empty_keys(const mdb_attr_req &r, unsigned n) {
    const auto *keys = static_cast<const mdb_obj_key *>(r.value);
    for (unsigned k = 0; k < n; ++k)
        if (keys[k].map_key != 0)
            return false;
    return true;
}

float float_at(const std::uint8_t *v) {
    // Copied by bytes, because a destination need not be aligned for a float.
    float f = 0;
    std::memcpy(&f, v, sizeof f);
    return f;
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

// Calls the handler of each row but the last with an empty key and a single request without a
// destination. Handlers must cope with the null state and null value here, and tell such a call by
// its id. One that serves several types is called once for each of its rows, so repeating the call
// must do no harm. The statuses are dropped, so one failing handler does not keep the rest from
// being called.
void bcast(std::uint32_t id) {
    mdb_obj_key key;
    mdb_obj_key_empty(&key);
    mdb_attr_req req{id, nullptr, nullptr};
    for (unsigned row = 0; row + 1 < kAttrRows; ++row) {
        std::uint32_t served = 0;
        // A fresh copy for each row, since a handler may change the key it is given.
        mdb_obj_key copy = key;
        handler_at(row)(&copy, 1, 0, &served, &req, nullptr);
    }
}

} // namespace

// The search stops before the last row, which is the answer for all unlisted types: 0x4018 gives
// row 33, while 0x4017 is not in the table and gives row 35.
unsigned mdb_attr_tbl_idx(std::uint16_t type) {
    for (unsigned i = 0; i + 1 < kAttrRows; ++i)
        if (kTypes[i] == type)
            return i;
    return kAttrRows - 1;
}

bool mdb_attr_tbl_set(std::uint16_t type, mdb_attr_fn fn) {
    const unsigned row = mdb_attr_tbl_idx(type);
    // An unlisted type has been mapped to the last row, so this comparison keeps it from replacing
    // the fallback. Type 0 does match there and sets the fallback itself.
    if (kTypes[row] != type)
        return false;
    std::lock_guard<std::mutex> lk(g_tbl_mutex);
    // A null function puts the module's own handler back.
    handlers()[row] = fn ? fn : builtin(type);
    return true;
}

// Marks the request as dealt with but returns 1, which ends the worker's loop and lets
// mdb_obj_attr_query turn to the reference table.
std::uint32_t mdb_attr_none(mdb_obj_key *, std::uint32_t, std::uint32_t index,
                            std::uint32_t *served, mdb_attr_req *, mdb_find_state *) {
    if (served && index < 32)
        *served |= 1u << index;
    return 1;
}

void mdb_attr_preset(std::uint32_t count, mdb_attr_req *requests, std::uint32_t skip) {
    preset(count, requests, skip);
}

// True when the destination still holds what preset wrote. A null entry or destination counts as
// empty, so callers need not test for it first. The result means something only for a request that
// was preset or answered before.
bool mdb_attr_is_empty(const mdb_attr_req *entry) {
    if (!entry || !entry->value)
        return true;
    const auto *v = static_cast<const std::uint8_t *>(entry->value);
    if (entry->id < 2 || entry->id > 126)
        return v[0] == 0;
    switch (mark_of(entry->id)) {
    case Mark::Byte0:
        return v[0] == 0;
    case Mark::Key:
        return empty_keys(*entry, 1);
    case Mark::Keys:
        return empty_keys(*entry, elements(*entry));
    case Mark::U16_0:
        return utl_le_u16(v) == 0;
    case Mark::U16_1:
        return utl_le_u16(v) == 1;
    case Mark::U16_9:
        return utl_le_u16(v) == 9;
    case Mark::U16_FFFF:
        return utl_le_u16(v) == 0xFFFF;
    case Mark::U32_0:
        return utl_le_u32(v) == 0;
    // Compared as a float, so a negative zero counts as empty too.
    case Mark::Float0:
        return float_at(v) == 0.0f;
    case Mark::U32_1s:
        return utl_le_u32(v) == 0xFFFFFFFF;
    case Mark::U32_7F:
        return utl_le_u32(v) == 0x7FFFFFFF;
    case Mark::Lat:
        return utl_le_u32(v) == 0xBFFFFFFF;
    case Mark::Symbol:
        return false;
    case Mark::Float1e25:
        // An exact comparison works here because preset copied the bits of this same constant.
        return float_at(v) == kNoValue;
    case Mark::FF6:
        return std::all_of(v, v + 6, [](std::uint8_t b) { return b == 0xFF; });
    case Mark::FF4:
        return std::all_of(v, v + 4, [](std::uint8_t b) { return b == 0xFF; });
    case Mark::Zero4:
        return std::all_of(v, v + 4, [](std::uint8_t b) { return b == 0; });
    case Mark::Byte:
        return v[0] == byte_mark(entry->id);
    case Mark::ByteFF:
        return v[0] == 0xFF;
    case Mark::Dist3:
        // All three words must hold the marker; a single known distance makes the value count as
        // present.
        return utl_le_u32(v) == 0x7FFFFFFF && utl_le_u32(v + 4) == 0x7FFFFFFF &&
               utl_le_u32(v + 8) == 0x7FFFFFFF;
    case Mark::At4FF:
        return v[4] == 0xFF;
    case Mark::Item: {
        const auto *item = static_cast<const mdb_ext_text_val *>(entry->value);
        return (!item->text || item->text[0] == '\0') && item->more == 0 && item->status == 1;
    }
    }
    return true;
}

// Start and reset differ only in the request id the handlers see, 1 here and 0 for the reset.
void mdb_attr_bcast_start() {
    bcast(1);
}

void mdb_attr_bcast_reset() {
    bcast(0);
}

// Drives one handler over the requests of one object. The markers are written before any check, so
// after an early return each request with a destination reads as it would for an unknown value.
// Returns 0 when the handler got through all requests, 1 for an empty key, too many requests or no
// map, else the status of the failing open or handler. With a context in `state`, the caller must
// hold that context's semaphore.
std::uint32_t mdb_obj_attr_run(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests,
                               unsigned, mdb_find_state *state) {
    // Handlers get this copy, whose type may be replaced below; the caller's key stays unchanged.
    mdb_obj_key copy = *key;
    std::uint32_t served = 0;
    preset(count, requests, 0);
    if (state)
        state->n = 1;
    if (copy.map_key == 0 || count > MDB_ATTR_MAX)
        return 1;
    if (count == 0)
        return 0;
    // An object of an index carries its map id in the key, any other is looked up by map key. The
    // table type then gets bit 0x4000, while the copied key keeps the plain byte: type 0x18 from
    // an index runs the handler of 0x4018 with copy.type 0x18.
    const bool indexed = mdb_obj_is_idx_prod(&copy);
    const mdb_map_id id = indexed ? mdb_key_map_id(copy) : mdb_map_id_of_key(copy.map_key);
    std::uint16_t type = pseudo_type(requests[0].id, copy.type);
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
        // The map is opened again before each call, so a handler finds the object's map open even
        // if the previous call left another one in the context. Type 0x18, with or without the
        // index bit, runs without an open here, as does a query without a context.
        if ((type & 0xFF) != 0x18 && state && state->ctx) {
            const int open = indexed ? mdb_mdr_prod_open(state, &id, 1, copy.type)
                                     : mdb_map_open(state->ctx, id);
            if (open != 0)
                return static_cast<std::uint32_t>(open);
        }
        // A handler may answer more requests than the one at i and sets their bits in `served`. If
        // the call for request 0 sets bits 0, 1 and 3, the next call is for 2 and then 3 is passed
        // over. A failure ends the loop, and requests not reached keep their markers.
        rc = fn(&copy, count, i, &served, requests, state);
        ++i;
        while (i < count && (served >> i & 1))
            ++i;
    }
    return rc;
}

int mdb_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (count > MDB_ATTR_MAX) {
        // Refused whole, but no caller reads a stale value as an answer.
        preset(count, requests, 0);
        return 1;
    }
    if (count == 0)
        return key->map_key == 0 ? 1 : 0;
    const std::uint32_t first = requests[0].id;
    // These ids and id 10 below ask for something that belongs to no object, so an empty key is
    // valid for them. Only the first request is looked at, so such a query must start with one.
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
    // Road positions are asked for every fix, mostly of a section the handler keeps measured:
    // their handler reads neither the work area nor the find buffers, so their query takes
    // neither and a kept section costs little more than its lookup.
    const bool road_pos = (key->type == MDB_OBJ_ROAD_NODE || key->type == MDB_OBJ_ROAD_POS) &&
                          !mdb_obj_is_idx_prod(key);
    // Zero stays the sign for no work area, both for the handler and for the release at the end.
    tsk_mhndl work = 0;
    void *work_ptr = nullptr;
    if (const std::uint32_t size = road_pos ? 0 : work_size(key->type)) {
        if (tsk_mem_alloc(size, 0, &work) == 0)
            return 1;
        work_ptr = tsk_mem_lock(work);
    }
    const unsigned row = mdb_attr_tbl_idx(key->type);
    // The list and the state live on this stack frame, so a handler must not keep a pointer to
    // them after it returns.
    mdb_glbl_list glbl{};
    mdb_glbl_list_get(key->type, &glbl);
    mdb_find_state state{};
    state.glbl = &glbl;
    state.work = work_ptr;
    state.n = 1;
    state.k = 1;
    tsk_sem *sem = nullptr;
    state.ctx = mdb_ctx_info(&sem);
    // Held from before the find buffers are taken until they are freed, since the opens and the
    // handler work on a context shared with other tasks. Each return below has to give it back.
    tsk_sem_take(sem);
    if (!road_pos && mdb_find_call_bufs(&state, false) != 0) {
        tsk_mem_free(&work);
        tsk_sem_give(sem);
        return 1;
    }
    const std::uint32_t rc = mdb_obj_attr_run(key, count, requests, row, &state);
    mdb_find_call_bufs_free(&state);
    if (work != 0)
        tsk_mem_free(&work);
    tsk_sem_give(sem);
    return static_cast<int>(rc);
}

// Asks the reference table with the same `served` scheme as the worker, but without opening a map.
// It writes no markers itself, so requests it leaves alone keep what they held on entry. The first
// failure ends it with that status.
int mdb_wpt_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (key->map_key == 0 || count > MDB_ATTR_MAX)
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

// Any failure of the first query leads to the second, and its own status is lost. Values filled
// before that failure stay in place unless the reference table overwrites them, so on failure the
// requests may be a mix of answers and markers.
int mdb_obj_attr_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    if (mdb_obj_get_attr(key, count, requests) == 0)
        return 0;
    return mdb_wpt_obj_get_attr(key, count, requests);
}

// Creates a user point and returns its key and number. True means that the record was created; on
// false, *key may already be filled, so callers go by the result and not by the key.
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
    // A lookup result of 0 means the key is taken, so the ref is raised until a key is not found.
    // If the keys with 0xFFFFF000 and 0xFFFFF001 exist, the new point gets 0xFFFFF002. The stop at
    // 0xFFFFFFFF keeps the ref from wrapping to 0.
    while (mdb_wpt_find(3, key, &slot) == 0 && d.ref != 0xFFFFFFFF) {
        ++d.ref;
        mdb_obj_key_make(MDB_OBJ_AT_POS, key, &d);
    }
    std::uint8_t packed[16];
    mdb_obj_key_pack(*key, packed);
    // Success is 1 for this call, unlike the find and open calls here, where it is 0.
    if (dbm_wpt_create(3, packed, wpt) != 1)
        return false;
    // make_unique zeroes the description, so the fields not set below are 0.
    auto desc = std::make_unique<mdb_wpt_desc>();
    desc->map_type = 0;
    desc->subtype = 0xFF;
    desc->pos_code = 0;
    desc->lat = lat;
    desc->lon = lon;
    desc->value = 0;
    // At most 50 bytes of the name are kept, and a null name gives an empty text.
    std::snprintf(desc->text1, sizeof desc->text1, "%.50s", name ? name : "");
    std::uint16_t local = 0xFFFF;
    dbm_wpt_call(&local, wpt, 2, 0);
    // The description goes in under the number that dbm_wpt_call put into `local`, not under *wpt.
    mdb_wpt_obj(11, local, desc.get());
    return true;
}

// Makes a key for each record of the map's table without reading the records, only from the two
// sizes: 30 bytes in records of 10 give refs 1, 2 and 3, or just 1 and 2 with a capacity of 2.
// Results past *count are empty keys. A map without such records gives 0 with a count of 0, so a
// nonzero status means the open failed.
int mdb_map_t34_list(const mdb_obj_key *key, unsigned capacity, unsigned *count,
                     mdb_find_res *results) {
    *count = 0;
    for (unsigned i = 0; i < capacity; ++i)
        mdb_obj_key_empty(&results[i]);
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_search(&sem);
    tsk_sem_take(sem);
    const int rc = mdb_map_open(ctx, mdb_map_id_of_key(key->map_key));
    // The test of the record size also keeps the division below from dividing by zero.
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

// Gives the record only when the map has exactly one, that is when the table is as long as one
// record. No record, several records and a failed open all give 1 and an empty key, so the open's
// own status is not passed on.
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
