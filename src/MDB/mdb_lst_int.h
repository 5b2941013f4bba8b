// The map list as the map database's own sources see it: the chunks of each slot with their own
// copies of the stored records, the list being built aside, and the lock under which they change.
#pragma once

#include "MDB/mdb.h"

#include "FIL/fil.h"
#include "NVM/nvm.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A stored record as the list keeps it: its own copy of the bytes (never resized while the list
// is in use, so that readers may hold pointers into it) and the settings-store chunk it was read
// from or written to, through which it is rewritten (null: none, or no longer valid).
struct mdb_lst_rec {
    std::vector<std::uint8_t> bytes;
    nvm_chunk_ref ref = nullptr;
};

// One chunk of up to 75 maps of a container: its map-list and map-set records.
struct mdb_lst_chunk {
    mdb_lst_rec list;
    mdb_lst_rec set; // no bytes: none
    std::uint16_t maps = 0;
    std::uint16_t set_maps = 0;
    unsigned order = 0; // linked as the order-th chunk of the list
};

struct mdb_lst_slot {
    std::vector<std::unique_ptr<mdb_lst_chunk>> chunks;
    std::uint16_t count = 0;
    std::uint32_t flags = 0;
    mdb_lst_rec idx; // the product-index record; no bytes: none
    std::uint16_t idx_count = 0;
};

struct mdb_lst {
    std::array<mdb_lst_slot, FIL_SLOT_COUNT> slot;
    unsigned used = 0; // chunks over all slots, at most MDB_CHUNKS
    unsigned next_order = 0;
    // Map key to map id in enumeration order (the first of equal keys first); empty: scan.
    std::vector<std::pair<mdb_map_key, mdb_map_id>> keys;
};

// The list lock: every read or change of a list that others may see runs under it. Recursive;
// nothing waits while holding it.
class mdb_lst_lock {
public:
    mdb_lst_lock();
    ~mdb_lst_lock();
    mdb_lst_lock(const mdb_lst_lock &) = delete;
    mdb_lst_lock &operator=(const mdb_lst_lock &) = delete;
};

// The list the calling thread sees: the one being built while the thread builds it, else the one
// installed. Call under the lock.
mdb_lst &mdb_lst_cur();
// Lets the calling thread see `l` (null: the installed list again).
void mdb_lst_view(mdb_lst *l);
// Installs a list at once. The one installed before stays readable until the next install.
void mdb_lst_install(std::unique_ptr<mdb_lst> l);

// Checks and copies a chunk's records into a slot's chain: the chunk, or null with *status
// MDB_LST_FULL or MDB_LST_REFUSED (logged).
mdb_lst_chunk *mdb_lst_add(mdb_lst &l, unsigned slot, const std::uint8_t *list, std::size_t size,
                           nvm_chunk_ref ref, int *status);
// Gives a chunk its map-set record (copied); false (logged) when its counts do not fit.
bool mdb_lst_set_attach(mdb_lst_chunk &c, const std::uint8_t *set, std::size_t size,
                        nvm_chunk_ref ref);
// Gives a slot its product-index record (copied); false (logged) when its counts do not fit.
bool mdb_lst_idx_attach(mdb_lst &l, unsigned slot, const std::uint8_t *rec, std::size_t size,
                        nvm_chunk_ref ref);
// Drops every chunk and the product indexes of a slot.
void mdb_lst_slot_drop(mdb_lst &l, unsigned slot);
// Fills the key-to-id lookup of a list from its maps.
void mdb_lst_keys_build(mdb_lst &l);

// The chunk that holds map `index` of a slot and the index within it; null when none.
mdb_lst_chunk *mdb_lst_chunk_of(const mdb_lst &l, unsigned slot, unsigned &index);
// The chunks in the order they were linked.
std::vector<mdb_lst_chunk *> mdb_lst_chunks(const mdb_lst &l);
