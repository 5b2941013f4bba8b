// The waypoint index space: four classes of waypoint indexes (user waypoints, PDB route points,
// map-object waypoints, invalid), each with its first index and its operations, and the sweep of
// route points and map waypoints that nothing refers to any more.

#include "DBM/dbm.h"

#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "PDB/pdb.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "UTL/utl_str.h"
#include "VPM/vpm.h"

#include <bitset>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kNoName[] = "__________";
constexpr std::uint16_t kInvalidSymbol = 133;
constexpr std::uint8_t kKindNone = 20;

// The operations of one class of indexes. A class begins at its first index and ends where the
// next one begins. The dispatchers call these pointers without a null check, so a new class must
// fill in each of them.
struct dbm_class_type {
    dbm_wpt_idx first;
    void (*conv)(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in);
    std::uint8_t (*create)(std::uint8_t code, const void *input, std::uint16_t *out);
    std::uint8_t (*get_attr)(std::uint8_t attr, dbm_wpt_idx idx, void *out);
    std::uint8_t (*del)(std::uint8_t code, dbm_wpt_idx idx);
    bool (*next)(dbm_wpt_idx *idx);
};

// Copies the terminator too, so the buffer needs at least 11 bytes.
void no_name(void *out) {
    std::memcpy(out, kNoName, sizeof kNoName);
}

std::uint8_t none_create(std::uint8_t, const void *, std::uint16_t *out) {
    *out = 0xFFFF;
    return 0;
}

// User waypoints: the slots of the user waypoint store.
std::uint8_t user_create(std::uint8_t, const void *input, std::uint16_t *out) {
    return udb_wpt_add(0, static_cast<const udb_wpt_rec *>(input), out) == UDB_OK ? 1 : 0;
}

// Puts at most 24 characters into a 26-byte buffer; the precision also bounds the read of the
// local copy. On failure the buffer holds the underscore placeholder and the result is 0.
std::uint8_t user_name(dbm_wpt_idx idx, void *out) {
    char name[25];
    if (udb_wpt_get(22, idx, name) != UDB_OK) {
        no_name(out);
        return 0;
    }
    std::snprintf(static_cast<char *>(out), 26, "%.24s", name);
    return 1;
}

std::uint8_t user_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        // Clears the whole 36-byte summary first. All three reads are then tried even if one
        // fails, so a result of 0 can still come with some fields filled in.
        std::memset(b, 0, 36);
        const std::uint8_t rn = user_name(idx, b);
        const std::uint8_t rs = udb_wpt_get(24, idx, b + 26);
        const std::uint8_t rp = udb_wpt_get(23, idx, b + 28);
        return rn == 1 && rs == UDB_OK && rp == UDB_OK ? 1 : 0;
    }
    case 6:
        if (udb_wpt_get(17, idx, out) != UDB_OK) {
            *static_cast<std::uint8_t *>(out) = kKindNone;
            return 0;
        }
        return 1;
    case 7:
        return udb_wpt_get(18, idx, out) == UDB_OK ? 1 : 0;
    case 8:
        return udb_wpt_get(19, idx, out) == UDB_OK ? 1 : 0;
    case 10:
        return user_name(idx, out);
    case 11:
        return udb_wpt_get(23, idx, out) == UDB_OK ? 1 : 0;
    case 12:
        return udb_wpt_get(24, idx, out) == UDB_OK ? 1 : 0;
    default: // 9 (category) and others
        return 0;
    }
}

std::uint8_t user_del(std::uint8_t, dbm_wpt_idx idx) {
    udb_wpt_delete(idx);
    return 1;
}

bool user_next(dbm_wpt_idx *idx) {
    return udb_wpt_next(idx);
}

