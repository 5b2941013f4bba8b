// The map list: the maps of every mounted container by storage location, kept as chains of copies
// of the stored map-list records, and the product indexes of location 8. A rebuild makes a new
// list aside and installs it at once; the list before stays readable until the next install.

#include "MDB/mdb_int.h"
#include "MDB/mdb_lst_int.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Lists live as long as the process: tasks may read the list while the program ends.
std::recursive_mutex &lst_mutex() {
    // The mutex is recursive because the queries nest: mdb_map_count, for one, holds the lock
    // while it calls mdb_map_total, which takes it again.
    static auto *m = new std::recursive_mutex;
    return *m;
}

// cur is never left null: it starts as an empty list, and both an install and a clear put a list
// in its place, so mdb_lst_cur can dereference it unchecked.
struct Lists {
    std::unique_ptr<mdb_lst> cur = std::make_unique<mdb_lst>();
    std::unique_ptr<mdb_lst> old; // the one installed before, kept for readers of its records
};

Lists &lst_lists() {
    static auto *l = new Lists;
    return *l;
}

// While set, this list stands in for the installed one in the calling thread, so the ordinary
// queries can run on a list still being built. It owns nothing: the thread has to reset it before
// that list is destroyed.
thread_local mdb_lst *t_view = nullptr;

// Limits of the stored formats.
constexpr unsigned kSetHdr = 12, kSetEntry = 4;
constexpr unsigned kIdxHdr = 12, kIdxEntry = 20, kIdxMax = 10;
constexpr unsigned kMapTexts = 4;

// The stored records are outside data once they come from the tag files: their counts must fit
// their sizes and the formats' limits before anything is read by them. Each check gives the
// record's count, or null with why it does not fit.
const char *check_list(const std::uint8_t *rec, std::size_t size, std::uint16_t *maps) {
    if (!rec || size < MDB_LST_HDR)
        return "shorter than its header";
    // Read as signed, so a count of 0x8000 or more turns negative and fails the lower bound. Zero
    // fails too: a list that passes has at least one map.
    const auto n = static_cast<std::int16_t>(utl_le_u16(rec + 2));
    if (n < 1 || n > static_cast<int>(MDB_CHUNK_MAPS))
        return "map count out of range";
    // The sum is done in size_t and compared with the real size, so later reads at header + record
    // size * i stay inside the copy for each i below the count.
    if (std::size_t{MDB_LST_HDR} + std::size_t{MDB_REC_SIZE} * static_cast<unsigned>(n) > size)
        return "more maps than it holds";
    // Only the low five bits of byte 1 are the text count; the upper three are ignored here.
    if ((rec[1] & 0x1F) > kMapTexts)
        return "more map texts than it holds";
    *maps = static_cast<std::uint16_t>(n);
    return nullptr;
}

// Unlike a map list, a map set may be empty: zero entries pass, and then none of the chunk's maps
// counts as enabled.
const char *check_set(const std::uint8_t *rec, std::size_t size, std::uint16_t *entries) {
    if (!rec || size < kSetHdr)
        return "map set shorter than its header";
    const auto n = static_cast<std::int16_t>(utl_le_u16(rec));
    if (n < 0 || n > static_cast<int>(MDB_CHUNK_MAPS))
        return "map-set count out of range";
    if (kSetHdr + std::size_t{kSetEntry} * static_cast<unsigned>(n) > size)
        return "more map-set entries than it holds";
    *entries = static_cast<std::uint16_t>(n);
    return nullptr;
}

const char *check_idx(const std::uint8_t *rec, std::size_t size, std::uint16_t *entries) {
    if (!rec || size < kIdxHdr)
        return "shorter than its header";
    const unsigned n = utl_le_u16(rec);
    if (n > kIdxMax)
        return "more than ten product indexes";
    // The largest record needed is 12 + 20 * 10 = 212 bytes; extra bytes after the entries are
    // accepted.
    if (kIdxHdr + std::size_t{kIdxEntry} * n > size)
        return "more product indexes than it holds";
    *entries = static_cast<std::uint16_t>(n);
    return nullptr;
}

