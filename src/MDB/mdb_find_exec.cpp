// The find dispatcher: the find table and the step tables, the per-code clearing of results, the
// fields of a request that the dispatcher fills, the choice and opening of the map or product
// indexes a find runs in, the scope step, and the progress of a long find.

#include "MDB/mdb_find_req.h"

#include "MDB/mdb_addr_idx.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_int.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Tables

constexpr std::uint32_t kEndCode = 0x1C;
// A code's position here is its entry number in the main table, so the order must match the
// handlers stored in Tables::main, which the constructor ensures by filling from this array.
// kEndCode has to stay last: mdb_find_tbl_idx() returns the last position for a code it does not
// find. Code 0xC, for example, is not listed and resolves to entry 35, the end entry.
constexpr std::uint32_t kCodes[] = {
    0,      2,      3,      4,      5,      6,      7,      8,      9,
    0xA,    0xB,    0xD,    0xE,    0xF,    0x10,   0x11,   0x14,   0x15,
    0x16,   0x17,   0x18,   0x1B,   0x19,   0x400D, 0x400C, 0x4010, 0x4017,
    0x400B, 0x400A, 0x400F, 0x4003, 0x4002, 0x4007, 0x4004, 0x400E, kEndCode,
};
constexpr unsigned kEntries = sizeof kCodes / sizeof kCodes[0];

// The default handler of a code, used both to fill the table and to restore an entry. Listed codes
// without a case here (0, 4, 0xE, 0x11, 0x16 and the end code) start as mdb_find_none. Code 0 does
// not depend on this, since mdb_find_exec() takes its handler from the step tables.
mdb_find_fn builtin(std::uint32_t code) {
    switch (code) {
    case 0x10:
    case 0x4010:
        return &mdb_find_progress;
    case 0x14:
        return &mdb_find_t14;
    case 0x19:
        return &mdb_find_t19;
    case 0x4002:
        return &mdb_find_x02;
    case 0x4007:
        return &mdb_find_x07;
    case 2:
        return &mdb_find_t02;
    case 3:
        return &mdb_find_t03;
    case 5:
        return &mdb_find_t05;
    case 6:
        return &mdb_find_t06;
    case 8:
        return &mdb_find_t08;
    case 0xA:
        return &mdb_find_t0a;
    case 0xB:
        return &mdb_find_t0b;
    case 0xD:
        return &mdb_find_t0d;
    case 0xF:
        return &mdb_find_t0f;
    case 0x4003:
        return &mdb_find_x03;
    case 0x4004:
        return &mdb_find_x04;
    case 0x400A:
        return &mdb_find_x0a;
    case 0x400B:
        return &mdb_find_x0b;
    case 0x400C:
    case 0x400D:
        return &mdb_find_x0c;
    case 0x400E:
        return &mdb_find_x0e;
    case 0x400F:
        return &mdb_find_x0f;
    case 7:
        return &mdb_find_t07;
    case 9:
        return &mdb_find_t09;
    case 0x15:
        return &mdb_find_t15;
    case 0x17:
        return &mdb_find_t17;
    case 0x18:
        return &mdb_find_t18;
    case 0x1B:
        return &mdb_find_t1b;
    case 0x4017:
        return &mdb_find_x17;
    default:
        return &mdb_find_none;
    }
}

struct StepRow {
    std::uint8_t type;
    mdb_find_fn fn;
};
// Step table A (single map) and B (search index); the last row is the end entry.
constexpr std::uint8_t kStepTypes[2][11] = {
    {4, 5, 6, 9, 0xA, 8, 0x18, 0x11, 0x14, 0x16, 0x17},
    {0x14, 5, 0x17, 4, 0x11, 0x16, 6, 0, 0, 0, 0},
};
// The used rows of each step table, which is also the index of its end row. The second row of
// kStepTypes has 7 real types, and the zeros behind them are padding that no search may reach.
constexpr unsigned kStepRows[2] = {11, 7};

