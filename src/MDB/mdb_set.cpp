// Map sets: switching maps on and off, one by one or many at once, and the enable state of a
// map's product. The list's own copy of each map-set record changes under the list's lock and is
// written back to the settings store through its chunk.

#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lst_int.h"

#include "NVM/nvm.h"
#include "VPM/vpm.h"

namespace {

constexpr nvm_tag_id kSetTag = 4123;
constexpr unsigned kSetHdr = 12, kSetEntry = 4;
constexpr std::uint32_t kOn = 0x80000000u;

std::uint8_t *set_entry(mdb_lst_chunk &c, unsigned i) {
    return c.set.bytes.data() + kSetHdr + kSetEntry * i;
}

// Writes a chunk's map set back where it is stored; a record that is no longer stored (the store
// was cleared) stays changed in the list only.
void store(mdb_lst_chunk &c) {
    if (!c.set.ref || nvm_size(c.set.ref, 1) == 0) {
        c.set.ref = nullptr;
        return;
    }
    nvm_write(kSetTag, c.set.bytes.data(), static_cast<std::uint32_t>(c.set.bytes.size()),
              &c.set.ref);
}

const std::uint8_t *summary(const mdb_lst_chunk &c, unsigned i) {
    return c.list.bytes.data() + MDB_LST_HDR + MDB_REC_SIZE * i + 28;
}

} // namespace

std::uint32_t mdb_map_set_enable(const mdb_obj_key *key, std::uint8_t enable) {
    const mdb_map_id id = mdb_key_map_id(*key);
    if (key->map_key == 0 || key->type != MDB_KEY_MAP || id == MDB_NO_MAP ||
        mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return 1;
    bool changed = false;
    {
        auto records = mdb_records_lock();
        mdb_lst_lock lk;
        for (auto &c : mdb_lst_cur().slot[mdb_id_loc(id)].chunks) {
            for (unsigned i = 0; i < c->set_maps && !changed; ++i) {
                std::uint8_t *e = set_entry(*c, i);
                const std::uint32_t v = utl_le_u32(e);
                if ((v & 0x0FFFFFFF) != (key->map_key & 0x0FFFFFFF))
                    continue;
                utl_le_put32(e, enable ? v | kOn : v & ~kOn);
                store(*c);
                changed = true;
            }
            if (changed)
                break;
        }
    }
    if (changed)
        vpm_event(VPM_EVT_LANGUAGE);
    return 0;
}

int mdb_map_set_list(std::uint32_t value, std::uint32_t mode) {
    {
        auto records = mdb_records_lock();
        mdb_lst_lock lk;
        mdb_lst &l = mdb_lst_cur();
        std::vector<mdb_lst_chunk *> chunks = mdb_lst_chunks(l);
        const bool base = fil_slot_of_image_kind(3) < FIL_SLOT_COUNT;
        switch (mode & 3) {
        case 1:
            chunks.resize(base && !chunks.empty() ? 1 : 0);
            break;
        case 2:
            if (base && !chunks.empty())
                chunks.erase(chunks.begin());
            break;
        default:
            break;
        }
        std::uint64_t ref_ver = 0;
        if (mode & 0x20)
            if (const mdb_map_rec *rec = mdb_map_get(static_cast<mdb_map_id>(value)))
                ref_ver = mdb_map_ver(rec + 28);
        const bool keep_others = mode & 0x300;
        for (mdb_lst_chunk *c : chunks) {
            for (unsigned i = 0; i < c->set_maps; ++i) {
                std::uint8_t *e = set_entry(*c, i);
                const std::uint32_t v = utl_le_u32(e);
                // The map of the entry, among the maps of the visited chunks.
                const std::uint8_t *sum = nullptr;
                for (const mdb_lst_chunk *m : chunks)
                    for (unsigned k = 0; k < m->maps && !sum; ++k)
                        if ((utl_le_u32(summary(*m, k) + 16) & 0x0FFFFFFF) == (v & 0x0FFFFFFF))
                            sum = summary(*m, k);
                if (!sum)
                    continue;
                int on = -1; // -1: as it is
                if (mode & 0x20) {
                    if (mdb_map_ver(sum) == ref_ver)
                        on = (mode & 0x100) ? 0 : 1;
                    else if (!keep_others)
                        on = 0;
                } else if ((value >> mdb_prod_kind_class(utl_le_u16(sum + 12))) & 1) {
                    on = 1;
                } else if (!keep_others) {
                    on = 0;
                }
                if (on >= 0)
                    utl_le_put32(e, on ? v | kOn : v & ~kOn);
            }
            store(*c);
        }
    }
    vpm_event(VPM_EVT_LANGUAGE);
    return 0;
}

std::uint8_t mdb_map_prod_state(mdb_map_id id) {
    mdb_lst_lock lk;
    const mdb_map_rec *rec = mdb_map_get(id);
    if (!rec)
        return 0;
    const std::uint64_t ver = mdb_map_ver(rec + 28);
    unsigned same = 0, on = 0;
    for (mdb_map_id m = mdb_map_next(MDB_NO_MAP, 3); m != MDB_NO_MAP; m = mdb_map_next(m, 3)) {
        const mdb_map_rec *r = mdb_map_get(m);
        if (!r || mdb_map_ver(r + 28) != ver)
            continue;
        ++same;
        on += mdb_map_enabled(m) ? 1 : 0;
    }
    return on == 0 ? 0 : on == same ? 2 : 1;
}