// User slots start at index 0, so slot and index are the same number in both directions.
void user_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    if (mode <= 1)
        *out = *in;
}
// Route-point slots are 8 bits wide, so "none" is 255 on the local side and 0xFFFF on the index
// side, and it must be translated rather than shifted. Otherwise slot 3 becomes 0x1003 and back.
void pdb_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    const std::uint16_t v = *in;
    if (mode == 0)
        *out = v == 0xFFFF ? 255 : static_cast<std::uint16_t>(v - 0x1000);
    else if (mode == 1)
        *out = v == 255 ? 0xFFFF : static_cast<std::uint16_t>(v + 0x1000);
}
// PDB route points: the slots of the route-point store.
std::uint8_t pdb_create(std::uint8_t, const void *input, std::uint16_t *out) {
    std::uint8_t slot = 255;
    if (pdb_wpt_add(static_cast<const utl_pos_sc *>(input), &slot) != 1) {
        *out = 0xFFFF;
        return 0;
    }
    // The store works with an 8-bit slot and the conversion reads 16 bits, hence the widened copy.
    const std::uint16_t local = slot;
    pdb_conv(1, out, &local);
    return 1;
}

std::uint8_t pdb_slot(dbm_wpt_idx idx) {
    std::uint16_t local = 255;
    pdb_conv(0, &local, &idx);
    return static_cast<std::uint8_t>(local);
}

std::uint8_t pdb_name(std::uint8_t slot, void *out) {
    char name[64] = {};
    if (pdb_wpt_get(4, slot, name) != 1) {
        no_name(out);
        return 0;
    }
    // The scratch buffer is larger than the result; the name is cut to 25 characters and a
    // terminator.
    std::snprintf(static_cast<char *>(out), 26, "%.25s", name);
    return 1;
}

std::uint8_t pdb_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    const std::uint8_t slot = pdb_slot(idx);
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        std::memset(b, 0, 36);
        const std::uint8_t rn = pdb_name(slot, b);
        const std::uint8_t rp = pdb_wpt_get(5, slot, b + 28);
        const std::uint8_t rs = pdb_wpt_get(6, slot, b + 26);
        return rn == 1 && rp == 1 && rs == 1 ? 1 : 0;
    }
    case 6: {
        std::uint8_t pos[8];
        // The position is read only to learn whether the slot is held; its value is dropped.
        const bool held = pdb_wpt_get(2, slot, pos) == 1;
        *static_cast<std::uint8_t *>(out) = held ? 1 : kKindNone;
        return held ? 1 : 0;
    }
    case 7:
        return pdb_wpt_get(2, slot, out);
    case 10:
        return pdb_name(slot, out);
    case 11:
        return pdb_wpt_get(5, slot, out);
    case 12:
        // Answered without asking the store, so a 1 here does not show that the slot is held;
        // attribute 6 does.
        std::memcpy(out, &kInvalidSymbol, 2);
        return 1;
    default: // 8 (altitude), 9 (category) and others
        return 0;
    }
}

std::uint8_t pdb_del(std::uint8_t, dbm_wpt_idx idx) {
    pdb_wpt_delete(pdb_slot(idx));
    return 1;
}

// An index of 0xFFFF becomes slot 255, which starts the walk. At the end of the walk the caller's
// index is left as it was.
bool pdb_next(dbm_wpt_idx *idx) {
    std::uint8_t slot = pdb_slot(*idx);
    if (!pdb_wpt_next(&slot))
        return false;
    const std::uint16_t local = slot;
    pdb_conv(1, idx, &local);
    return true;
}

// 0xFFFF means none on both sides and is passed through; otherwise slot 5 becomes 0x2005 and back.
void map_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    const std::uint16_t v = *in;
    if (mode > 1)
        return;
    if (v == 0xFFFF)
        *out = 0xFFFF;
    else
        *out = static_cast<std::uint16_t>(mode == 0 ? v - 0x2000 : v + 0x2000);
}
void inv_conv(std::uint8_t, std::uint16_t *out, const std::uint16_t *) {
    *out = 0xFFFF;
}

// Map-object waypoints: slots of the reference table.
std::uint8_t map_create(std::uint8_t code, const void *input, std::uint16_t *out) {
    *out = 0xFFFF;
    mdb_obj_key key;
    mdb_obj_key_unpack(static_cast<const std::uint8_t *>(input), &key);
    std::uint16_t slot = MDB_WPT_NONE;
    const int rc = mdb_wpt_add(code == 3 ? 0 : 1, &key, &slot);
    // Result 9 also comes with a usable slot, so it counts as success; any other non-zero result
    // leaves the index at 0xFFFF.
    if (rc != 0 && rc != 9)
        return 0;
    map_conv(1, out, &slot);
    return 1;
}

