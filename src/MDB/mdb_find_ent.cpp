// The find entry: the find table, the work area and buffers of each find type, the find handle
// sets in which long finds keep their buffers between blocks, the two global result lists, and the
// choice of the maps and product indexes a find type may search.

#include "FIL/fil.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "host/zeroed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Global result lists

constexpr unsigned kIsectEntries = 8, kIsectSize = 92;
// An entry starts with a packed object key. The size must therefore be at least the 16 bytes that
// mdb_obj_key_pack fills.
constexpr unsigned kPointEntries = 51, kPointSize = 20;

struct Lists {
    std::array<std::uint8_t, kIsectEntries * kIsectSize> isect{};
    std::uint16_t isect_count = 0;
    std::array<std::uint8_t, kPointEntries * kPointSize> point{};
    std::uint16_t point_count = 0;
};
// The lists are allocated on first use and never deleted, so the raw pointers that
// mdb_glbl_list_get hands out stay good until the process ends.
Lists &lists() {
    static auto *l = new Lists;
    return *l;
}

// Zeroing alone does not make an entry empty: the packed form of the empty key has to be written
// at its start. The bytes after the key stay zero.
void empty_entries(std::uint8_t *list, unsigned entries, unsigned size) {
    std::memset(list, 0, entries * size);
    mdb_obj_key empty;
    mdb_obj_key_empty(&empty);
    for (unsigned i = 0; i < entries; ++i)
        mdb_obj_key_pack(empty, list + i * size);
}

// ---------------------------------------------------------------------------------------------
// Buffers

struct IdxBlock {
    // Contexts in the block. idx_destroy closes this many, and mdb_find_start compares it with the
    // map count of the call.
    std::uint32_t n;
    std::uint32_t gen; // the map list's generation when the block was made
    // n contexts follow
};
// Head of a block of n file tables with k slots each. The tables are mdb_file_tbl_size(k) bytes
// apart, so n and k must stay as they were when the block was laid out.
struct FileBlock {
    std::uint16_t n, k;
    // Brings the head to 8 bytes, so that the tables after it, which hold pointers, start at a
    // multiple of 8.
    std::uint32_t pad;
    // n tables follow
};

mdb_mdr_ctx *idx_ctxs(void *block) {
    return reinterpret_cast<mdb_mdr_ctx *>(static_cast<std::uint8_t *>(block) + sizeof(IdxBlock));
}
std::uint8_t *file_tables(void *block) {
    return static_cast<std::uint8_t *>(block) + sizeof(FileBlock);
}

// Runs as the destroy hook of a memory handle and directly from mdb_find_call_bufs_free. It trusts
// n and closes unopened contexts too, so the contexts must be opened or all zero by the time it
// can run.
void idx_destroy(void *block) {
    auto *b = static_cast<IdxBlock *>(block);
    for (std::uint32_t i = 0; i < b->n; ++i)
        mdb_mdr_close(&idx_ctxs(block)[i]);
}

// Closing the first table also gives back the file layer's search window when that table holds the
// lock. Both the stride and the slot count come from the head's k.
void file_destroy(void *block) {
    auto *b = static_cast<FileBlock *>(block);
    for (unsigned i = 0; i < b->n; ++i)
        mdb_file_set_close(
            reinterpret_cast<mdb_file_tbl *>(file_tables(block) + i * mdb_file_tbl_size(b->k)),
            b->k);
}

// Bumped whenever the map database starts or reloads: index contexts kept from before name
// product indexes by ids that may now name others.
std::atomic<std::uint32_t> g_gen{1};

// The find types that keep their buffers in a handle set, and those that take buffers without
// files for one call; the others take none.
bool keeps_buffers(std::uint32_t t) {
    // These types get bufs = 2 in mdb_find_start: the file layer's search window is reserved and
    // its slots are shared out among the maps.
    return t == 0 || t == 3 || t == 4 || (t >= 10 && t <= 15);
}
// These types get bufs = 1: index contexts and one-slot file tables, with no search window
// reserved.
bool call_buffers(std::uint32_t t) {
    switch (t) {
    case 1:
    case 2:
    case 7:
    case 0x11:
    case 0x14:
    case 0x15:
    case 0x17:
    case 0x19:
        return true;
    default:
        return false;
    }
}

// Points the state at the buffers of two handles.
void bind_buffers(mdb_find_state *state, tsk_mhndl idx_h, tsk_mhndl file_h) {
    // The slot count is read from the block instead of being worked out again, because it fixes
    // the stride of the tables already in there. A block that cannot be locked leaves a null
    // pointer, and for the files also k = 0.
    void *ib = tsk_mem_lock(idx_h);
    void *fb = tsk_mem_lock(file_h);
    state->idx = ib ? idx_ctxs(ib) : nullptr;
    state->files = fb ? file_tables(fb) : nullptr;
    state->k = fb ? static_cast<FileBlock *>(fb)->k : 0;
}

// The index context of a product index: 0 opened.
int idx_open(mdb_mdr_ctx *ctx, mdb_map_id id) {
    const mdb_idx_rec *rec = mdb_idx_get(id);
    if (!rec)
        return 1;
    char name[16];
    std::snprintf(name, sizeof name, "%u:????????", rec[0] & 7u);
    return mdb_mdr_open(ctx, name, nullptr, id);
}

// ---------------------------------------------------------------------------------------------
// The choice of maps