// Types 6 and 0x16 are listed in table 0 but have no case there, so a step from them fails until
// mdb_find_step_set() installs a handler. Type 5 shares a handler with type 4 in table 0, but with
// type 0x14 in table 1.
mdb_find_fn step_builtin(unsigned table, std::uint8_t type) {
    if (table == 0) {
        switch (type) {
        case 0x18:
            return &mdb_find_in_t18;
        case 4:
        case 5:
            return &mdb_find_in_t04;
        case 8:
            return &mdb_find_in_t08;
        case 9:
            return &mdb_find_in_t09;
        case 0xA:
            return &mdb_find_in_t0a;
        case 0x11:
            return &mdb_find_in_t11;
        case 0x14:
            return &mdb_find_in_t14;
        case 0x17:
            return &mdb_find_in_t17;
        default:
            return &mdb_find_none;
        }
    }
    switch (type) {
    case 4:
        return &mdb_find_xin_t04;
    case 6:
        return &mdb_find_xin_t06;
    case 0x11:
        return &mdb_find_xin_t11;
    case 0x14:
    case 5:
        return &mdb_find_xin_t14;
    case 0x16:
        return &mdb_find_xin_t16;
    case 0x17:
        return &mdb_find_xin_t17;
    default:
        return &mdb_find_none;
    }
}

// The handler tables and the mutex that guards them. Each step array has 12 rows because the
// longer table needs 11 types plus its end row.
struct Tables {
    std::mutex m;
    std::array<mdb_find_fn, kEntries> main{};
    std::array<std::array<StepRow, 12>, 2> step{};
    Tables() {
        for (unsigned i = 0; i < kEntries; ++i)
            main[i] = builtin(kCodes[i]);
        for (unsigned t = 0; t < 2; ++t) {
            for (unsigned i = 0; i < kStepRows[t]; ++i)
                step[t][i] = {kStepTypes[t][i], step_builtin(t, kStepTypes[t][i])};
            // The end row catches every type the table does not list: mdb_find_sub_tbl_idx()
            // returns this index for them, so a lookup always lands on a callable function.
            step[t][kStepRows[t]] = {0, &mdb_find_none};
        }
    }
};
// The tables are allocated once on first use and not destroyed, so a find that runs while static
// objects are torn down can still reach them. The initialization of the local static is
// thread-safe.
Tables &tables() {
    static auto *t = new Tables;
    return *t;
}

// Copies the pointer out under the lock and releases it before the handler runs. A handler may
// therefore replace table entries itself without deadlock, and a find already started keeps the
// handler it fetched. The bounds check matters because mdb_find_exec() can pass on an entry number
// supplied by its caller.
mdb_find_fn main_fn(unsigned entry) {
    Tables &t = tables();
    std::lock_guard<std::mutex> lk(t.m);
    return entry < kEntries ? t.main[entry] : &mdb_find_none;
}

mdb_find_fn step_fn(unsigned table, std::uint8_t type) {
    Tables &t = tables();
    std::lock_guard<std::mutex> lk(t.m);
    return t.step[table][mdb_find_sub_tbl_idx(type, table)].fn;
}

// ---------------------------------------------------------------------------------------------
// Clearing

void zero(void *p, unsigned n) {
    // The count is in results of 16 bytes each, not in bytes. The size is widened before the
    // multiplication so that a large count cannot wrap in 32 bits.
    if (p && n)
        std::memset(p, 0, std::size_t{n} * 16);
}

void empty_key(mdb_obj_key *k) {
    if (k)
        mdb_obj_key_empty(k);
}

// The finds whose request begins with a pointer to a key, which is cleared before the find and
// emptied after a failure. Codes 6 and 0x14 have such a pointer too, and are handled by their own
// cases in both clearing functions.
bool name_code(std::uint32_t c) {
    return c == 3 || c == 4 || c == 5 || (c >= 8 && c <= 0xF);
}

// The key that word 0 of the request points at.
mdb_obj_key *word0_key(void *req) {
    return req ? *static_cast<mdb_obj_key **>(req) : nullptr;
}

