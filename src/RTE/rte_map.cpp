// Routing map entries and routing slots: the maps a calculation touches, each with its routing
// subfile, of which only the most recently used stay open.

#include "RTE/rte_state.h"
#include "RTE/rte_util.h"

#include "FIL/fil.h"
#include "MDB/mdb_int.h"
#include "TSK/tsk.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_open(const mdb_nod_rec &n) {
    return n.hdl != nullptr;
}

// Each length test guards the last byte its block reads: v41 ends at byte 44, v57 at 58 and v67 at
// 70. A shorter header leaves the later fields as the caller set them, which is zero from
// mdb_rte_nod_hdr_rd.
void nod_parse(mdb_nod_rec *d, const std::uint8_t *h, unsigned len) {
    if (len > 48) {
        d->v21 = utl_le_u32(h + 21);
        d->v25 = utl_le_u32(h + 25);
        d->flags = utl_le_u32(h + 29);
        d->v33 = h[33];
        d->v34 = h[34];
        d->v35 = utl_le_u16(h + 35);
        d->v37 = utl_le_u32(h + 37);
        d->v41 = utl_le_u32(h + 41);
    }
    if (len > 62) {
        d->v49 = utl_le_u32(h + 49);
        d->v53 = utl_le_u32(h + 53);
        d->v57 = utl_le_u16(h + 57);
    }
    if (len > 70) {
        d->v59 = utl_le_u32(h + 59) & 7;
        d->v63 = utl_le_u32(h + 63);
        d->v67 = utl_le_u32(h + 67);
    }
}

} // namespace

// Splits the caller's buffer front to back: slot pointers, open list, the optional caches, then
// the label pool in what is left. The state points into the buffer, so the buffer must outlive it.
// Returns 1 without touching the buffer when there are no parameters or no open subfiles are
// allowed, and 2 when the buffer is too small.
int mdb_rte_state_init(mdb_rte_state *s, const mdb_rte_prm *prm, void *buffer, std::uint32_t size,
                       std::uint32_t label_block) {
    std::memset(s, 0, sizeof *s);
    s->prm = prm;
    mdb_rte_mid_lat(s, 0, 0);
    mdb_rte_trig_init(s);
    if (prm == nullptr || prm->open_nod_count == 0)
        return 1;
    auto *at = static_cast<std::uint8_t *>(buffer);
    std::uint8_t *end = at + size;
    s->slots = reinterpret_cast<mdb_rte_map_ent **>(
        mdb_rte_carve(at, end, sizeof(mdb_rte_map_ent *) * prm->map_count));
    s->open = reinterpret_cast<std::uint16_t *>(mdb_rte_carve(at, end, 2u * prm->open_nod_count));
    if (prm->node_cache_count)
        s->grp_cache = reinterpret_cast<mdb_rte_grp_rec *>(
            mdb_rte_carve(at, end, sizeof(mdb_rte_grp_rec) * prm->node_cache_count));
    if (prm->road_cache_count)
        s->road_cache = reinterpret_cast<mdb_rte_road_rec *>(
            mdb_rte_carve(at, end, sizeof(mdb_rte_road_rec) * prm->road_cache_count));
    // Asking for zero bytes takes nothing and only tells where the remaining room begins.
    std::uint8_t *pool = mdb_rte_carve(at, end, 0);
    // A cache pointer may be null only when its count is zero.
    if (!s->slots || !s->open || (prm->node_cache_count && !s->grp_cache) ||
        (prm->road_cache_count && !s->road_cache) || !pool)
        return 2;
    const auto left = static_cast<std::uint32_t>(end - pool);
    if (mdb_pool_init(&s->labels, pool, left, label_block) != 0)
        return 2;
    // Starts at the end of the label pool with no copies; mdb_rte_slot_get moves it down by
    // shrinking the pool.
    s->copies = reinterpret_cast<mdb_rte_map_ent *>(s->labels.base + s->labels.size);
    return 0;
}

// ---- Routing map entries ----