struct ListRule {
    // A map or index passes when at least one of these bits is set in its own flags, so even
    // 0xFFFFFFFF turns away one without flags.
    std::uint32_t mask;
    // Half-extent of the search box around the request's position. It is applied only when
    // near_types holds for the type as well.
    std::uint32_t limit; // 0: none
    bool no_idx;
    bool refused;
};

// Gives the rule for a find type. A zero value means any flag for types 12, 24 and 27, whose mask
// becomes 0xFFFFFFFF. Type 26 passes the value on as it stands, so zero gives mask 0, which
// mdb_find_map_list refuses just like an unlisted type.
ListRule list_rule(std::uint32_t type, std::uint32_t value) {
    const std::uint32_t or_all = value ? value : 0xFFFFFFFF;
    switch (type) {
    case 2:
    case 3:
    case 7:
    case 10:
    case 15:
    case 22:
        return {0x4, 0, false, false};
    case 19:
        return {0x4, 0, true, false};
    case 5:
    case 6:
    case 8:
    case 9:
        return {0x100, 21434637, true, false};
    case 11:
        return {0x1, 0, false, false};
    case 12:
        return {or_all, 0, false, false};
    case 13:
        return {0x10, 0, false, false};
    case 20:
        return {0xFFFFFFFF, 0, true, false};
    case 21:
        return {0x20000, 107173187, true, false};
    case 23:
        return {0x40000, 10348731, true, false};
    case 24:
        return {or_all, 107173187, true, false};
    case 26:
        return {value, 107173187, true, false};
    case 27:
        return {or_all, 0, true, false};
    default:
        return {0, 0, false, true};
    }
}