// Per-code clearing before the handler runs.
void clear_results(std::uint32_t c, void *req, mdb_find_res *res, const mdb_find_env *env) {
    // The cases below read the capacity from the request without testing it. That holds because
    // mdb_find_exec() has already refused a null request for all codes but 0x11 and 0x1C, and
    // those two reach the default case, which does not read it.
    if (!res && !req)
        return;
    switch (c) {
    case 0:
    case 1:
    case 0x13:
    case 0x19:
        zero(res, 1);
        break;
    case 2:
        zero(res, static_cast<mdb_find_req02 *>(req)->cap);
        break;
    case 7:
        // The top bit of this capacity is not part of the number of results, so it is masked off
        // before the memory is sized.
        zero(res, static_cast<mdb_find_req07 *>(req)->cap & 0x7FFFFFFF);
        break;
    case 6:
    case 0x14:
        zero(word0_key(req), 1);
        zero(res, 1);
        break;
    case 0x15:
    case 0x1A:
        zero(res, static_cast<mdb_find_req15 *>(req)->want);
        break;
    case 0x16:
        zero(res, static_cast<mdb_find_req16 *>(req)->want);
        break;
    case 0x17:
        zero(res, static_cast<mdb_find_req17 *>(req)->want);
        break;
    case 0x18:
    case 0x1B:
        zero(res, static_cast<mdb_find_req18 *>(req)->want);
        break;
    default:
        if (name_code(c)) {
            // A find by name delivers one result per index of the environment, so env->n results
            // are cleared rather than a capacity from the request.
            zero(res, env->n);
            zero(word0_key(req), 1);
        }
        break;
    }
}

// Failure clearing: the first result empty and the caller's output count 0.
void fail_clear(std::uint32_t c, bool text, void *req, mdb_find_res *res) {
    if (res) {
        if (text) {
            auto *b = reinterpret_cast<std::uint8_t *>(res);
            b[0] = 0;
            std::memset(b + 8, 0, 4);
        } else if (c == 0x10) {
            // The progress query returns a 16-bit value, not a key. Emptying a whole key here
            // could write past the two bytes its caller provides.
            std::memset(res, 0, 2);
        } else {
            mdb_obj_key_empty(res);
        }
    }
    // For a text find, req is the request nested in the pair, and its counts and keys are left as
    // they are.
    if (!req || text)
        return;
    switch (c) {
    case 2:
        if (auto *n = static_cast<mdb_find_req02 *>(req)->count)
            *n = 0;
        break;
    case 0x15:
    case 0x1A:
        if (auto *n = static_cast<mdb_find_req15 *>(req)->given)
            *n = 0;
        break;
    case 0x16:
        if (auto *n = static_cast<mdb_find_req16 *>(req)->given)
            *n = 0;
        break;
    case 0x17:
        if (auto *n = static_cast<mdb_find_req17 *>(req)->given)
            *n = 0;
        break;
    case 0x18:
    case 0x1B:
        if (auto *n = static_cast<mdb_find_req18 *>(req)->given)
            *n = 0;
        break;
    // Code 0 empties its key here, while clear_results() leaves it alone: a step still has to read
    // its anchor after the clearing, so the key may be emptied once the step has failed, not
    // before.
    case 0:
    case 6:
    case 0x14:
        empty_key(word0_key(req));
        break;
    default:
        if (name_code(c))
            empty_key(word0_key(req));
        break;
    }
}

// Codes whose request the dispatcher reads; a null request fails them.
bool reads_request(std::uint32_t c) {
    // The end code passes without a request because mdb_find_exec() assigns it to a text find
    // whose pair is null.
    return c != 0x11 && c != 0x1C;
}