// The bytes are duplicated, so the caller's buffer may go away as soon as the call returns.
mdb_lst_rec copy_of(const std::uint8_t *bytes, std::size_t size, nvm_chunk_ref ref) {
    return {std::vector<std::uint8_t>(bytes, bytes + size), ref};
}

// Sums the chunks afresh instead of adjusting the old count. It has to run after a chunk is added,
// as id checks and enumeration trust s.count and not the chunks.
void recount(mdb_lst_slot &s) {
    unsigned total = 0;
    for (const auto &c : s.chunks)
        total += c->maps;
    s.count = static_cast<std::uint16_t>(total);
}

unsigned base_slot() {
    return fil_slot_of_image_kind(3);
}

// Location 8 numbers the product indexes of all slots in one sequence, in slot order; this is that
// sequence's length.
std::uint16_t idx_total(const mdb_lst &l) {
    unsigned total = 0;
    for (const mdb_lst_slot &s : l.slot)
        total += s.idx_count;
    return static_cast<std::uint16_t>(total);
}

// The index location is no slot, so it must be told apart before l.slot is subscripted; the
// enabled test has already turned away other locations out of range.
bool loc_has(const mdb_lst &l, unsigned loc, mdb_loc_sel sel) {
    if (!mdb_loc_enabled(loc, sel))
        return false;
    return loc == MDB_LOC_IDX ? idx_total(l) > 0 : l.slot[loc].count > 0;
}

} // namespace

mdb_lst_lock::mdb_lst_lock() {
    lst_mutex().lock();
}

mdb_lst_lock::~mdb_lst_lock() {
    lst_mutex().unlock();
}

// The callers here hold the lock around the use of the reference, since an install by another
// thread may otherwise retire the list under them.
mdb_lst &mdb_lst_cur() {
    return t_view ? *t_view : *lst_lists().cur;
}

void mdb_lst_view(mdb_lst *l) {
    t_view = l;
}

// Record pointers handed out earlier survive one install, as their list moves to old, and dangle
// after the second. A null argument installs an empty list.
void mdb_lst_install(std::unique_ptr<mdb_lst> l) {
    // Declared outside the locked block so that the list being retired is destroyed after the lock
    // is released, and other tasks need not wait for its chunks to be freed.
    std::unique_ptr<mdb_lst> gone;
    {
        mdb_lst_lock lk;
        gone = std::move(lst_lists().old);
        lst_lists().old = std::move(lst_lists().cur);
        lst_lists().cur = l ? std::move(l) : std::make_unique<mdb_lst>();
    }
}

// Appends a copied chunk to the slot's chain. The returned pointer stays good while the chain
// grows, as the chain holds owning pointers and not the chunks themselves; the list keeps
// ownership. On null, status tells a bad slot or a full list (MDB_LST_FULL) from a bad record
// (MDB_LST_REFUSED).
mdb_lst_chunk *mdb_lst_add(mdb_lst &l, unsigned slot, const std::uint8_t *list, std::size_t size,
                           nvm_chunk_ref ref, int *status) {
    if (slot >= FIL_SLOT_COUNT || l.used >= MDB_CHUNKS) {
        *status = MDB_LST_FULL;
        return nullptr;
    }
    std::uint16_t maps = 0;
    if (const char *why = check_list(list, size, &maps)) {
        err_log("Map list of slot %u: record refused, %s", slot, why);
        *status = MDB_LST_REFUSED;
        return nullptr;
    }
    auto c = std::make_unique<mdb_lst_chunk>();
    c->list = copy_of(list, size, ref);
    c->maps = maps;
    // The number rises across all slots and is not given back when a slot is dropped, so it
    // records the order of adding and stays unique within the list.
    c->order = l.next_order++;
    mdb_lst_chunk *p = c.get();
    l.slot[slot].chunks.push_back(std::move(c));
    ++l.used;
    recount(l.slot[slot]);
    *status = 0;
    return p;
}