// Types for which mdb_find_map_list looks at the position and at the product identity of a map,
// and not just at its flags.
bool near_types(std::uint32_t t) {
    return t == 9 || (t >= 19 && t <= 24) || t == 26;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void mdb_find_reset() {
    // Nothing is freed here. Blocks made earlier keep the old number, and mdb_find_start sees the
    // difference and reports them as stale instead of binding them.
    ++g_gen;
    mdb_mdr_log_reset();
}

// The blocks are kept by the calling thread: a find's calls run on one thread.
void *mdb_call_block_take(std::size_t size) {
    return host::detail::take_zeroed_here(size);
}

// The size must be the one the block was taken with, which is why the find state records
// own_idx_size and own_files_size.
void mdb_call_block_give(void *block, std::size_t size) {
    host::detail::give_zeroed_here(block, size);
}

// The context is built in place in a block of the calling thread, so the object must be destroyed
// on the thread that made it.
mdb_kept_idx::mdb_kept_idx() : ctx_(new (mdb_call_block_take(sizeof(mdb_mdr_ctx))) mdb_mdr_ctx()) {}

// There is no mdb_mdr_close call here: the functions that use this holder close the index they
// opened before it goes out of scope.
mdb_kept_idx::~mdb_kept_idx() {
    ctx_->~mdb_mdr_ctx();
    mdb_call_block_give(ctx_, sizeof(mdb_mdr_ctx));
}

void mdb_glbl_lists_clear() {
    Lists &l = lists();
    empty_entries(l.isect.data(), kIsectEntries, kIsectSize);
    empty_entries(l.point.data(), kPointEntries, kPointSize);
    l.isect_count = l.point_count = 0;
}

// Hands out pointers into the live lists, count included, so whatever the find writes through them
// is seen by the next caller. A type without a list gets null pointers and zero entries.
void mdb_glbl_list_get(std::uint8_t obj_type, mdb_glbl_list *out) {
    Lists &l = lists();
    if (obj_type == MDB_OBJ_ISECT)
        *out = {l.isect.data(), kIsectEntries, &l.isect_count, kIsectSize};
    else if (obj_type == 5)
        *out = {l.point.data(), kPointEntries, &l.point_count, kPointSize};
    else
        *out = {nullptr, 0, nullptr, 0};
}

// Size of a table and also the stride between tables in a block. At least one slot is counted, so
// k = 0 and k = 1 give the same size.
std::size_t mdb_file_tbl_size(unsigned k) {
    return offsetof(mdb_file_tbl, slot) + std::size_t{k ? k : 1} * sizeof(mdb_file_slot);
}

// Null when no buffers are bound or i is beyond the state's maps, so callers can use it to ask
// whether there are tables at all.
mdb_file_tbl *mdb_file_tbl_at(const mdb_find_state *state, unsigned i) {
    if (!state->files || i >= state->n)
        return nullptr;
    return reinterpret_cast<mdb_file_tbl *>(state->files + i * mdb_file_tbl_size(state->k));
}

// Can be called again on the same table: slots without a handle are skipped, and the lock is
// cleared before the release, so the search window is given back once.
void mdb_file_set_close(mdb_file_tbl *table, unsigned k) {
    if (!table)
        return;
    for (unsigned i = 0; i < k; ++i)
        if (table->slot[i].hdl)
            fil_sub_close(&table->slot[i].hdl);
    if (table->lock) {
        table->lock = nullptr;
        fil_search_release();
    }
}

// The anchor is left as it is; only the magic and the twelve slots are set.
void mdb_find_hdl_init(mdb_find_hdl *set) {
    set->magic = MDB_HDL_MAGIC;
    std::fill(std::begin(set->slot), std::end(set->slot), 0u);
}

// Slots 0 to 10 are memory handles and are freed, which runs their destroy hooks. Slot 11 is a
// plain value and stays. A null set, or one without the magic, holds nothing and returns 0 as
// well. Clearing the magic first makes a second call do nothing.
int mdb_find_hdl_free(mdb_find_hdl *set) {
    if (!set || set->magic != MDB_HDL_MAGIC)
        return 0;
    set->magic = 0;
    for (unsigned i = 0; i < 11; ++i)
        if (set->slot[i]) {
            tsk_mhndl h = set->slot[i];
            tsk_mem_free(&h);
            set->slot[i] = 0;
        }
    return 0;
}

void mdb_find_hdl_copy(const mdb_find_hdl *src, mdb_find_hdl *dst) {
    dst->anchor = src->anchor;
    // Without the magic the slots are not owned handles, so their values are copied as they stand.
    if (src->magic != MDB_HDL_MAGIC) {
        dst->magic = src->magic;
        std::copy(std::begin(src->slot), std::end(src->slot), dst->slot);
        return;
    }
    if (dst->magic != MDB_HDL_MAGIC)
        mdb_find_hdl_init(dst);
    dst->slot[11] = src->slot[11];
    for (unsigned i = 0; i < 11; ++i) {
        if (!src->slot[i])
            continue;
        // The copy gets blocks of its own: contents only, no open file or lock.
        const std::uint32_t size = tsk_mem_get_size(src->slot[i]);
        tsk_mhndl h = 0;
        // A failed allocation leaves this slot empty and the copy goes on. mdb_find_start copes
        // with the gap: if either of slots 0 and 1 is missing, the buffers are not bound.
        if (tsk_mem_alloc(size, 0, &h) == 0) {
            dst->slot[i] = 0;
            continue;
        }
        void *block = tsk_mem_lock(h);
        // The head is copied with the rest, so the copy of an index block keeps the generation of
        // the original and goes stale together with it.
        std::memcpy(block, tsk_mem_lock(src->slot[i]), size);
        dst->slot[i] = h;
        // The index contexts and file tables of the copy start closed (all zero) and are closed
        // with it: the handles, label files and lock of the original stay the original's, which
        // may free them while the copy is still used.
        if (i == 1 && size >= sizeof(IdxBlock)) {
            auto *b = static_cast<IdxBlock *>(block);
            // The count is capped by what the block can hold, since the clearing below and
            // idx_destroy both rely on it. With room for 3 contexts, a count of 5 becomes 3.
            b->n = std::min<std::uint32_t>(b->n, (size - sizeof(IdxBlock)) / sizeof(mdb_mdr_ctx));
            std::memset(static_cast<void *>(idx_ctxs(block)), 0, b->n * sizeof(mdb_mdr_ctx));
            // The hook is set after the clearing. Before that, freeing the copy would close
            // handles that belong to the original.
            tsk_mem_set_destroy(h, &idx_destroy);
        } else if (i == 0 && size >= sizeof(FileBlock)) {
            std::memset(file_tables(block), 0, size - sizeof(FileBlock));
            tsk_mem_set_destroy(h, &file_destroy);
        }
    }
}

namespace {

// What the index contexts and file tables of a state's n maps take.
struct BufPlan {
    unsigned n = 0, k = 1;
    // Non-null when a search window was reserved, so it also tells that a release is owed.
    tsk_sem *lock = nullptr;
    std::uint32_t idx_size = 0, file_size = 0;
};

// 0, or 1 when the file layer has no window for the state's maps (nothing held).
int bufs_plan(const mdb_find_state *state, bool hold_files, BufPlan *plan) {
    // Works out the slots per table and both block sizes. On 0 with hold_files the window stays
    // reserved, and the caller must either store the lock in a table through bufs_init or release
    // it.
    plan->n = state->n;
    if (hold_files) {
        const int slots = fil_search_reserve(&plan->lock);
        // The map count is checked after the reservation, so this way out has to give the window
        // back itself.
        if (plan->n > 10 || plan->n == 0) {
            fil_search_release();
            return 1;
        }
        // The window's slots are split evenly and the remainder is unused: 40 slots for 3 maps
        // give 13 each. With fewer slots than maps the quotient is 0 and is raised to 1.
        plan->k = std::max(1u, static_cast<unsigned>(slots) / plan->n);
    }
    plan->idx_size = static_cast<std::uint32_t>(sizeof(IdxBlock) + plan->n * sizeof(mdb_mdr_ctx));
    plan->file_size =
        static_cast<std::uint32_t>(sizeof(FileBlock) + plan->n * mdb_file_tbl_size(plan->k));
    return 0;
}

// Writes the heads of the plan's two blocks, which come zeroed, and points the state at them.
void bufs_init(void *ib, void *fb, const BufPlan &plan, mdb_find_state *state) {
    static_cast<IdxBlock *>(ib)->n = plan.n;
    static_cast<IdxBlock *>(ib)->gen = g_gen;
    static_cast<FileBlock *>(fb)->n = static_cast<std::uint16_t>(plan.n);
    static_cast<FileBlock *>(fb)->k = static_cast<std::uint16_t>(plan.k);
    // Only the first table carries the lock. If more did, closing the block would release the one
    // reservation several times.
    if (plan.lock && plan.n > 0)
        reinterpret_cast<mdb_file_tbl *>(file_tables(fb))->lock = plan.lock;
    state->idx = idx_ctxs(ib);
    state->files = file_tables(fb);
    state->k = static_cast<std::uint16_t>(plan.k);
}

} // namespace

// Makes buffers that outlive the call. The two handles are written only once everything has
// succeeded, so a failure leaves both outputs 0 and no window held.
int mdb_find_bufs_alloc(std::uint32_t *idx_hdl, std::uint32_t *file_hdl, mdb_find_state *state,
                        bool hold_files) {
    *idx_hdl = *file_hdl = 0;
    BufPlan plan;
    if (bufs_plan(state, hold_files, &plan) != 0)
        return 1;
    tsk_mhndl ih = 0, fh = 0;
    tsk_mem_alloc(plan.idx_size, 0, &ih);
    tsk_mem_alloc(plan.file_size, 0, &fh);
    if (!ih || !fh) {
        tsk_mem_free(&ih);
        tsk_mem_free(&fh);
        if (plan.lock)
            fil_search_release();
        return 1;
    }
    // Memory handles come as the allocator left them.
    void *ib = tsk_mem_lock(ih), *fb = tsk_mem_lock(fh);
    // Closing looks at the handles and the lock in the tables, so leftover bytes would be taken
    // for open files.
    std::memset(ib, 0, plan.idx_size);
    std::memset(fb, 0, plan.file_size);
    bufs_init(ib, fb, plan, state);
    // The hooks come last, when the heads and the zeroed contents are in place. Until then the
    // handles can be freed without closing anything.
    tsk_mem_set_destroy(ih, &idx_destroy);
    tsk_mem_set_destroy(fh, &file_destroy);
    *idx_hdl = ih;
    *file_hdl = fh;
    return 0;
}

// The counterpart of mdb_find_bufs_alloc for buffers that end with the call. The blocks come
// zeroed from the calling thread, and their sizes are recorded for giving them back.
int mdb_find_call_bufs(mdb_find_state *state, bool hold_files) {
    BufPlan plan;
    if (bufs_plan(state, hold_files, &plan) != 0)
        return 1;
    void *ib = mdb_call_block_take(plan.idx_size);
    void *fb = mdb_call_block_take(plan.file_size);
    bufs_init(ib, fb, plan, state);
    state->own_idx = ib;
    state->own_files = fb;
    state->own_idx_size = plan.idx_size;
    state->own_files_size = plan.file_size;
    return 0;
}

// Closes what the blocks hold before giving them back, and does nothing if none were taken. The
// state's idx and files pointers are not reset, so this must come after their last use.
void mdb_find_call_bufs_free(mdb_find_state *state) {
    if (state->own_idx) {
        idx_destroy(state->own_idx);
        mdb_call_block_give(state->own_idx, state->own_idx_size);
    }
    if (state->own_files) {
        file_destroy(state->own_files);
        mdb_call_block_give(state->own_files, state->own_files_size);
    }
    state->own_idx = state->own_files = nullptr;
    state->own_idx_size = state->own_files_size = 0;
}

std::uint32_t mdb_find_work_size(std::uint32_t t) {
    switch (t) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE:
    case 0xF:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x19:
        return 2096;
    case 2:
        return 5532;
    case 7:
        return 7768;
    case 9:
        return 2424;
    case 0x15:
    case 0x17:
    case 0x18:
    case 0x1A:
    case 0x1B:
        return 4096;
    default:
        return 0;
    }
}