// A type list of a later map choice; the default is any type.
struct Types {
    std::uint32_t count = 1;
    const std::uint16_t *types = &kAny;
    const std::uint32_t *masks = &kAll;
    static constexpr std::uint16_t kAny = 0x200;
    static constexpr std::uint32_t kAll = 0xFFFFFFFF;
    void set(std::uint32_t n, const std::uint16_t *t, const std::uint32_t *m) {
        // An empty list or a null type array keeps the default of any type. Otherwise the caller's
        // pointers are stored and nothing is copied, so the arrays must stay valid until the
        // choice of maps is done.
        if (n == 0 || !t)
            return;
        count = n;
        types = t;
        masks = m;
    }
};

// The choice of maps into the list; the first chosen id, 0xFFFF when none.
mdb_map_id choose(std::uint32_t code, const utl_pos_sc *pos, mdb_find_env *env,
                  std::vector<mdb_find_map_sel> &list, std::uint32_t room, mdb_map_id scope,
                  const Types &t, std::uint32_t *count) {
    // The count works both ways: it goes in as the room, capped at the size of the list, and comes
    // back as the number of maps found. The list must hold at least one entry, since the scope is
    // handed over in list[0].
    room = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(list.size()));
    list[0].id = scope;
    *count = room;
    // A failed choice counts as no maps, whatever it may have left in the list. Without the reset,
    // the room passed in would be taken for the number found.
    if (mdb_find_in_maps(code, pos, env, list.data(), count, t.types, t.masks, t.count) != 0)
        *count = 0;
    return *count > 0 ? list[0].id : MDB_NO_MAP;
}

// The scope's map id when the scope names a map (map key non-zero), else 0xFFFF.
mdb_map_id scope_map(const mdb_find_blk *blk) {
    if (!blk || blk->scope.map_key == 0)
        return MDB_NO_MAP;
    // Keys of these two types can name either a product index or a map, and the two cases take
    // their id from different lookups.
    if (blk->scope.type == 0x18 || blk->scope.type == 0x19)
        return mdb_obj_is_idx_prod(&blk->scope) ? mdb_key_map_id(blk->scope)
                                                : mdb_map_id_of_key(blk->scope.map_key);
    return mdb_map_id_of_key(blk->scope.map_key);
}

} // namespace

// ---------------------------------------------------------------------------------------------

int mdb_find_none(void *, mdb_find_res *, mdb_find_env *) {
    // A non-zero return is a failure, so mdb_find_exec() clears the results and the output counts
    // for any code that ends up here.
    return 1;
}

unsigned mdb_find_tbl_idx(std::uint32_t code) {
    for (unsigned i = 0; i < kEntries; ++i)
        if (kCodes[i] == code)
            return i;
    return kEntries - 1;
}

bool mdb_find_tbl_set(std::uint32_t code, mdb_find_fn fn) {
    const unsigned i = mdb_find_tbl_idx(code);
    // Comparing the code again rejects unlisted codes. For 0xC the index is that of the end entry,
    // whose code is 0x1C, so the call returns false; otherwise the new handler would serve every
    // unlisted code at once. The end code itself is refused for the same reason.
    if (kCodes[i] != code || code == kEndCode)
        return false;
    Tables &t = tables();
    std::lock_guard<std::mutex> lk(t.m);
    // A null function restores the built-in handler.
    t.main[i] = fn ? fn : builtin(code);
    return true;
}

// Returns the end row's index for a type that is not listed, and for type 0. In table 1, type 4
// gives 3 and type 9 gives 7, the end row. Any non-zero table number means table 1.
unsigned mdb_find_sub_tbl_idx(std::uint8_t type, unsigned table) {
    const unsigned t = table ? 1 : 0;
    for (unsigned i = 0; i < kStepRows[t]; ++i)
        if (kStepTypes[t][i] == type && type != 0)
            return i;
    return kStepRows[t];
}

bool mdb_find_step_set(unsigned table, std::uint8_t type, mdb_find_fn fn) {
    const unsigned t = table ? 1 : 0;
    const unsigned i = mdb_find_sub_tbl_idx(type, t);
    // The end row must keep mdb_find_none, because it answers for all unlisted types.
    if (i == kStepRows[t])
        return false;
    Tables &tb = tables();
    std::lock_guard<std::mutex> lk(tb.m);
    tb.step[t][i].fn = fn ? fn : step_builtin(t, type);
    return true;
}