// A refused set leaves the chunk as it was; the copy is made only after the check passes.
bool mdb_lst_set_attach(mdb_lst_chunk &c, const std::uint8_t *set, std::size_t size,
                        nvm_chunk_ref ref) {
    std::uint16_t n = 0;
    if (const char *why = check_set(set, size, &n)) {
        err_log("Map list: record refused, %s", why);
        return false;
    }
    c.set = copy_of(set, size, ref);
    c.set_maps = n;
    return true;
}

bool mdb_lst_idx_attach(mdb_lst &l, unsigned slot, const std::uint8_t *rec, std::size_t size,
                        nvm_chunk_ref ref) {
    if (slot >= FIL_SLOT_COUNT)
        return false;
    mdb_lst_slot &s = l.slot[slot];
    // The old indexes go before the new record is looked at: a null record is thus the way to
    // clear a slot and succeeds, while a refused one also leaves the slot without indexes.
    s.idx = {};
    s.idx_count = 0;
    if (!rec)
        return true;
    std::uint16_t count = 0;
    if (const char *why = check_idx(rec, size, &count)) {
        err_log("Product indexes of slot %u: record refused, %s", slot, why);
        return false;
    }
    s.idx = copy_of(rec, size, ref);
    s.idx_count = count;
    return true;
}

// The slot must be in range. Its chunks, product indexes and flags all go, and the chunks count as
// free again; l.keys is not touched and may name the dropped maps until it is rebuilt.
void mdb_lst_slot_drop(mdb_lst &l, unsigned slot) {
    mdb_lst_slot &s = l.slot[slot];
    l.used -= static_cast<unsigned>(s.chunks.size());
    s = mdb_lst_slot{};
}

// Turns a slot-wide index into a chunk and, through the reference, the position within it. With
// chunks of 100 and 50 maps, index 120 gives the second chunk and leaves 20. Past the end the
// result is null and index is no longer the caller's value.
mdb_lst_chunk *mdb_lst_chunk_of(const mdb_lst &l, unsigned slot, unsigned &index) {
    for (const auto &c : l.slot[slot].chunks) {
        if (index < c->maps)
            return c.get();
        index -= c->maps;
    }
    return nullptr;
}

std::vector<mdb_lst_chunk *> mdb_lst_chunks(const mdb_lst &l) {
    std::vector<mdb_lst_chunk *> all;
    for (const mdb_lst_slot &s : l.slot)
        for (const auto &c : s.chunks)
            all.push_back(c.get());
    // The chunks were gathered slot by slot; sorting by order restores the sequence in which they
    // were added.
    std::sort(all.begin(), all.end(),
              [](const mdb_lst_chunk *a, const mdb_lst_chunk *b) { return a->order < b->order; });
    return all;
}

// Builds the lookup table for mdb_map_id_of_key. Slot 2, index 5 gives the id 0x2005. Maps with
// key 0 are left out, since 0 means no map there.
void mdb_lst_keys_build(mdb_lst &l) {
    l.keys.clear();
    unsigned total = 0;
    for (const mdb_lst_slot &s : l.slot)
        total += s.count;
    l.keys.reserve(total);
    for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s) {
        // Runs on across the slot's chunks and also counts maps without a key, because ids number
        // every map of the slot.
        unsigned index = 0;
        for (const auto &c : l.slot[s].chunks)
            for (unsigned i = 0; i < c->maps; ++i, ++index)
                if (const mdb_map_key key =
                        mdb_rec_key(c->list.bytes.data() + MDB_LST_HDR + MDB_REC_SIZE * i))
                    l.keys.emplace_back(key, static_cast<mdb_map_id>(s << 12 | index));
    }
    // Ids grow in enumeration order: sorted by key, then id, the first of equal keys stays first.
    // Containers mostly list their maps by key already.
    if (!std::is_sorted(l.keys.begin(), l.keys.end()))
        std::sort(l.keys.begin(), l.keys.end());
}

// Unlike an install this keeps nothing back: record pointers from either list are invalid
// afterwards.
void mdb_lst_clear() {
    mdb_lst_lock lk;
    lst_lists().old.reset();
    lst_lists().cur = std::make_unique<mdb_lst>();
}