// Makes the buffers on first need, so a find that stops early never pays for them. A repeated call
// returns 0 at once because idx is set. With a handle set they go to slot 1 (index contexts) and
// slot 0 (file tables) and last beyond the call; otherwise they end with it.
int mdb_find_env_bufs(mdb_find_env *env) {
    if (!env)
        return 1;
    if (env->idx)
        return 0;
    if (env->bufs == 0)
        return 1;
    const bool hold = env->bufs == 2;
    if (env->set)
        return mdb_find_bufs_alloc(&env->set->slot[1], &env->set->slot[0], env, hold);
    return mdb_find_call_bufs(env, hold);
}

// Runs one block of a find. It resolves the type, sets up the environment and work area, binds the
// buffers kept in the request's handle set, and calls mdb_find_exec under the search semaphore. On
// 0 the set keeps its buffers for the next block; any other result frees them. The return value is
// that of mdb_find_exec, or 1 when the work area cannot be had.
int mdb_find_start(std::uint32_t code, mdb_find_blk *block, void *request, mdb_find_res *results) {
    unsigned n = 1;
    const bool own_list = (code & MDB_FIND_IDS) != 0;
    code &= ~MDB_FIND_IDS;
    if (own_list) {
        n = block ? block->id_count : 0;
    } else if (block) {
        // Without MDB_FIND_IDS the block's list is not the caller's, so leftovers from an earlier
        // call are dropped.
        block->ids = nullptr;
        block->id_count = 0;
    }
    // Type 0x12 wraps another request. The inner code decides on buffers, work area and result
    // list, while the table entry below still comes from the outer code.
    std::uint32_t type = code & ~MDB_FIND_IDX;
    if (type == 0x12 && request)
        type = static_cast<mdb_find_req12 *>(request)->code & ~(MDB_FIND_IDS | MDB_FIND_IDX);
    const unsigned entry = mdb_find_tbl_idx(code);
    if (type == 9 && request) {
        // The addresses of nearby roads: the per-road step of the nearest search.
        void *inner = (code & ~MDB_FIND_IDX) == 0x12
                          ? static_cast<mdb_find_req12 *>(request)->request
                          : request;
        if (inner)
            static_cast<mdb_find_req09 *>(inner)->road_addr = &mdb_near_road_addr;
    }
    mdb_glbl_list glbl{};
    mdb_glbl_list_get(type == 7 ? MDB_OBJ_ISECT : type == 0x15 ? 5 : 0, &glbl);

    mdb_find_env env{};
    env.glbl = &glbl;
    // The state holds the count in 8 bits: a list of 300 maps is cut to 255.
    env.n = static_cast<std::uint8_t>(std::min(n, 255u));
    env.bufs = keeps_buffers(type) ? 2 : call_buffers(type) ? 1 : 0;
    // A caller's list of no map, or of more maps than a block's window can share.
    env.refused = own_list && (n == 0 || (keeps_buffers(type) && n > 10));

    tsk_mhndl work = 0;
    if (const std::uint32_t size = mdb_find_work_size(type)) {
        // Nothing is held yet at this point, so a plain return is enough.
        if (tsk_mem_alloc(size, 0, &work) == 0)
            return 1;
        env.work = tsk_mem_lock(work);
        std::memset(env.work, 0, size);
    }
    // A wrapped request (0x12) gets no handle set, so any buffers its inner find needs are made
    // for this call only.
    if (keeps_buffers(type) && request && (code & ~MDB_FIND_IDX) != 0x12) {
        // Word 0 is a list record (finds by name) or the anchor of a step: both begin with the
        // handle set.
        auto *first = *static_cast<mdb_find_hdl **>(request);
        // The magic tells an initialised set. Without it env.set stays null and the buffers end
        // with the call.
        if (first && first->magic == MDB_HDL_MAGIC)
            env.set = first;
    }

    tsk_sem *sem = nullptr;
    env.ctx = mdb_ctx_search(&sem);
    // Taken before the kept buffers are looked at and held until the call's own buffers are closed
    // again.
    tsk_sem_take(sem);
    mdb_find_hdl *set = env.set;
    if (set && set->slot[1]) {
        const auto *ib = static_cast<const IdxBlock *>(tsk_mem_lock(set->slot[1]));
        // Buffers from before a reload are not bound, because their contexts may name other
        // indexes now. The stale mark passes this on to mdb_find_exec.
        if (ib && ib->gen != g_gen) {
            // Both blocks go together, even if just one is unusable. A set kept for 3 maps and now
            // called with 1 is emptied here, and mdb_find_env_bufs can fill it again.
            env.stale = true;
        } else if (!ib || ib->n != env.n || !set->slot[0]) {
            // Kept buffers serve the map count they were made for.
            for (unsigned i : {0u, 1u}) {
                tsk_mhndl h = set->slot[i];
                tsk_mem_free(&h);
                set->slot[i] = 0;
            }
        } else {
            bind_buffers(&env, set->slot[1], set->slot[0]);
            // The file layer's lock is held for this call only.
            if (mdb_file_tbl *t = mdb_file_tbl_at(&env, 0); t && env.bufs == 2) {
                // The lock goes back into the first table, from where it is released after the
                // search, or by file_destroy if the set is freed.
                fil_search_reserve(&t->lock);
            }
        }
    }
    const int rc = mdb_find_exec(code, block, &env, entry, request, results);

    if (set) {
        if (rc == 0) {
            if (mdb_file_tbl *t = mdb_file_tbl_at(&env, 0); t && env.k > 0) {
                // Only the last slot of the first table is closed; the other slots keep their open
                // sub-files for the next block.
                mdb_file_slot &last = t->slot[env.k - 1];
                last.w4 = 0;
                if (last.hdl)
                    fil_sub_close(&last.hdl);
            }
            if (mdb_file_tbl *t = mdb_file_tbl_at(&env, 0); t && t->lock) {
                // Cleared before the release, so that freeing the set later does not release the
                // window a second time.
                t->lock = nullptr;
                fil_search_release();
            }
            tsk_mem_check(set->slot[0]);
            tsk_mem_check(set->slot[1]);
        } else {
            // This also releases the window, through file_destroy. The set loses its magic, so a
            // later call with it does not find old buffers.
            mdb_find_hdl_free(set);
        }
    }
    // Each handle call takes the task layer's lock: handles never had are not handed back.
    mdb_find_call_bufs_free(&env);
    if (work)
        tsk_mem_free(&work);
    tsk_sem_give(sem);
    return rc;
}

