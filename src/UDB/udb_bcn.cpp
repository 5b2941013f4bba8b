// Beacon slots: up to 15 records of tag 0x103D (identifier, kind, slot number, three data words),
// ranked by a 4-bit key in the order record (tag 0x103E), both in the main tag file.

#include "UDB/udb.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include <cstring>
#include <vector>

namespace {

// Keeps beacons in numbered slots and hands them out by rank. Loading fills bcn_g with references
// to the stored records, and the rank list, stored separately, tells udb_bcn_next in which order
// to visit the slots. A put finds or picks a slot, writes the record where needed and then moves
// the slot up the ranks. The public calls share bcn_g under one semaphore, which udb_bcn_init has
// to create first.
constexpr std::uint32_t kBcnRecSize = 16;
constexpr std::uint32_t kOrderSize = UDB_BCN_MAX;

struct Rank {
    std::uint8_t key;
    std::uint8_t slot;
};

struct BcnStore {
    tsk_sem sem;
    nvm_chunk_ref ref[UDB_BCN_MAX];
    std::uint8_t count;
    Rank rank[UDB_BCN_MAX];
    std::uint32_t cursor;
};
BcnStore bcn_g;

struct BcnHold : tsk_sem_hold {
    BcnHold() : tsk_sem_hold(&bcn_g.sem) {}
};

const std::uint8_t *rec_of(std::uint8_t slot) {
    return static_cast<const std::uint8_t *>(bcn_g.ref[slot]);
}

std::uint8_t find(std::uint8_t id) {
    for (std::uint8_t s = 0; s < UDB_BCN_MAX; ++s)
        if (bcn_g.ref[s] != nullptr && rec_of(s)[0] == id)
            return s;
    return 0xFF;
}

// The slot number goes into the record as well, because udb_bcn_load puts a beacon back by that
// byte, whatever order the records come in.
void write_rec(std::uint8_t slot, std::uint8_t id, std::uint8_t kind, const std::uint32_t data[3]) {
    std::uint8_t rec[kBcnRecSize] = {id, kind, slot, 0};
    std::memcpy(rec + 4, data, 12);
    nvm_chunk_ref ref = bcn_g.ref[slot];
    if (nvm_write(UDB_BCN_TAG, rec, kBcnRecSize, &ref) != NVM_REFUSED)
        bcn_g.ref[slot] = ref;
}

void write_order() {
    std::uint8_t rec[kOrderSize];
    // Key in the low four bits, slot in the high four: key 3 and slot 5 make 0x53.
    for (unsigned i = 0; i < kOrderSize; ++i)
        rec[i] = static_cast<std::uint8_t>((bcn_g.rank[i].key & 0x0F) | (bcn_g.rank[i].slot & 0x0F)
                                                                            << 4);
    nvm_chunk_ref ref = nullptr;
    if (nvm_get(UDB_BCN_ORDER_TAG, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(UDB_BCN_ORDER_TAG, rec, kOrderSize, &ref);
}

void load_order() {
    std::uint8_t rec[kOrderSize] = {};
    nvm_chunk_ref ref = nullptr;
    // Without a record of exactly kOrderSize bytes, every rank becomes key 0, slot 0.
    if (nvm_read(UDB_BCN_ORDER_TAG, rec, kOrderSize, &ref) != kOrderSize ||
        nvm_size(ref, 0xFFFF) != kOrderSize)
        std::memset(rec, 0, sizeof rec);
    for (unsigned i = 0; i < kOrderSize; ++i)
        bcn_g.rank[i] = {static_cast<std::uint8_t>(rec[i] & 0x0F),
                         static_cast<std::uint8_t>(rec[i] >> 4)};
}

// Ranks run from the highest key down. The slot moves to the first place whose key is not above
// the new one, ahead of its equals; a key that would put it lower changes nothing and writes
// nothing.
void rerank(std::uint8_t slot, std::uint8_t key) {
    if (bcn_g.count == 0)
        return;
    const std::uint8_t last = static_cast<std::uint8_t>(bcn_g.count - 1);
    // A slot found in no rank leaves q at the last place, so a new beacon must be counted before
    // this call.
    std::uint8_t p = last, q = last;
    for (std::uint8_t i = 0; i < bcn_g.count; ++i)
        if (bcn_g.rank[i].key <= key) {
            p = i;
            break;
        }
    for (std::uint8_t i = 0; i < bcn_g.count; ++i)
        if (bcn_g.rank[i].slot == slot) {
            q = i;
            break;
        }
    if (p < q || (p == q && bcn_g.rank[p].key < key)) {
        // With keys 9, 5, 5, 2 and key 5 for the slot in place 3, p is 1 and q is 3: places 1 and
        // 2 move down by one and the slot takes place 1, giving 9, 5, 5, 5.
        for (std::uint8_t i = q; i > p; --i)
            bcn_g.rank[i] = bcn_g.rank[i - 1];
        bcn_g.rank[p] = {key, slot};
        write_order();
    }
}

} // namespace

void udb_bcn_init() {
    if (bcn_g.sem.lock == nullptr)
        tsk_sem_create(&bcn_g.sem);
    udb_bcn_load();
    BcnHold hold;
    bcn_g.cursor = 0;
    load_order();
}

void udb_bcn_load() {
    BcnHold hold;
    if (!hold.ready())
        return;
    std::memset(bcn_g.ref, 0, sizeof bcn_g.ref);
    bcn_g.count = 0;
    std::vector<nvm_chunk_ref> extra;
    unsigned skipped = 0;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(UDB_BCN_TAG, &ref); size != NVM_NONE && ref != nullptr;
         size = nvm_get(UDB_BCN_TAG, &ref)) {
        if (bcn_g.count >= UDB_BCN_MAX) {
            extra.push_back(ref);
            continue;
        }
        const auto *rec = static_cast<const std::uint8_t *>(ref);
        // A record of another size, beyond the slots or for a slot already taken is left aside.
        if (size != kBcnRecSize || rec[2] >= UDB_BCN_MAX || bcn_g.ref[rec[2]] != nullptr) {
            ++skipped;
            continue;
        }
        bcn_g.ref[rec[2]] = ref;
        ++bcn_g.count;
    }
    // Deleted only after the walk, which goes on from the last reference it got.
    for (nvm_chunk_ref r : extra)
        nvm_delete(r);
    if (skipped != 0)
        err_log("Beacons: %u records skipped (size, slot or a slot taken twice)\r\n", skipped);
}

void udb_bcn_start() {}

std::uint8_t udb_bcn_count() {
    BcnHold hold;
    return bcn_g.count;
}

std::uint8_t udb_bcn_next(std::uint8_t mode, std::uint8_t *id, std::uint8_t *kind) {
    BcnHold hold;
    if (mode == 1)
        bcn_g.cursor = 0;
    else if (mode == 2)
        bcn_g.cursor = 1;
    if (bcn_g.cursor >= bcn_g.count)
        return 0;
    const std::uint8_t slot = bcn_g.rank[bcn_g.cursor].slot;
    // Moves on before the slot is checked, so a rank without a beacon returns 0 once and does not
    // hold up the next call.
    ++bcn_g.cursor;
    if (slot >= UDB_BCN_MAX || bcn_g.ref[slot] == nullptr)
        return 0;
    *id = rec_of(slot)[0];
    *kind = rec_of(slot)[1];
    return UDB_OK;
}

// The data words go both ways: a new identifier or a changed kind stores them, while a known
// identifier of the same kind gets the stored words copied into them.
std::uint8_t udb_bcn_put(std::uint8_t id, std::uint8_t kind, std::uint8_t key,
                         std::uint32_t data[3]) {
    BcnHold hold;
    if (!hold.ready())
        return 0;
    key &= 0x0F;
    std::uint8_t slot = find(id);
    if (slot == 0xFF) {
        if (bcn_g.count < UDB_BCN_MAX) {
            // The first free slot: loaded beacons keep theirs wherever they stand.
            slot = 0;
            // Ends inside the array, because filled slots never outnumber count.
            while (bcn_g.ref[slot] != nullptr)
                ++slot;
            ++bcn_g.count;
        } else {
            // When full, the beacon in the last rank gives up its slot. Four bits can hold 15, one
            // past the last slot, hence the check.
            slot = bcn_g.rank[UDB_BCN_MAX - 1].slot & 0x0F;
            if (slot >= UDB_BCN_MAX)
                slot = 0;
        }
        write_rec(slot, id, kind, data);
    } else if (rec_of(slot)[1] == kind) {
        std::memcpy(data, rec_of(slot) + 4, 12);
    } else {
        write_rec(slot, id, kind, data);
    }
    rerank(slot, key);
    return UDB_OK;
}

std::uint8_t udb_bcn_update(std::uint8_t id, const std::uint32_t data[3]) {
    BcnHold hold;
    const std::uint8_t slot = find(id);
    if (slot == 0xFF)
        return 0;
    write_rec(slot, id, rec_of(slot)[1], data);
    return UDB_OK;
}