// Gives the new chunk's order number, or mdb_lst_add's status when the chunk could not be added.
int mdb_lst_link(unsigned slot, const std::uint8_t *map_list, std::size_t list_size,
                 const std::uint8_t *map_set, std::size_t set_size) {
    mdb_lst_lock lk;
    mdb_lst &l = mdb_lst_cur();
    // A bad set is caught before anything is added, so a refusal leaves the list unchanged. The
    // slot and room tests come first so that those failures are still reported by mdb_lst_add as a
    // full list.
    if (slot < FIL_SLOT_COUNT && l.used < MDB_CHUNKS && map_set) {
        std::uint16_t n = 0;
        if (const char *why = check_set(map_set, set_size, &n)) {
            err_log("Map list of slot %u: record refused, %s", slot, why);
            return MDB_LST_REFUSED;
        }
    }
    int status = 0;
    mdb_lst_chunk *c = mdb_lst_add(l, slot, map_list, list_size, nullptr, &status);
    if (!c)
        return status;
    if (map_set)
        mdb_lst_set_attach(*c, map_set, set_size, nullptr);
    // The table lacks the new maps. Once empty, it makes mdb_map_id_of_key walk the list instead,
    // until the keys are built again.
    l.keys.clear();
    return static_cast<int>(c->order);
}

bool mdb_lst_idx_set(unsigned slot, const std::uint8_t *idx_record, std::size_t size) {
    mdb_lst_lock lk;
    return mdb_lst_idx_attach(mdb_lst_cur(), slot, idx_record, size, nullptr);
}

void mdb_lst_loc_flags_set(unsigned slot, std::uint32_t flags) {
    mdb_lst_lock lk;
    if (slot < FIL_SLOT_COUNT)
        mdb_lst_cur().slot[slot].flags = flags;
}

std::uint32_t mdb_lst_loc_flags(unsigned slot) {
    mdb_lst_lock lk;
    return slot < FIL_SLOT_COUNT ? mdb_lst_cur().slot[slot].flags : 0;
}

// The hints are 16-bit values at the record's start, indexed by kind: kind 3 is at byte 6.
std::uint16_t mdb_rec_hint(const mdb_map_rec *rec, mdb_sub_kind kind) {
    return utl_le_u16(rec + 2 * kind);
}

// The key is at byte 44, counted as 16 from byte 28; the flags (byte 48) and bounds (bytes 52 to
// 67) use the same base.
mdb_map_key mdb_rec_key(const mdb_map_rec *rec) {
    return utl_le_u32(rec + 28 + 16);
}

std::uint32_t mdb_rec_flags(const mdb_map_rec *rec) {
    return utl_le_u32(rec + 28 + 20);
}

mdb_rect mdb_rec_bounds(const mdb_map_rec *rec) {
    const std::uint8_t *b = rec + 28 + 24;
    return {static_cast<std::int32_t>(utl_le_u32(b)), static_cast<std::int32_t>(utl_le_u32(b + 4)),
            static_cast<std::int32_t>(utl_le_u32(b + 8)),
            static_cast<std::int32_t>(utl_le_u32(b + 12))};
}

// The pointer leads into the list's own copy and outlives the lock taken here, but not the list.
// Ids of location 8 give null; their records come from mdb_idx_get.
const mdb_map_rec *mdb_map_get(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return nullptr;
    const mdb_lst &l = mdb_lst_cur();
    unsigned index = mdb_id_index(id);
    const mdb_lst_chunk *c = mdb_lst_chunk_of(l, mdb_id_loc(id), index);
    return c ? c->list.bytes.data() + MDB_LST_HDR + MDB_REC_SIZE * index : nullptr;
}

const mdb_idx_rec *mdb_idx_get(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) != MDB_LOC_IDX)
        return nullptr;
    unsigned index = mdb_id_index(id);
    // The running index is reduced slot by slot: with 3 and 2 entries in the first two slots,
    // index 4 ends as entry 1 of the second.
    for (const mdb_lst_slot &s : mdb_lst_cur().slot) {
        if (index < s.idx_count)
            return s.idx.bytes.data() + kIdxHdr + kIdxEntry * index;
        index -= s.idx_count;
    }
    return nullptr;
}