// Only type 26 is restricted: it needs bit 24 of the map's flags.
bool mdb_find_map_ok(std::uint32_t type, const mdb_map_info *summary) {
    return !(type == 26 && !(summary->flags & (1u << 24)));
}

// Finds the place of the scope's map in a list: 0 and the index of the first match, or 1 with
// *index untouched.
int mdb_find_scope_idx(const mdb_map_id *ids, unsigned count, const mdb_obj_key *scope,
                       std::uint32_t type, unsigned *index) {
    if (!scope || (scope->type != 24 && scope->type != 25))
        return 1;
    const mdb_map_id want = mdb_key_map_id(*scope);
    if (want == MDB_NO_MAP)
        return 1;
    const bool by_product = type == 21 || type == 23 || type == 24 || type == 26 || type == 27;
    const mdb_map_rec *wrec = by_product ? mdb_map_get(want) : nullptr;
    for (unsigned i = 0; i < count; ++i) {
        bool match = ids[i] == want;
        // For these types another map of the same product will do, so the version identities are
        // compared. If the wanted map has no record, the comparison of ids stands.
        if (by_product && wrec) {
            const mdb_map_rec *r = mdb_map_get(ids[i]);
            match = r && mdb_map_ver(r + 28) == mdb_map_ver(wrec + 28);
        }
        if (match) {
            *index = i;
            return 0;
        }
    }
    return 1;
}