// The request is read as a mdb_find_list before its real kind is known, so the magic has to sit at
// the same offset in both structures.
static_assert(offsetof(mdb_find_maplist, magic) == offsetof(mdb_find_hdl, magic),
              "the progress query tells a loaded-map list by its magic");

int mdb_find_progress(void *request, mdb_find_res *result, mdb_find_env *) {
    auto *list = static_cast<mdb_find_list *>(request);
    if (!list || !result)
        return 1;
    const mdb_find_hdl *set = &list->set;
    // The counters can come from three places: the list's own window, a loaded-map list, or the
    // first window in the block behind slot 2. A later source overrides an earlier one.
    std::int64_t done = list->win.pos;
    std::int64_t total = list->win.total;
    // A loaded-map list keeps its counters in place: the position reached and the last.
    if (set->magic == MDB_LIST_MAGIC) {
        const auto *maps = static_cast<const mdb_find_maplist *>(request);
        done = maps->pos;
        total = maps->last;
    }
    if (set->magic == MDB_HDL_MAGIC && set->slot[2]) {
        // The block is read as raw bytes: the position is at byte 12 and the total at byte 16,
        // which is why fewer than 20 bytes are refused. The array of search windows kept in this
        // slot must therefore begin with a window head of that layout.
        const auto *win = static_cast<const std::uint8_t *>(tsk_mem_lock(set->slot[2]));
        if (!win || tsk_mem_get_size(set->slot[2]) < 20)
            return 1;
        done = static_cast<std::int32_t>(utl_le_u32(win + 12));
        total = static_cast<std::int32_t>(utl_le_u32(win + 16));
    }
    // An empty list, or a position beyond the total, has no progress to report. This is checked
    // before slot 11 is consulted, so a ready value there does not help a list with unusable
    // counters.
    if (total < done || total < 1)
        return 1;
    std::uint16_t value = 0;
    if (set->magic == MDB_HDL_MAGIC && set->slot[11]) {
        value = static_cast<std::uint16_t>(set->slot[11]);
    } else {
        value = mdb_mrg_pos(static_cast<std::int32_t>(done), static_cast<std::int32_t>(total));
    }
    std::memcpy(result, &value, 2);
    return 0;
}

