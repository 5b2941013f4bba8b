// Route points: up to 254 positions in records of tag 0x1027, by slot. A point has no name of its
// own: it is named by its place among the vias of the route made from a track (route 51).

#include "PDB/pdb.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size of a stored record: latitude in bytes 0-3, longitude in bytes 4-7 and the slot in byte 8.
constexpr std::uint32_t kPdbWptRecSize = 9;
constexpr std::uint16_t kSymbol = 133;

// The semaphore guards the slot table and its count. A null ref marks a free slot, and count
// equals the number of non-null refs, so both change together under the lock.
struct PdbWptStore {
    tsk_sem sem;
    nvm_chunk_ref ref[PDB_WPT_MAX];
    std::uint32_t count;
};
PdbWptStore pdb_wpt_g;

struct PdbWptHold : tsk_sem_hold {
    PdbWptHold() : tsk_sem_hold(&pdb_wpt_g.sem) {}
};

bool pdb_wpt_held(std::uint8_t slot) {
    return slot < PDB_WPT_MAX && pdb_wpt_g.ref[slot] != nullptr;
}

// Reads straight from the stored record, so the caller must hold the lock and have checked that
// the slot is held.
utl_pos_sc pos_of(std::uint8_t slot) {
    utl_pos_sc p{};
    std::memcpy(&p.lat, pdb_wpt_g.ref[slot], 4);
    std::memcpy(&p.lon, static_cast<const std::uint8_t *>(pdb_wpt_g.ref[slot]) + 4, 4);
    return p;
}

// The name of a point from route 51, read before the store's lock is taken: the route store's
// lock comes first wherever both are held.
std::uint8_t name_of(std::uint8_t slot, char *out) {
    const char *turn = txt_get(796);
    auto route = std::make_unique<udb_rte_rec>();
    // Without the route the point still gets the plain turn text, though the result is 0.
    if (udb_rte_get(88, UDB_RTE_TRACK, route.get()) != UDB_OK) {
        std::snprintf(out, 26, "%.*s", 25, turn);
        return 0;
    }
    {
        // The lock is held just for this check and released before the route copy is searched. A
        // free slot returns 0 with out untouched.
        PdbWptHold hold;
        if (!hold.ready() || !pdb_wpt_held(slot))
            return 0;
    }
    const std::uint16_t n = std::min<std::uint16_t>(route->count, 254);
    // Vias refer to route points by class and slot in one number: slot 5 is 0x1005.
    const std::uint16_t self = static_cast<std::uint16_t>(0x1000 + slot);
    // The first two vias tell the direction: 0x1003 followed by 0x1002 counts as reversed, which
    // swaps the two end names.
    const bool reversed = n > 1 && route->vias[1] < route->vias[0];
    for (std::uint16_t i = 0; i < n; ++i) {
        if (route->vias[i] != self)
            continue;
        if (i == 0)
            std::snprintf(out, 26, "%.*s", 25, txt_get(reversed ? 795 : 794));
        else if (i + 1 == route->count)
            std::snprintf(out, 26, "%.*s", 25, txt_get(reversed ? 794 : 795));
        else
            std::snprintf(out, 26, "%s %u", std::string(turn).substr(0, 21).c_str(),
                          static_cast<unsigned>(i) % 1000u);
        return 1;
    }
    std::snprintf(out, 26, "%.*s", 25, turn);
    return 0;
}

} // namespace

void pdb_wpt_init() {
    // The semaphore must exist first, because loading takes it.
    tsk_sem_create(&pdb_wpt_g.sem);
    pdb_wpt_load();
}