// Tells whether a map may hold points of the wanted types. The category bits in the map's record
// settle most cases cheaply; the map is opened only for types that no category covers.
bool mdb_find_cat_match(mdb_map_ctx *ctx, mdb_map_id id, const mdb_map_rec *rec,
                        const std::uint16_t *types, const std::uint32_t *masks, unsigned count) {
    if (!rec || count == 0 || !types)
        return false;
    const std::uint32_t cat[2] = {utl_le_u32(rec + 20), utl_le_u32(rec + 24)};
    // With the categories unknown, or type 0x200 first in the list, the map cannot be ruled out
    // and counts as a match.
    if (cat[1] == 0x80000000 || types[0] == 0x200)
        return true;
    bool outside = false;
    for (unsigned i = 0; i < count; ++i) {
        bool belongs = false;
        for (unsigned c = 0; c < MDB_FIND_CATS; ++c) {
            const mdb_find_cat *fc = mdb_find_cat_get(c);
            // Subtypes are compared only if both sides have masks; a missing mask takes every
            // subtype. For a type in category 5, a first word of 0x20 has bit 5 set, so the map
            // matches.
            for (unsigned k = 0; k < fc->count; ++k)
                if (fc->types[k] == types[i] &&
                    (!masks || !fc->masks || (masks[i] & fc->masks[k]))) {
                    belongs = true;
                    if (cat[c / 32] >> (c % 32) & 1)
                        return true;
                }
        }
        // The category bits say nothing about such a type. If there is none, clear bits are proof
        // enough and the map is not opened.
        if (!belongs)
            outside = true;
    }
    if (!outside || !ctx)
        return false;
    if (mdb_map_open(ctx, id) != 0)
        return false;
    mdb_map_level_sel(ctx, 24, 0);
    const mdb_type_filt filt{types, static_cast<std::uint16_t>(count), 1, masks};
    // The filter is a local object, so the previous pointer must be put back before returning;
    // otherwise the context would point at a dead stack frame.
    const void *saved = ctx->iter[MDB_POINTS].type_filter;
    ctx->iter[MDB_POINTS].type_filter = &filt;
    std::uint16_t t = 0;
    std::uint32_t m = 0;
    unsigned got = 0;
    const int rc = mdb_tre_ovw_points(ctx, &t, 1, &got, &m, nullptr, 0, nullptr);
    ctx->iter[MDB_POINTS].type_filter = saved;
    return got > 0 || (rc == 3 && utl_le_u16(rec + 28 + 12) == 23);
}

// The index's product number is taken from the first map it lists. 0xFFFF means that it could not
// be found out.
std::uint16_t mdb_mdr_prod_num(const mdb_mdr_ctx *ctx) {
    std::uint32_t key = 0;
    if (mdb_mdr_rd_idx(ctx, 1, &key) != 0)
        return 0xFFFF;
    const mdb_map_rec *rec = mdb_map_get(mdb_map_id_of_key(key));
    return rec ? utl_le_u16(rec + 28 + 42) : 0xFFFF;
}

// Reads type record n, counted from 1: with 4-byte records, n = 3 lies 8 bytes into the section.
// Returns 3 past the end and 1 on a failed read. Callers loop until the result is not 0, so both
// end the loop.
int mdb_mdr_rd_type(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint16_t *type,
                    std::uint8_t *subtype) {
    const mdb_mdr_sect &d = ctx->sect[4];
    if (!ctx->hdl || n == 0 || n > d.count || d.rec_size < 3)
        return 3;
    std::uint8_t b[3];
    if (mdb_sub_read_at(ctx->hdl, d.offset + (n - 1) * d.rec_size, b, 3) != 0)
        return 1;
    *type = utl_le_u16(b);
    *subtype = b[2];
    return 0;
}