int mdb_rte_nod_hdr_rd(mdb_nod_rec *d, const char *map_text, mdb_map_id id) {
    // Tests the old handle before clearing the record, so a new record must be zeroed before its
    // first call.
    if (d->hdl)
        fil_sub_close(&d->hdl);
    std::memset(d, 0, sizeof *d);
    char name[24];
    std::snprintf(name, sizeof name, "%.10s.NOD", map_text);
    if (mdb_sub_open_ext(id, &d->hdl, name) != 0) {
        d->hdl = nullptr;
        return 1;
    }
    std::uint8_t h[71] = {};
    // A subfile shorter than 71 bytes is read only up to its size. As len may not exceed that size
    // either, nod_parse never uses a byte that was not read.
    const std::uint32_t n = d->hdl->size < sizeof h ? d->hdl->size : sizeof h;
    unsigned len = 0;
    if (n >= MDB_COMMON_HDR && mdb_sub_read(d->hdl, 0, h, static_cast<std::uint16_t>(n)) == 0 &&
        mdb_hdr_check(h, "NOD", false))
        len = utl_le_u16(h);
    // A len of zero also stands for a failed read or header check, so every refusal closes the
    // handle here.
    if (len == 0 || len > d->hdl->size || !mdb_nod_shifts_ok(h, len)) {
        err_log("%s refused: not a routing subfile", name);
        fil_sub_close(&d->hdl);
        d->hdl = nullptr;
        return 1;
    }
    nod_parse(d, h, len);
    return 0;
}

// With open_sub the entry opens its own handle. Otherwise it copies the map's record, handle
// included, and depends on the map keeping that handle open. On failure the entry is all zero, so
// closing it does nothing.
int mdb_rte_map_open(mdb_map_ctx *map, mdb_rte_map_ent *e, bool open_sub, bool slotted) {
    std::memset(e, 0, sizeof *e);
    if (open_sub) {
        if (int rc = mdb_rte_nod_hdr_rd(&e->nod, map->name, map->id); rc != 0) {
            std::memset(e, 0, sizeof *e);
            return rc;
        }
    } else {
        e->nod = map->nod;
    }
    mdb_map_info info;
    if (int rc = mdb_map_info_get(map, &info, 0, nullptr); rc != 0) {
        // Half filled, a later close would close a handle it does not own: empty it.
        if (open_sub && e->nod.hdl)
            fil_sub_close(&e->nod.hdl);
        std::memset(e, 0, sizeof *e);
        return rc;
    }
    std::memcpy(e->text, map->name, sizeof e->text);
    e->text[sizeof e->text - 1] = '\0';
    e->id = map->id;
    e->bounds = map->bounds;
    e->key = map->key;
    e->product = info.prod_id;
    e->level_byte = info.res[0];
    e->flags =
        static_cast<std::uint8_t>((slotted ? MDB_RTE_SLOTTED : 0) | (open_sub ? MDB_RTE_OWNS : 0));
    return 0;
}

// A borrowed handle is left alone. Clearing the flags makes a second call harmless, and an owned
// handle is dropped even when its close reports an error.
int mdb_rte_nod_close(mdb_rte_map_ent *e) {
    int rc = 0;
    if ((e->flags & MDB_RTE_OWNS) && e->nod.hdl)
        rc = fil_sub_close(&e->nod.hdl);
    if (e->flags & MDB_RTE_OWNS)
        e->nod.hdl = nullptr;
    e->flags = 0;
    return rc;
}

mdb_rte_map_ent *mdb_rte_map_by_key(mdb_rte_state *s, mdb_map_key key, bool load) {
    for (std::int16_t i = 0; i < s->slot_count; ++i)
        if (s->slots[i]->key == key)
            return mdb_rte_map_at(s, i, load);
    return nullptr;
}

// ---- Routing slots ----

int mdb_rte_slot_get(mdb_rte_state *s, mdb_rte_map_ent *e, std::int16_t *slot, bool copy) {
    for (std::int16_t i = 0; i < s->slot_count; ++i)
        if (s->slots[i]->key == e->key) {
            if (slot)
                *slot = i;
            return 0;
        }
    // v25 must fit in node_bits bits: with 20 bits, 0xFFFFF passes and 0x100000 is refused.
    // Testing for 32 first avoids an undefined shift.
    if (s->slot_count >= s->prm->map_count || s->prm->node_bits >= 32 ||
        (e->nod.v25 >> s->prm->node_bits) != 0)
        return 1;
    mdb_rte_map_ent *target = e;
    if (copy) {
        // Room for the copy comes off the tail of the label pool, so the newest copy lies just
        // behind the labels and earlier ones stay above it.
        if (int rc = mdb_pool_resize(&s->labels, s->labels.size - MDB_RTE_ENT_ROOM); rc != 0)
            return rc;
        s->copies = reinterpret_cast<mdb_rte_map_ent *>(s->labels.base + s->labels.size);
        ++s->copy_count;
        std::memcpy(static_cast<void *>(s->copies), e, sizeof *e);
        target = s->copies;
    }
    const std::int16_t n = s->slot_count++;
    s->slots[n] = target;
    int rc = 0;
    if (mdb_rte_map_owned(target))
        rc = mdb_rte_nod_open(s, n);
    if (rc == 0 && slot)
        *slot = n;
    return rc;
}