// Runs one find from request to result: it settles the form and handler, clears old results, picks
// the map, fills in the request, opens the data, applies the scope and calls the handler. It
// writes to the caller's request and may set blk->scope.map_key to 0, so a caller that reuses the
// block must set the scope again. The return is 0 on success.
int mdb_find_exec(std::uint32_t code, mdb_find_blk *blk, mdb_find_env *env, unsigned entry,
                  void *request, mdb_find_res *results) {
    // The index bit stays in code and is removed from c, so the switches below see one number for
    // both forms of a find while the form can still be read from code.
    code &= ~MDB_FIND_IDS;
    std::uint32_t c = code & ~MDB_FIND_IDX;
    void *req = request;
    const bool text = c == 0x12;
    if (!env || !blk) {
        fail_clear(c, text, req, results);
        return 1;
    }
    if (text) {
        auto *pair = static_cast<mdb_find_req12 *>(request);
        // A text find wraps another find. From here on c and req are those of the inner find, and
        // the text flag alone remembers the wrapper.
        c = pair ? pair->code & ~(MDB_FIND_IDS | MDB_FIND_IDX) : kEndCode;
        req = pair ? pair->request : nullptr;
    }
    if ((!req && reads_request(c)) || (!results && c != 0x12) || env->refused) {
        fail_clear(c, text, req, results);
        return 1;
    }

    // 1-2: the form of the find and its candidate handler.
    bool indexed = (code & MDB_FIND_IDX) != 0 || mdb_obj_is_idx_prod(&blk->scope) ||
                   (blk->ids && blk->id_count > 0);
    // The list needs at least one entry even when no map is counted, because choose() writes to
    // list[0].
    const std::uint32_t room0 = c == 0x1B ? std::max<std::uint32_t>(1, mdb_map_total()) : 10;
    std::vector<mdb_find_map_sel> list(room0);
    for (auto &e : list)
        e = {0, 0, 0, 0, MDB_NO_MAP, 0x7FFFFFFF};
    std::uint32_t list_n = 0;
    // The value 0xFFFF asks for a lookup. An indexed find looks its entry up even when the caller
    // gave one, since that entry may belong to the single-map form of the code.
    if (entry == 0xFFFF || indexed)
        entry = mdb_find_tbl_idx(c | (indexed ? MDB_FIND_IDX : 0));
    mdb_find_fn fn = main_fn(entry);

    // 3: clearing.
    if (!text)
        clear_results(c, req, results, env);

    // 4: the map to search.
    mdb_map_id id = MDB_NO_MAP;
    std::uint32_t open_code = c; // the code the opening and the failure clearing go by
    // These flags steer steps 5 to 7: dead stops the find, chosen says the map choice has been
    // made and must not be repeated, nothing_opened runs the handler without opening a map, and
    // no_scope_step skips the scope.
    bool no_scope_step = false, nothing_opened = false, chosen = false, dead = false;
    Types types;
    std::uint32_t later_room = 1;
    switch (c) {
    case 0: {
        auto *r = static_cast<mdb_find_step_req *>(req);
        if (!r->anchor || r->anchor->map_key == 0) {
            dead = true;
            break;
        }
        const std::uint8_t t = r->anchor->type;
        // An anchor of this type needs no map. The id is 0 just to pass the test for MDB_NO_MAP in
        // front of the handler call.
        if (t == 0x18) {
            id = 0;
            nothing_opened = true;
            no_scope_step = true;
        } else if (indexed) {
            id = mdb_key_map_id(blk->scope);
            // The index is opened as for the find that produced the anchor: results of type 0x11
            // come from find 0xA and those of type 4 from find 3. Other anchor types open under
            // code 0.
            if (t == 0x11)
                open_code = 0xA;
            else if (t == 4)
                open_code = 3;
        } else {
            id = mdb_map_id_of_key(r->anchor->map_key);
            if (id == MDB_NO_MAP)
                dead = true;
        }
        // The anchor's type selects the handler of a step, replacing the one taken from the main
        // table.
        fn = step_fn(indexed ? 1 : 0, t);
        break;
    }
    case 1: {
        auto *r = static_cast<mdb_find_maps_req *>(req);
        types.set(r->type_count, r->types, r->masks);
        id = choose(r->code, &blk->pos, env, list, 10, MDB_NO_MAP, types, &list_n);
        chosen = true;
        no_scope_step = true;
        break;
    }
    case 0x10: {
        auto *set = static_cast<mdb_find_hdl *>(req);
        const mdb_obj_key &anchor = set->anchor;
        if (anchor.map_key == 0)
            fn = &mdb_find_none;
        id = anchor.type == 0x18 ? 0 : mdb_map_id_of_key(anchor.map_key);
        nothing_opened = no_scope_step = true;
        // The progress query reads its counters from the request alone, so it may run even when
        // the anchor's map is no longer found.
        if (id == MDB_NO_MAP)
            id = 0;
        break;
    }
    case 0x11:
        fn = &mdb_find_none;
        break;
    case 0x14:
        id = mdb_map_next(MDB_NO_MAP, 3);
        nothing_opened = no_scope_step = true;
        if (id == MDB_NO_MAP)
            id = 0; // the handler reports that no map is loaded
        break;
    case 0x15:
    case 0x1A:
    case 0x13:
    case 0x16: {
        const mdb_map_id scope = scope_map(blk);
        const utl_pos_sc *pos = &blk->pos;
        // These two codes bring their own position. Both are read through mdb_find_req13, so the
        // two request types must keep pos at the same place.
        if (c == 0x13 || c == 0x16)
            pos = static_cast<mdb_find_req13 *>(req)->pos;
        if (!pos) {
            dead = true;
            break;
        }
        id = choose(c, pos, env, list, 10, scope, types, &list_n);
        chosen = true;
        // The scope has already been handed to the choice of maps. Its key is cleared so that the
        // scope step does not apply it a second time.
        blk->scope.map_key = 0;
        if (c == 0x1A)
            fn = &mdb_find_none;
        break;
    }
    case 0x17: {
        auto *r = static_cast<mdb_find_req17 *>(req);
        // Three cases follow. Without any index the maps are chosen by position and type. With a
        // key that is neither a map key nor of type 0x19, the find runs over the indexes of the
        // caller's list or scope. Otherwise the key must name one product index, or the find is
        // dead.
        const bool key_idx = r->key && r->key->map_key != 0 && mdb_obj_is_idx_prod(r->key);
        if (!indexed && !key_idx) {
            types.set(r->type_count, r->types, r->masks);
            id = choose(c, &blk->pos, env, list, 10, scope_map(blk), types, &list_n);
            chosen = true;
            blk->scope.map_key = 0;
        } else if (r->key && r->key->type != MDB_KEY_MAP && r->key->type != 0x19) {
            // The indexes of the caller's list or scope, with a point key (or none) for each.
            indexed = true;
            fn = main_fn(mdb_find_tbl_idx(0x4017));
        } else {
            // One product search index: the one the key names.
            if (!r->key || !mdb_obj_is_idx_prod(r->key)) {
                dead = true;
                break;
            }
            id = mdb_key_map_id(*r->key);
            // The handler receives the list through the request, so the one index has to be
            // entered there as well as in id.
            list[0].id = id;
            list_n = 1;
            chosen = true;
            indexed = true;
            fn = main_fn(mdb_find_tbl_idx(0x4017));
        }
        break;
    }
    case 0x18:
    case 0x1B: {
        auto *r = static_cast<mdb_find_req18 *>(req);
        // Code 0x18 starts with these fields empty, while 0x1B uses the same request type and
        // keeps what the caller put in them.
        if (c == 0x18) {
            r->cor = nullptr;
            r->cor_count = 0;
            r->rect = r->prev = nullptr;
            r->width = 0;
        }
        types.set(r->type_count, r->types, r->masks);
        const std::uint32_t room = r->one_map ? 1 : room0;
        id = choose(c, &blk->pos, env, list, room, scope_map(blk), types, &list_n);
        chosen = true;
        blk->scope.map_key = 0;
        break;
    }
    case 0x19: {
        auto *r = static_cast<mdb_find_maps_req *>(req);
        id = choose(r->code, &blk->pos, env, list, 10, MDB_NO_MAP, types, &list_n);
        chosen = true;
        no_scope_step = true;
        break;
    }
    case 0xB:
        later_room = 10;
        break;
    case 0xC:
    case 0xD: {
        auto *r = static_cast<mdb_find_type_req *>(req);
        types.set(r->type_count, r->types, r->masks);
        // Several types with a plain map as scope: the scope is dropped so that step 5 chooses a
        // map by the types. A product index is kept as scope.
        if (r->type_count > 1 && !mdb_obj_is_idx_prod(&blk->scope))
            blk->scope.map_key = 0;
        break;
    }
    default:
        break;
    }
    // The fields the dispatcher writes.
    switch (c) {
    case 2:
        static_cast<mdb_find_req02 *>(req)->pos = &blk->pos;
        break;
    case 7:
        static_cast<mdb_find_req07 *>(req)->pos = &blk->pos;
        break;
    case 8:
        static_cast<mdb_find_req08 *>(req)->pos = &blk->pos;
        break;
    case 9:
        static_cast<mdb_find_req09 *>(req)->pos = &blk->pos;
        break;
    case 0x15:
    case 0x1A: {
        auto *r = static_cast<mdb_find_req15 *>(req);
        r->pos = &blk->pos;
        // The list belongs to this call, so the pointer in the request is valid until
        // mdb_find_exec() returns and must not be used afterwards. The assignment comes after the
        // choice because list_n is not final before it.
        r->list = list.data();
        r->count = list_n;
        break;
    }
    case 0x17: {
        auto *r = static_cast<mdb_find_req17 *>(req);
        r->pos = &blk->pos;
        r->list = list.data();
        r->count = list_n;
        break;
    }
    case 0x18:
    case 0x1B: {
        auto *r = static_cast<mdb_find_req18 *>(req);
        r->pos = &blk->pos;
        r->list = list.data();
        r->count = list_n;
        break;
    }
    case 0x13: {
        auto *r = static_cast<mdb_find_req13 *>(req);
        r->list = list.data();
        r->count = list_n;
        break;
    }
    case 0x16: {
        auto *r = static_cast<mdb_find_req16 *>(req);
        r->list = list.data();
        r->count = list_n;
        break;
    }
    default:
        break;
    }

    // 5: the caller's list, the scope, or a choice of one map.
    if (blk->ids && blk->id_count > 0)
        id = blk->ids[0];
    // The last chance to find a map, for finds that have none yet. Codes 1 and 0x19 are left out
    // because they made their choice above, and 0x11 because it runs no handler.
    if (!dead && !chosen && id == MDB_NO_MAP && c != 1 && c != 0x19 && c != 0x11) {
        if (blk->scope.map_key != 0 && (blk->scope.type == 0x18 || blk->scope.type == 0x19)) {
            id = scope_map(blk);
        } else {
            std::uint32_t n = 0;
            id = choose(c, &blk->pos, env, list, later_room, MDB_NO_MAP, types, &n);
        }
        // The choice may return an index although the find began in its single-map form. The
        // handler must change with it: for code 3 the entry of 0x4003 replaces that of 3.
        if (id != MDB_NO_MAP && mdb_map_is_idx(id) && !indexed) {
            indexed = true;
            fn = main_fn(mdb_find_tbl_idx(c | MDB_FIND_IDX));
        }
    }

    int rc = 1;
    bool ran = false;
    if (!dead && id != MDB_NO_MAP && c != 0x11) {
        // 6: open the map or the product indexes.
        if (text)
            fn = &mdb_find_none;
        int open = env->stale ? 1 : 0;
        if (open == 0 && !nothing_opened) {
            bool as_index = indexed;
            // When the id does not open as a map, it is tried as a product index before the find
            // is given up.
            if (!as_index && mdb_map_open(env->ctx, id) != 0)
                as_index = true;
            if (as_index) {
                std::vector<mdb_map_id> ids;
                if (blk->ids && blk->id_count > 0)
                    ids.assign(blk->ids, blk->ids + blk->id_count);
                else
                    ids.push_back(id);
                // The environment's buffers must be ready before the products are opened, and the
                // short circuit keeps that order. Of several ids, just the first is tested here
                // for being an index.
                open = mdb_map_is_idx(ids[0]) && mdb_find_env_bufs(env) == 0
                           ? mdb_mdr_prod_open(env, ids.data(), static_cast<unsigned>(ids.size()),
                                               open_code)
                           : 1;
            }
        }
        if (open == 0) {
            // 7: the scope step.
            if (!no_scope_step && c != 0x10 && c != 0x14)
                mdb_find_t19(req, &blk->scope, env);
            // 8: the handler.
            rc = fn(req, results, env);
            ran = true;
        }
    }
    // 9: failure clearing.
    if (rc != 0 || !ran) {
        // Clearing goes by open_code, which for a step in an index can be 0xA or 3 instead of 0.
        // All three empty the key in word 0 of the request.
        fail_clear(open_code, text, req, results);
        // For these two codes, ending without a handler call is an empty answer and not an error.
        // The results have still been cleared.
        if (!ran && (c == 1 || c == 0x19) && !text && !dead)
            rc = 0;
    }
    return rc;
}