std::uint16_t mdb_map_total() {
    mdb_lst_lock lk;
    unsigned total = 0;
    for (const mdb_lst_slot &s : mdb_lst_cur().slot)
        total += s.count;
    return static_cast<std::uint16_t>(total);
}

// Kind 1 counts the base slot's maps, kind 2 those of the other slots, any other kind both.
// Product indexes are not counted.
std::int16_t mdb_map_count(int kind) {
    mdb_lst_lock lk;
    const unsigned base = base_slot();
    // The base slot may be out of range when no such image is present; its share is then 0.
    const unsigned in_base = base < FIL_SLOT_COUNT ? mdb_lst_cur().slot[base].count : 0;
    const unsigned total = mdb_map_total();
    if (kind == 1)
        return static_cast<std::int16_t>(in_base);
    if (kind == 2)
        return static_cast<std::int16_t>(total - in_base);
    return static_cast<std::int16_t>(total);
}

bool mdb_map_is_idx(mdb_map_id id) {
    mdb_lst_lock lk;
    return id != MDB_NO_MAP && mdb_id_loc(id) == MDB_LOC_IDX &&
           mdb_id_index(id) < idx_total(mdb_lst_cur());
}

bool mdb_map_id_valid(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP)
        return false;
    const unsigned loc = mdb_id_loc(id);
    if (loc < FIL_SLOT_COUNT)
        return mdb_id_index(id) < mdb_lst_cur().slot[loc].count;
    return mdb_map_is_idx(id);
}

// Selection bit 0 takes the base slot, bit 1 the other slots and 0x40 the product indexes. The 3
// used by the searches below therefore means all maps without product indexes.
bool mdb_loc_enabled(unsigned location, mdb_loc_sel sel) {
    if (location == MDB_LOC_IDX)
        return sel & 0x40;
    if (location >= FIL_SLOT_COUNT)
        return false;
    return location == base_slot() ? (sel & 1) != 0 : (sel & 2) != 0;
}

namespace {

mdb_map_id make_id(unsigned loc, unsigned index) {
    return static_cast<mdb_map_id>(loc << 12 | index);
}

std::uint16_t loc_count(const mdb_lst &l, unsigned loc) {
    return loc == MDB_LOC_IDX ? idx_total(l) : l.slot[loc].count;
}

// The first id of the first location from `from` on that the selection includes and that has
// anything; 0xFFFF when none.
mdb_map_id first_from(const mdb_lst &l, unsigned from, mdb_loc_sel sel) {
    for (unsigned loc = from; loc <= MDB_LOC_IDX; ++loc)
        if (loc_has(l, loc, sel))
            return make_id(loc, 0);
    return MDB_NO_MAP;
}

// The location is signed so that a call with -1, made when stepping back from location 0, skips
// the loop and gives MDB_NO_MAP.
mdb_map_id last_before(const mdb_lst &l, int from, mdb_loc_sel sel) {
    for (int loc = from; loc >= 0; --loc)
        if (loc_has(l, static_cast<unsigned>(loc), sel))
            return make_id(static_cast<unsigned>(loc),
                           loc_count(l, static_cast<unsigned>(loc)) - 1u);
    return MDB_NO_MAP;
}

int last_loc(mdb_loc_sel sel) {
    for (int loc = MDB_LOC_IDX; loc >= 0; --loc)
        if (mdb_loc_enabled(static_cast<unsigned>(loc), sel))
            return loc;
    return -1;
}

} // namespace