void pdb_wpt_load() {
    PdbWptHold hold;
    if (!hold.ready())
        return;
    std::fill(std::begin(pdb_wpt_g.ref), std::end(pdb_wpt_g.ref), nullptr);
    pdb_wpt_g.count = 0;
    std::vector<nvm_chunk_ref> refs;
    nvm_chunk_ref ref = nullptr;
    // All refs are gathered before the loop below deletes any, so no record disappears during the
    // walk.
    for (std::uint32_t n = nvm_get(PDB_WPT_TAG, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(PDB_WPT_TAG, &ref))
        refs.push_back(ref);
    for (nvm_chunk_ref r : refs) {
        const std::uint16_t size = nvm_size(r, 0xFFFF);
        // Byte 8 is read only from a record of the right size; any other size yields 255, which
        // the next test rejects. For two records claiming one slot, the first found stays and the
        // later one is deleted.
        const std::uint8_t slot =
            size == kPdbWptRecSize ? static_cast<const std::uint8_t *>(r)[8] : 255;
        if (slot >= PDB_WPT_MAX || pdb_wpt_g.ref[slot] != nullptr) {
            err_log("Route points: record of %u bytes for slot %u deleted\r\n", size, slot);
            nvm_delete(r);
            continue;
        }
        pdb_wpt_g.ref[slot] = r;
        ++pdb_wpt_g.count;
    }
}

std::uint8_t pdb_wpt_add(const utl_pos_sc *pos, std::uint8_t *slot) {
    *slot = 255;
    PdbWptHold hold;
    if (!hold.ready() || !nvm_can_write())
        return 0;
    std::uint8_t s = 0;
    // Takes the lowest free slot: with 0, 1 and 3 held, the new point gets 2.
    while (s < PDB_WPT_MAX && pdb_wpt_g.ref[s] != nullptr)
        ++s;
    if (s == PDB_WPT_MAX)
        return 0;
    std::uint8_t rec[kPdbWptRecSize];
    std::memcpy(rec, &pos->lat, 4);
    std::memcpy(rec + 4, &pos->lon, 4);
    rec[8] = s;
    nvm_chunk_ref ref = nullptr;
    if (nvm_write(PDB_WPT_TAG, rec, kPdbWptRecSize, &ref) == NVM_REFUSED || ref == nullptr) {
        err_log("Route points: the settings store refused slot %u\r\n", s);
        return 0;
    }
    // The table changes only once the store has accepted the record, so a refusal leaves the slot
    // free.
    pdb_wpt_g.ref[s] = ref;
    ++pdb_wpt_g.count;
    *slot = s;
    return 1;
}

std::uint8_t pdb_wpt_get(std::uint8_t request, std::uint8_t slot, void *out) {
    // Names are handled before the lock is taken, since name_of reads the route store first. The
    // buffer needs 26 bytes.
    if (request == 4)
        return name_of(slot, static_cast<char *>(out));
    PdbWptHold hold;
    if (!hold.ready() || !pdb_wpt_held(slot))
        return 0;
    switch (request) {
    case 1:
        *static_cast<std::uint8_t *>(out) = 0;
        return 1;
    case 2:
    case 5: {
        const utl_pos_sc p = pos_of(slot);
        std::memcpy(out, &p, sizeof p);
        return 1;
    }
    case 6:
        std::memcpy(out, &kSymbol, 2);
        return 1;
    default:
        return 0;
    }
}

void pdb_wpt_delete(std::uint8_t slot) {
    PdbWptHold hold;
    if (!hold.ready() || !pdb_wpt_held(slot))
        return;
    nvm_delete(pdb_wpt_g.ref[slot]);
    pdb_wpt_g.ref[slot] = nullptr;
    --pdb_wpt_g.count;
}

bool pdb_wpt_next(std::uint8_t *slot) {
    PdbWptHold hold;
    if (!hold.ready())
        return false;
    // The sum is made in unsigned, so slot 254 gives 255 and ends the loop instead of wrapping.
    // When nothing is left, *slot keeps its value.
    for (unsigned s = *slot == 255 ? 0 : *slot + 1u; s < PDB_WPT_MAX; ++s)
        if (pdb_wpt_g.ref[s] != nullptr) {
            *slot = static_cast<std::uint8_t>(s);
            return true;
        }
    return false;
}