mdb_rte_map_ent *mdb_rte_slot_use(mdb_rte_state *s, std::int16_t slot) {
    if (slot < 0 || slot >= s->slot_count)
        return nullptr;
    mdb_rte_map_ent *e = s->slots[slot];
    if (!is_open(e->nod)) {
        mdb_rte_nod_open(s, slot);
    } else if (s->open_count >= static_cast<std::int16_t>(s->prm->open_nod_count)) {
        for (std::int16_t i = 0; i < s->open_count; ++i)
            if (s->open[i] == static_cast<std::uint16_t>(slot)) {
                // Moves the slot to the front: with 7, 4, 9 listed and slot 9 used, two entries
                // shift and the list becomes 9, 7, 4.
                std::memmove(s->open + 1, s->open, 2u * i);
                s->open[0] = static_cast<std::uint16_t>(slot);
                break;
            }
    }
    return e;
}

// Opens the slot's subfile if it is closed and puts the slot first in the open list. The list runs
// from most to least recently placed, so a full list gives up its last entry.
int mdb_rte_nod_open(mdb_rte_state *s, std::int16_t slot) {
    if (slot < 0 || slot >= s->slot_count)
        return 1;
    const auto cap = static_cast<std::int16_t>(s->prm->open_nod_count);
    const bool full = s->open_count >= cap && s->open_count > 0;
    if (full) {
        mdb_rte_map_ent *last = s->slots[s->open[s->open_count - 1]];
        if (last->nod.hdl) {
            // Closing comes before opening, and a failed close returns with the list unchanged.
            if (int rc = fil_sub_close(&last->nod.hdl); rc != 0)
                return rc;
            last->nod.hdl = nullptr;
        }
    }
    mdb_rte_map_ent *e = s->slots[slot];
    if (!e->nod.hdl) {
        char name[24];
        std::snprintf(name, sizeof name, "%.10s.NOD", e->text);
        if (mdb_sub_open_ext(e->id, &e->nod.hdl, name) != 0) {
            e->nod.hdl = nullptr;
            return 1;
        }
    }
    // To the front; the slot may already be listed (its subfile was open before).
    std::int16_t at = s->open_count;
    for (std::int16_t i = 0; i < s->open_count; ++i)
        if (s->open[i] == static_cast<std::uint16_t>(slot))
            at = i;
    if (at == s->open_count && !full)
        ++s->open_count;
    // With 5, 2 listed and room for three, new slot 4 raises the count to 3 and shifts two
    // entries, giving 4, 5, 2. In a full list 5, 2, 8 the count stays and the shift overwrites 8.
    // The shift never writes past the count.
    const std::int16_t moved =
        at < s->open_count ? at : static_cast<std::int16_t>(s->open_count - 1);
    std::memmove(s->open + 1, s->open, 2u * static_cast<unsigned>(moved));
    s->open[0] = static_cast<std::uint16_t>(slot);
    return 0;
}

// Closes the owned subfiles of maps whose keys are not in keep; a keep_count of zero closes all
// owned ones. Slots are not removed, so slot numbers held elsewhere still name the same maps.
void mdb_rte_slots_purge(mdb_rte_state *s, const mdb_map_key *keep, unsigned keep_count) {
    for (std::int16_t i = 0; i < s->slot_count; ++i) {
        mdb_rte_map_ent *e = s->slots[i];
        if (!mdb_rte_map_owned(e))
            continue;
        bool kept = false;
        for (unsigned k = 0; k < keep_count && !kept; ++k)
            kept = keep[k] == e->key;
        if (!kept)
            mdb_rte_nod_close(e);
    }
}