// MDB_NO_MAP both starts and ends a walk. An id whose location the selection leaves out starts
// over at the first map. In a slot of 5 maps, 0x2004 has no successor there, so the search goes on
// from location 3.
mdb_map_id mdb_map_next(mdb_map_id id, mdb_loc_sel sel) {
    mdb_lst_lock lk;
    const mdb_lst &l = mdb_lst_cur();
    if (id == MDB_NO_MAP)
        return first_from(l, 0, sel);
    const unsigned loc = mdb_id_loc(id);
    if (static_cast<int>(loc) > last_loc(sel) || !mdb_loc_enabled(loc, sel))
        return first_from(l, 0, sel);
    const unsigned index = mdb_id_index(id) + 1u;
    if (index < loc_count(l, loc))
        return make_id(loc, index);
    return first_from(l, loc + 1, sel);
}

mdb_map_id mdb_map_prev(mdb_map_id id, mdb_loc_sel sel) {
    mdb_lst_lock lk;
    const mdb_lst &l = mdb_lst_cur();
    if (id == MDB_NO_MAP)
        return last_before(l, MDB_LOC_IDX, sel);
    const unsigned loc = mdb_id_loc(id);
    if (static_cast<int>(loc) > last_loc(sel) || !mdb_loc_enabled(loc, sel))
        return last_before(l, MDB_LOC_IDX, sel);
    const unsigned index = mdb_id_index(id);
    if (index > 0) {
        const unsigned n = loc_count(l, loc);
        // An index past the location's end is first pulled back to its count: with 10 maps, index
        // 50 gives 9, the last one.
        return make_id(loc, (index <= n ? index : n) - 1u);
    }
    return last_before(l, static_cast<int>(loc) - 1, sel);
}

// Packs three fields so that a plain comparison ranks the word at 42 first, then byte 10, then the
// word at 12, in bits 32-47, 16-23 and 0-15.
std::uint64_t mdb_map_ver(const std::uint8_t *summary) {
    return static_cast<std::uint64_t>(utl_le_u16(summary + 42)) << 32 |
           static_cast<std::uint64_t>(summary[10]) << 16 | utl_le_u16(summary + 12);
}

bool mdb_map_enabled(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    unsigned index = mdb_id_index(id);
    const mdb_lst_chunk *c = mdb_lst_chunk_of(mdb_lst_cur(), mdb_id_loc(id), index);
    // The set may hold fewer entries than the chunk has maps; maps without an entry count as
    // disabled. The index is relative to the chunk by now.
    if (!c || index >= c->set_maps)
        return false;
    return utl_le_u32(c->set.bytes.data() + kSetHdr + kSetEntry * index) & 0x80000000u;
}

// Only the location of the id matters: any index passes as long as the base slot holds maps.
// mdb_map_oth_loc_on does the same for the other slots.
bool mdb_map_cur_loc_on(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    return mdb_id_loc(id) == base_slot() && mdb_lst_cur().slot[mdb_id_loc(id)].count > 0;
}

bool mdb_map_oth_loc_on(mdb_map_id id) {
    mdb_lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    return mdb_id_loc(id) != base_slot() && mdb_lst_cur().slot[mdb_id_loc(id)].count > 0;
}

// True when at least one slot besides the base holds maps and none of those carries flag 0x4000.
// Without such a slot the answer is false, not true.
bool mdb_oth_loc_unflagged() {
    mdb_lst_lock lk;
    const mdb_lst &l = mdb_lst_cur();
    bool any = false;
    for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s) {
        if (s == base_slot() || l.slot[s].count == 0)
            continue;
        if (l.slot[s].flags & 0x4000)
            return false;
        any = true;
    }
    return any;
}

int mdb_slot_img_size(unsigned image_kind) {
    mdb_lst_lock lk;
    const unsigned slot = fil_slot_of_image_kind(image_kind);
    if (slot >= FIL_SLOT_COUNT || mdb_lst_cur().slot[slot].chunks.empty())
        return -1;
    // Taken from bytes 12 to 15 of the first chunk's header; later chunks of the slot are not
    // consulted.
    return static_cast<int>(utl_le_u32(mdb_lst_cur().slot[slot].chunks[0]->list.bytes.data() + 12));
}