// Translates the store's category 0 to 8 into a waypoint kind, for example category 2 into kind
// 10. The results cover 2 to 10 once each, the range that dbm_wpt_sweep takes for map waypoints. A
// failed read or a larger category gives 20.
std::uint8_t map_kind(std::uint16_t slot) {
    static constexpr std::uint8_t kMap[9] = {2, 3, 10, 4, 5, 7, 6, 8, 9};
    std::uint8_t cat = 0xFF;
    if (mdb_wpt_get(4, slot, &cat) != 0 || cat > 8)
        return kKindNone;
    return kMap[cat];
}

std::uint8_t map_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, &idx);
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        char name[26];
        // A missing name is replaced by the placeholder and does not fail the summary: the result
        // depends on the symbol and the position alone, unlike in the other two stores.
        if (mdb_wpt_name(slot, name, sizeof name) != 0)
            std::snprintf(name, sizeof name, "%s", kNoName);
        std::memcpy(b, name, sizeof name);
        std::uint16_t sym = 0;
        const int rs = mdb_wpt_get(10, slot, &sym);
        std::memcpy(b + 26, &sym, 2);
        const int rp = mdb_wpt_get(9, slot, b + 28);
        return rs == 0 && rp == 0 ? 1 : 0;
    }
    case 6:
        *static_cast<std::uint8_t *>(out) = map_kind(slot);
        return *static_cast<std::uint8_t *>(out) == kKindNone ? 0 : 1;
    case 7:
        return mdb_wpt_get(5, slot, out) == 0 ? 1 : 0;
    case 10:
        if (mdb_wpt_name(slot, static_cast<char *>(out), 26) != 0) {
            no_name(out);
            return 0;
        }
        return 1;
    case 11:
        return mdb_wpt_get(9, slot, out) == 0 ? 1 : 0;
    case 12:
        return mdb_wpt_get(10, slot, out) == 0 ? 1 : 0;
    default: // 8 (altitude), 9 (category) and others
        return 0;
    }
}

std::uint8_t map_del(std::uint8_t, dbm_wpt_idx idx) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, &idx);
    mdb_wpt_del(slot);
    return 1;
}

bool map_next(dbm_wpt_idx *idx) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, idx);
    if (!mdb_wpt_next(&slot))
        return false;
    map_conv(1, idx, &slot);
    return true;
}

// Fills the output with placeholder values but still returns 0, so a caller that ignores the
// result finds underscores, symbol 133 or a position of all 0xFF bytes. An attribute not listed
// gets one zero byte and a warning.
std::uint8_t inv_get(std::uint8_t attr, dbm_wpt_idx, void *out) {
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        std::memset(b, 0, 26);
        std::memcpy(b, kNoName, sizeof kNoName);
        std::memcpy(b + 26, &kInvalidSymbol, 2);
        std::memset(b + 28, 0xFF, 8);
        break;
    }
    case 6:
        *static_cast<std::uint8_t *>(out) = kKindNone;
        break;
    case 8:
        std::memset(out, 0, 4);
        break;
    case 10:
        no_name(out);
        break;
    case 11:
        std::memset(out, 0xFF, 8);
        break;
    case 12:
        std::memcpy(out, &kInvalidSymbol, 2);
        break;
    default:
        *static_cast<std::uint8_t *>(out) = 0;
        tsk_assert_warn(__FILE__, __LINE__);
        break;
    }
    return 0;
}
std::uint8_t inv_del(std::uint8_t, dbm_wpt_idx) {
    tsk_assert_warn(__FILE__, __LINE__);
    return 0;
}
bool inv_next(dbm_wpt_idx *idx) {
    *idx = 0xFFFF;
    return false;
}

// The position in the table is the class number, and the first indexes must ascend, because
// dbm_wpt_class takes the last entry that is not above the index.
constexpr dbm_class_type kClasses[4] = {
    {0x0000, &user_conv, &user_create, &user_get, &user_del, &user_next},
    {0x1000, &pdb_conv, &pdb_create, &pdb_get, &pdb_del, &pdb_next},
    {0x2000, &map_conv, &map_create, &map_get, &map_del, &map_next},
    {0x3000, &inv_conv, &none_create, &inv_get, &inv_del, &inv_next},
};

} // namespace