// Walks the maps and indexes that the find type may search. Mode 0 also drops maps without the
// wanted point types, mode 5 takes indexes only, and mode 1 returns the point types present
// instead of ids. Returns 1 for a type or value that gives no mask. The request's loc loses bit
// 0x80 for good.
int mdb_find_map_list(unsigned mode, mdb_find_req *req, const mdb_find_list_out *out) {
    req->loc &= ~0x80u;
    const ListRule rule = list_rule(req->type, req->value);
    if (rule.refused || rule.mask == 0)
        return 1;
    mdb_loc_sel loc = req->loc;
    if (rule.no_idx)
        loc &= ~0x40u;

    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_search(&sem);
    tsk_sem_take(sem);

    mdb_rect box{};
    if (rule.limit && near_types(req->type)) {
        std::int32_t cosv = mth_sc_cos(req->lat);
        // The cosine is 0 at a pole; it is raised to 1 so that the box is not computed with a
        // zero.
        if (cosv == 0)
            cosv = 1;
        const utl_pos_sc centre{req->lat, req->lon};
        mdb_pt_bbox(&centre, static_cast<std::int32_t>(rule.limit), cosv, &box);
    }
    std::uint64_t scope_ver = 0;
    const bool by_scope = (req->loc & 0x20) != 0;
    if (by_scope)
        if (const mdb_map_rec *r = mdb_map_get(req->scope))
            scope_ver = mdb_map_ver(r + 28);
    std::uint16_t want_prod = req->product;
    // Mode 5 wants indexes of one product. If the request names none but its scope is an index,
    // the number is read from there; if it stays 0xFFFF, indexes of every product pass.
    if (mode == 5 && want_prod == 0xFFFF && by_scope && mdb_map_is_idx(req->scope)) {
        mdb_kept_idx x;
        if (idx_open(x.get(), req->scope) == 0)
            want_prod = mdb_mdr_prod_num(x.get());
        mdb_mdr_close(x.get());
    }

    std::vector<std::uint16_t> taken;
    std::vector<std::uint32_t> idx_keys; // maps that a taken index lists
    std::vector<std::uint64_t> seen_ver; // product identities taken (near types)
    if (mode == 1 && out->masks)
        std::fill(out->masks, out->masks + req->type_count, 0u);
    // For types 12 and 13 with two or more point types, mode 0 takes no single maps, just indexes.
    const bool two_types_cat = (req->type == 12 || req->type == 13) && req->type_count >= 2;
    mdb_kept_idx x;

    for (mdb_map_id id = mdb_map_prev(MDB_NO_MAP, loc); id != MDB_NO_MAP;
         id = mdb_map_prev(id, loc)) {
        if (mdb_map_is_idx(id)) {
            const mdb_idx_rec *rec = mdb_idx_get(id);
            if (!rec || !(utl_le_u32(rec + 12) & rule.mask))
                continue;
            if (idx_open(x.get(), id) != 0)
                continue;
            if (mode == 5 && want_prod != 0xFFFF && mdb_mdr_prod_num(x.get()) != want_prod) {
                mdb_mdr_close(x.get());
                continue;
            }
            for (std::uint32_t k = 1; k <= x->sect[1].count; ++k) {
                std::uint32_t key = 0;
                if (mdb_mdr_rd_idx(x.get(), k, &key) != 0)
                    break;
                // Remembered so that the walk skips these maps when it reaches them later;
                // otherwise they would be searched both alone and through the index.
                idx_keys.push_back(key);
            }
            if (mode == 1 && out->types && out->masks) {
                for (std::uint32_t k = 1;; ++k) {
                    std::uint16_t t = 0;
                    std::uint8_t s = 0;
                    if (mdb_mdr_rd_type(x.get(), k, &t, &s) != 0)
                        break;
                    // Subtype s becomes bit s, so 5 sets 0x20. Subtypes from 32 up have no bit and
                    // are passed over.
                    for (unsigned i = 0; i < req->type_count; ++i)
                        if (out->types[i] == t && s < 32)
                            out->masks[i] |= 1u << s;
                }
            }
            mdb_mdr_close(x.get());
            taken.push_back(id);
            continue;
        }
        if (mode == 5)
            continue;
        const mdb_map_rec *rec = mdb_map_get(id);
        if (!rec)
            continue;
        mdb_map_info info{};
        mdb_map_info_unpack(rec + 28, &info);
        if (!(info.flags & rule.mask) || info.res[0] <= 13)
            continue;
        if (std::find(idx_keys.begin(), idx_keys.end(), mdb_rec_key(rec)) != idx_keys.end())
            continue;
        if (near_types(req->type)) {
            if (rule.limit != 0 && req->type != 20) {
                std::uint8_t ovl = 0;
                const mdb_rect b = mdb_rec_bounds(rec);
                mdb_obj_bbox_ovl(&box, &b, &ovl);
                if (!ovl)
                    continue;
            }
            // Type 9 takes all overlapping maps. For the others, a scope keeps the maps that share
            // its product identity, and without a scope only the first map of each identity is
            // taken.
            if (req->type != 9) {
                const std::uint64_t ver = mdb_map_ver(rec + 28);
                if (by_scope ? ver != scope_ver
                             : std::find(seen_ver.begin(), seen_ver.end(), ver) != seen_ver.end())
                    continue;
                seen_ver.push_back(ver);
            }
        }
        if (mode == 0 && req->type_count > 0) {
            if (two_types_cat ||
                !mdb_find_cat_match(ctx, id, rec, req->types, req->masks, req->type_count))
                continue;
        }
        if (mode == 1 && out->types && out->masks) {
            if (mdb_map_open(ctx, id) == 0) {
                mdb_map_level_sel(ctx, 24, 0);
                std::vector<std::uint16_t> types(req->type_count);
                std::vector<std::uint32_t> masks(req->type_count);
                // No subtype masks here: the aim is to learn which subtypes the map has, and they
                // come back in masks.
                const mdb_type_filt filt{out->types, req->type_count, 1, nullptr};
                const void *saved = ctx->iter[MDB_POINTS].type_filter;
                ctx->iter[MDB_POINTS].type_filter = &filt;
                unsigned got = 0;
                const int rc = mdb_tre_ovw_points(ctx, types.data(), req->type_count, &got,
                                                  masks.data(), nullptr, 0, nullptr);
                ctx->iter[MDB_POINTS].type_filter = saved;
                for (unsigned e = 0; e < got; ++e)
                    for (unsigned i = 0; i < req->type_count; ++i)
                        if (out->types[i] == types[e])
                            out->masks[i] |= masks[e];
                // In this case the listed types are marked with bit 31, so they stay in the result
                // even if the map yielded no subtypes for them.
                if (rc == 3 && info.prod_kind == 23)
                    for (unsigned i = 0; i < req->type_count; ++i) {
                        const std::uint16_t t = out->types[i];
                        if ((t >= 0x2A && t <= 0x30) || (t >= 100 && t <= 102))
                            out->masks[i] |= 0x80000000u;
                    }
            }
        }
        taken.push_back(id);
    }
    tsk_sem_give(sem);

    if (mode == 1) {
        unsigned count = 0;
        if (out->types && out->masks) {
            // Packs the types that were found to the front, in place. Since count never passes i,
            // no entry is overwritten before it is read: masks 0, 4, 8 leave the second and third
            // type and a count of 2.
            for (unsigned i = 0; i < req->type_count; ++i)
                if (out->masks[i]) {
                    out->types[count] = out->types[i];
                    out->masks[count] = out->masks[i];
                    ++count;
                }
            // Services split into their own and the transport subtypes.
            constexpr std::uint32_t kTransport = 0x800114;
            // The split needs one more entry, and the arrays hold type_count, so it happens only
            // if packing left room. A mask of 0x117 becomes 0x003 and, right behind it, 0x114.
            for (unsigned i = 0; i < count && count < req->type_count; ++i)
                if (out->types[i] == 0x2F && (out->masks[i] & kTransport) &&
                    (out->masks[i] & ~kTransport)) {
                    std::memmove(out->types + i + 2, out->types + i + 1,
                                 (count - i - 1) * sizeof *out->types);
                    std::memmove(out->masks + i + 2, out->masks + i + 1,
                                 (count - i - 1) * sizeof *out->masks);
                    out->types[i + 1] = 0x2F;
                    out->masks[i + 1] = out->masks[i] & kTransport;
                    out->masks[i] &= ~kTransport;
                    ++count;
                    break;
                }
        }
        if (out->count)
            *out->count = static_cast<std::uint16_t>(count);
        return 0;
    }
    // The count is the full number even if the ids are cut off at cap: 12 maps with a cap of 10
    // give a count of 12 and 10 ids.
    if (out->count)
        *out->count = static_cast<std::uint16_t>(taken.size());
    if (out->ids)
        std::copy_n(taken.begin(), std::min<std::size_t>(taken.size(), req->cap), out->ids);
    return 0;
}