int mdb_slot_map_capacity(unsigned image_kind) {
    if (image_kind == 3)
        return static_cast<int>(MDB_CHUNK_MAPS);
    unsigned known = 0;
    for (fil_slot s = 0; s < FIL_SLOT_COUNT; ++s)
        if (fil_slot_is_open(s))
            ++known;
    const int all = static_cast<int>(MDB_CHUNKS * MDB_CHUNK_MAPS);
    // With fewer than two open slots there is nothing to share. The test also keeps the divisor
    // above zero, since the base slot is taken off the count below.
    if (known < 2)
        return all;
    const bool base = base_slot() < FIL_SLOT_COUNT && fil_slot_is_open(base_slot());
    const unsigned share = known - (base ? 1u : 0u);
    // The base slot's one chunk is set aside and the rest split evenly: with the base and two
    // others open, each of the two gets half of what remains.
    return (base ? all - static_cast<int>(MDB_CHUNK_MAPS) : all) / static_cast<int>(share);
}

mdb_map_id mdb_map_id_of_key(mdb_map_key key) {
    if (key == 0)
        return MDB_NO_MAP;
    mdb_lst_lock lk;
    const mdb_lst &l = mdb_lst_cur();
    if (!l.keys.empty()) {
        // The lower bound lands on the first of equal keys, which has the lowest id, the same map
        // the walk below would find first.
        const auto it = std::lower_bound(l.keys.begin(), l.keys.end(), key,
                                         [](const auto &e, mdb_map_key k) { return e.first < k; });
        return it != l.keys.end() && it->first == key ? it->second : MDB_NO_MAP;
    }
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3))
        if (const mdb_map_rec *rec = mdb_map_get(id); rec && mdb_rec_key(rec) == key)
            return id;
    return MDB_NO_MAP;
}

mdb_map_key mdb_map_key_of_id(mdb_map_id id) {
    mdb_lst_lock lk;
    const mdb_map_rec *rec = mdb_map_get(id);
    return rec ? mdb_rec_key(rec) : 0;
}

bool mdb_map_shown(mdb_map_id id) {
    if (id == MDB_NO_MAP || !mdb_map_enabled(id))
        return false;
    return mdb_show_setting(mdb_id_loc(id) == base_slot()) == 1;
}

// ---------------------------------------------------------------------------------------------
// Map-product keys

namespace {

void empty_key(mdb_obj_key *key) {
    *key = mdb_obj_key{};
    key->ref = 0xFFFFFFFF;
}

void product_key(mdb_map_id id, mdb_map_key map_key, mdb_obj_key *key) {
    *key = mdb_obj_key{};
    key->map_key = map_key;
    key->ref = 0xFFFFFFFF;
    key->type = MDB_KEY_MAP;
    // The id is stored low byte first: 0x2005 becomes 05 in data[1] and 20 in data[2].
    key->data[1] = static_cast<std::uint8_t>(id);
    key->data[2] = static_cast<std::uint8_t>(id >> 8);
}

} // namespace

void mdb_map_get_info(mdb_map_id id, mdb_obj_key *key) {
    // The key serves as input as well when no id is given, so its map_key must be set by the
    // caller and is read before the key is overwritten.
    if (id == MDB_NO_MAP)
        id = mdb_map_id_of_key(key->map_key);
    if (mdb_map_is_idx(id)) {
        // A product index supplies no map key here, so all of them carry this fixed value and only
        // the id in the data bytes tells them apart.
        product_key(id, 0x80000000, key);
    } else if (const mdb_map_rec *rec = mdb_map_get(id)) {
        product_key(id, mdb_rec_key(rec), key);
    } else {
        empty_key(key);
    }
}

bool mdb_obj_key_has_map(const mdb_obj_key *key) {
    return key->map_key != 0 && mdb_map_id_of_key(key->map_key) != MDB_NO_MAP;
}

// A key without a map needs no test of its own: it becomes MDB_NO_MAP, then a null record, then
// false.
bool mdb_map_key_flagged(const mdb_obj_key *key) {
    const mdb_map_rec *rec = mdb_map_get(mdb_map_id_of_key(key->map_key));
    return rec && (mdb_rec_flags(rec) & 0x4000);
}