// Index 0x2005 passes 0x1000 and 0x2000 but not 0x3000, so it is class 2; 0xFFFF is class 3. The
// result is at most 3, which lets callers index the table with it unchecked.
std::uint8_t dbm_wpt_class(dbm_wpt_idx idx) {
    std::uint8_t cls = 0;
    for (std::uint8_t i = 1; i < 4; ++i)
        if (kClasses[i].first <= idx)
            cls = i;
    return cls;
}

// A class above 3 leaves the output untouched, so callers set it to a none value first.
void dbm_wpt_call(std::uint16_t *out, const std::uint16_t *in, std::uint8_t cls,
                  std::uint8_t mode) {
    if (cls < 4)
        kClasses[cls].conv(mode, out, in);
}

std::uint8_t dbm_wpt_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    return kClasses[dbm_wpt_class(idx)].get_attr(attr, idx, out);
}

// The kind is preset to 20, so a getter that writes nothing still gives "none".
std::uint8_t dbm_wpt_get_kind(dbm_wpt_idx idx) {
    std::uint8_t kind = kKindNone;
    dbm_wpt_get(6, idx, &kind);
    return kind;
}

std::uint8_t dbm_wpt_create(std::uint8_t code, const void *input, dbm_wpt_idx *out) {
    *out = 0xFFFF;
    std::uint8_t cls = 0;
    switch (code) {
    case 0:
        cls = 0;
        break;
    case 1:
        cls = 1;
        break;
    case 3:
    case 4:
        cls = 2;
        break;
    default:
        // Code 2 is refused silently; only codes above 4 log a warning.
        if (code > 4)
            tsk_assert_warn(__FILE__, __LINE__);
        return 0;
    }
    if (kClasses[cls].create(code, input, out) == 1)
        return 1;
    // A full store of route points or map waypoints makes room by dropping what nothing uses;
    // user waypoints are never swept.
    if (cls == 0)
        return 0;
    // Runs after any failed create, whatever the cause. The sweep spares only the destination and
    // the route vias, so an index that a caller has created but not yet put to use can be dropped
    // by a later create.
    dbm_wpt_sweep(cls);
    return kClasses[cls].create(code, input, out);
}

std::uint8_t dbm_wpt_get_name(std::uint8_t flags, dbm_wpt_idx idx, char *dst, std::uint32_t size) {
    char name[26] = {};
    const std::uint8_t rc = dbm_wpt_get(10, idx, name);
    // With size 0 the buffer is not touched, and the call only tells whether the name can be read.
    if (size == 0)
        return rc;
    // Discards the underscore placeholder that the class getters leave on failure, so the caller
    // gets an empty text.
    if (rc != 1)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    const bool name_chars = (flags & 2) != 0;
    if (flags & 1) {
        // The limit is the name's own length, so this step is there for the name characters; the
        // cut to size comes from the print below.
        if (name_chars && name[0] != 0)
            utl_str_name_shorten(name, static_cast<unsigned>(std::strlen(name)), true);
        std::snprintf(dst, size, "%s", name);
    } else {
        // A size of 7 leaves 6 characters and the terminator. Size 1 has room for the terminator
        // alone, so shortening is skipped rather than asked for a length of 0.
        if (size > 1 && name[0] != 0)
            utl_str_name_shorten(name, size - 1, name_chars);
        std::snprintf(dst, size, "%s", size > 1 ? name : "");
    }
    return rc;
}

// Kind 0 is reported only for a user waypoint that can be read; an empty user slot has kind 20 and
// goes on to the route and destination tests.
bool dbm_wpt_in_use(dbm_wpt_idx idx) {
    return dbm_wpt_get_kind(idx) == 0 || udb_rte_find_wpt(idx) != 255 || nav_get_dest_wpt() == idx;
}