// Tells whether a found object belongs to the scope. For a single map the map keys decide. For an
// index, the object's record in that index is read and must name the same map and the same object.
bool mdb_emb_obj_match(const mdb_find_res *found, const mdb_obj_key *scope) {
    if (scope->type != 24 && scope->type != 25)
        return false;
    if (!mdb_obj_is_idx_prod(scope))
        return found->map_key == scope->map_key;
    const std::uint8_t kind = found->type;
    // For other kinds there is no index record to compare, so they pass.
    if (kind != 4 && kind != 17 && kind != 23)
        return true;
    mdb_kept_idx x;
    bool match = false;
    std::uint32_t number = 0;
    std::uint8_t b[16];
    mdb_obj_key_pack(*found, b);
    // The last four bytes of the packed key are the number of the object's record in the index.
    const std::uint32_t n = utl_le_u32(b + 12);
    constexpr std::uint32_t kLow23 = 0x7FFFFF;
    // The index numbers its maps itself, so the found map's key is first turned into that number.
    // If the index does not open or list the map, the answer is false.
    if (idx_open(x.get(), mdb_key_map_id(*scope)) == 0 &&
        mdb_mdr_map_find(x.get(), found->map_key, &number) == 0) {
        if (kind == 4) {
            mdb_mdr_k4 r;
            match = mdb_mdr_rd_k4(x.get(), &r, n) == 0 && r.map == number &&
                    (r.local & kLow23) == (found->ref & kLow23);
        } else if (kind == 23) {
            mdb_mdr_street r;
            match = mdb_mdr_rd_k23(x.get(), &r, n) == 0 && r.map == number &&
                    (r.label & kLow23) == (found->ref & kLow23);
        } else {
            mdb_mdr_k17 r;
            match = mdb_mdr_rd_k17(x.get(), &r, n) == 0 && r.map == number && r.local == found->ref;
        }
    }
    mdb_mdr_close(x.get());
    return match;
}

// Tells whether a map or index flagged 0x10 has points of this type. Indexes are answered from
// their type records, while a map has to be opened and scanned. The walk ends at the first hit.
bool mdb_map_has_ptype(std::uint16_t type) {
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_search(&sem);
    tsk_sem_take(sem);
    bool found = false;
    mdb_kept_idx x;
    for (mdb_map_id id = mdb_map_prev(MDB_NO_MAP, 0xFF); id != MDB_NO_MAP && !found;
         id = mdb_map_prev(id, 0xFF)) {
        if (mdb_map_is_idx(id)) {
            const mdb_idx_rec *rec = mdb_idx_get(id);
            if (!rec || !(utl_le_u32(rec + 12) & 0x10) || idx_open(x.get(), id) != 0)
                continue;
            std::uint16_t t = 0;
            std::uint8_t s = 0;
            // The end of the type records, or a read error, stops the loop with found still false.
            for (std::uint32_t k = 1; !found && mdb_mdr_rd_type(x.get(), k, &t, &s) == 0; ++k)
                found = t == type;
            mdb_mdr_close(x.get());
            continue;
        }
        const mdb_map_rec *rec = mdb_map_get(id);
        if (!rec || !(mdb_rec_flags(rec) & 0x10) || mdb_map_open(ctx, id) != 0)
            continue;
        mdb_map_level_sel(ctx, 24, 0);
        const mdb_type_filt filt{&type, 1, 1, nullptr};
        const void *saved = ctx->iter[MDB_POINTS].type_filter;
        ctx->iter[MDB_POINTS].type_filter = &filt;
        std::uint16_t t = 0;
        std::uint32_t m = 0;
        unsigned got = 0;
        // Room for one type is enough, as the filter lets just this type through and only its
        // presence matters.
        mdb_tre_ovw_points(ctx, &t, 1, &got, &m, nullptr, 0, nullptr);
        ctx->iter[MDB_POINTS].type_filter = saved;
        found = got > 0;
    }
    tsk_sem_give(sem);
    return found;
}