bool mdb_obj_is_idx_prod(const mdb_obj_key *key) {
    return (key->type == 24 || key->type == 25) && mdb_map_is_idx(mdb_key_map_id(*key));
}

int mdb_obj_map_name(mdb_map_key key, mdb_map_id *id, char name[11]) {
    *id = mdb_map_id_of_key(key);
    if (*id == MDB_NO_MAP) {
        name[0] = '\0';
        return 1;
    }
    std::memcpy(name, "0:????????", 11);
    name[0] = static_cast<char>('0' + mdb_id_loc(*id));
    return 0;
}

// Looks for the next map of a product kind after start, so passing the last id found continues the
// search. Returns 0 with the key filled, or 1 with an empty key.
int mdb_map_find_kind(mdb_map_id start, std::uint16_t prod_kind, const unsigned *image_kind,
                      mdb_obj_key *key) {
    const unsigned slot = image_kind ? fil_slot_of_image_kind(*image_kind) : 0;
    const unsigned last = image_kind ? slot : FIL_SLOT_COUNT - 1;
    mdb_map_id id = mdb_map_next(start, 3);
    // Only a fresh search is moved up to the wanted slot; a given start is used as it is and
    // should lie in that slot.
    if (start == MDB_NO_MAP)
        while (id != MDB_NO_MAP && mdb_id_loc(id) < slot)
            id = mdb_map_next(id, 3);
    // Ids come in ascending location order, so the first one beyond the last wanted slot ends the
    // search.
    for (; id != MDB_NO_MAP && mdb_id_loc(id) <= last; id = mdb_map_next(id, 3)) {
        const mdb_map_rec *rec = mdb_map_get(id);
        if (rec && utl_le_u16(rec + 28 + 12) == prod_kind) {
            product_key(id, mdb_rec_key(rec), key);
            return 0;
        }
    }
    empty_key(key);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Images of the slots

bool mdb_slot_prod_info(std::uint8_t out[MDB_PROD_INFO_SIZE], unsigned image) {
    // Cleared first, so that a failed call leaves all zeros and unused bytes are defined.
    std::memset(out, 0, MDB_PROD_INFO_SIZE);
    fil_img_info info;
    if (fil_img_info_get(image, &info) != FIL_OK)
        return false;
    out[0] = info.update_month;
    out[1] = info.update_year;
    // With both parts held below 100 the longest text is "99.99", which with its terminator fills
    // the six bytes exactly.
    std::snprintf(reinterpret_cast<char *>(out + 2), 6, "%u.%02u", info.version_major % 100u,
                  info.version_minor % 100u);
    // The length is capped at 50, so the description need not be terminated; trailing blanks are
    // then cut, and a blank-only text ends up empty.
    std::size_t n = strnlen(info.description, 50);
    while (n > 0 && info.description[n - 1] == ' ')
        --n;
    std::memcpy(out + 8, info.description, n);
    out[8 + n] = 0;
    return true;
}

void mdb_map_product_name(unsigned image_kind, char *text, unsigned size, std::uint16_t *version) {
    const unsigned slot = fil_slot_of_image_kind(image_kind);
    fil_img_info info;
    // An absent image is reported as the text "None" and version 65535. Either output may be left
    // out by passing null.
    if (slot >= FIL_SLOT_COUNT || fil_img_info_get(slot, &info) != FIL_OK) {
        if (text && size)
            std::snprintf(text, size, "None");
        if (version)
            *version = 65535;
        return;
    }
    if (text && size) {
        char tail[16];
        std::snprintf(tail, sizeof tail, " %d.%02d", info.version_major, info.version_minor);
        // The description has first claim on the buffer and the version tail takes what is left;
        // the result is terminated within size.
        std::snprintf(text, size, "%.*s%s", static_cast<int>(size - 1), info.description, tail);
    }
    // Two decimal places in one number: 7.05 becomes 705.
    if (version)
        *version = static_cast<std::uint16_t>(info.version_major * 100 + info.version_minor);
}