std::uint8_t dbm_wpt_delete(std::uint8_t op, dbm_wpt_idx idx) {
    if (op == 13) {
        if (dbm_wpt_in_use(idx))
            return 0;
    } else if (op == 14) {
        // Comes before the deletion so that the active route does not keep a reference to a slot
        // that is about to be freed.
        udb_arte_drop_wpt(idx);
    } else {
        tsk_assert_warn(__FILE__, __LINE__);
        return 0;
    }
    if (kClasses[dbm_wpt_class(idx)].del(op, idx) != 1)
        return 0;
    const struct {
        std::uint16_t wpt;
        std::uint8_t flags;
    } change{idx, 0};
    // Sent only after the class has reported the deletion, so receivers must not expect to read
    // the waypoint through this index. An index of the invalid class fails above and sends
    // nothing.
    vpm_event_arg(VPM_EVT_WPT_DELETED, &change);
    return 1;
}

// Walks user waypoints, then route points, then map waypoints. The index goes back to 0xFFFF at
// each change of class so that the next store starts from its beginning. Once the class reaches 3,
// further calls keep returning false.
bool dbm_wpt_next_any(dbm_wpt_cursor *cursor) {
    while (cursor->cls < 3) {
        if (kClasses[cursor->cls].next(&cursor->idx))
            return true;
        ++cursor->cls;
        cursor->idx = 0xFFFF;
    }
    return false;
}

// Works by mark and delete: it first collects the slots that the destination and the routes refer
// to, then deletes the other slots of the chosen classes. The stores are called directly, so the
// deletion event of dbm_wpt_delete is not sent from here.
void dbm_wpt_sweep(std::uint8_t cls) {
    if (cls != 1 && cls != 2 && cls != 16)
        return;
    std::bitset<4096> map_refs;
    std::bitset<256> pdb_refs;
    const auto mark = [&](dbm_wpt_idx v) {
        // The kind picks the set, not the class, so an index whose waypoint is no longer held has
        // kind 20 and marks nothing. User waypoints are passed over as well, since they are not
        // swept.
        const std::uint8_t kind = dbm_wpt_get_kind(v);
        std::uint16_t local = 0xFFFF;
        if (kind == 1) {
            dbm_wpt_call(&local, &v, 1, 0);
            // Keeps a converted none value or an out-of-range number from reaching the set, where
            // it would throw.
            if (local < 256)
                pdb_refs.set(local);
        } else if (kind >= 2 && kind <= 10) {
            dbm_wpt_call(&local, &v, 2, 0);
            if (local < 4096)
                map_refs.set(local);
        }
    };
    mark(nav_get_dest_wpt());
    // The routes are read through copies: no route lock is held while the stores answer.
    for (std::uint8_t r = 50; r <= 53; ++r) {
        tsk_mhndl h = 0;
        // A route that cannot be read adds no marks, and the sweep goes on with the next one.
        if (udb_rte_get(UDB_RTE_HDR, r, &h) != UDB_OK || h == 0)
            continue;
        const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
        // The number of vias is worked out with the size of the block, which limits the loop to
        // what the copy holds.
        const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
        for (std::uint16_t i = 0; i < n; ++i)
            if (cls == 16 || dbm_wpt_class(rec->vias[i]) == cls)
                mark(rec->vias[i]);
        // Ends the life of the copy; the record pointer must not be used after this.
        tsk_mem_free(&h);
    }
    // Each unmarked slot is passed to the store, whether or not it holds a waypoint.
    if (cls == 2 || cls == 16)
        for (std::uint16_t s = 0; s < MDB_WPT_SLOTS; ++s)
            if (!map_refs[s])
                mdb_wpt_del(s);
    if (cls == 1 || cls == 16)
        for (std::uint16_t s = 0; s < 254; ++s)
            if (!pdb_refs[s])
                pdb_wpt_delete(static_cast<std::uint8_t>(s));
}

// The class is tested before it indexes the table. Class 3 is accepted, but its walk ends at once
// with 0xFFFF.
bool dbm_wpt_next(std::uint8_t cls, dbm_wpt_idx *idx) {
    return cls < 4 && kClasses[cls].next(idx);
}

// Deletes without the use test, the route update or the event of dbm_wpt_delete, so a caller must
// make sure that no route or destination still needs the index.
std::uint8_t dbm_wpt_del(dbm_wpt_idx idx) {
    return kClasses[dbm_wpt_class(idx)].del(0, idx);
}
