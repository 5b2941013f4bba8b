// Light sectors and rhythms: the walk over the sector list behind a light's attribute block, each
// sector with its rhythm. Every read stays within the block's payload; what lies outside is
// damaged data (status 1).

#include "MDB/mdb_ext.h"
#include "MDB/mdb_lbl_int.h"

#include "UTL/utl_le.h"

namespace {

// Walks a light's sector list one entry at a time, with read_entry decoding into the walk state.
// An entry holds only a starting bearing, so mdb_ext_val_get must read the following one to learn
// where a sector ends. mdb_ext_val_rec must run first, since it resets the walk, loads the first
// entry and returns the first sector; mdb_ext_val_get then continues until it returns 3.
int read_entry(mdb_map_ctx *ctx, mdb_ext_walk *w) {
    mdb_bnd_rdr r;
    if (r.init(ctx->rgn.hdl, w->next, w->end))
        return 1;
    std::uint32_t e = 0, range = 0;
    if (int rc = r.le(2, &e))
        return rc;
    // Bits 0-11 are the bearing, 12-14 the colour, 15 the last-entry mark: 0x9384 gives bearing
    // 900, colour 1, last. The range byte follows only when the colour is nonzero, so reading it
    // unconditionally would misalign later entries.
    const unsigned colour = (e >> 12) & 7;
    if (colour)
        if (int rc = r.le(1, &range))
            return rc;
    w->next = r.pos;
    w->bearing = e & 0xFFF;
    w->cur_colour = static_cast<std::uint8_t>(colour);
    w->range = static_cast<std::uint8_t>(range);
    w->last = (e >> 15) & 1;
    return 0;
}

int byte_at(mdb_map_ctx *ctx, std::uint32_t pos, std::uint32_t end, std::uint8_t *out) {
    if (pos >= end)
        return 1;
    return mdb_read_at(ctx->rgn.hdl, pos, out, 1);
}

} // namespace

int mdb_ext_val_rec(mdb_map_ctx *ctx, const std::uint8_t *rec, mdb_ext_walk *walk,
                    mdb_ext_sector *sector) {
    *walk = mdb_ext_walk{};
    // Set before any return, so a later mdb_ext_val_get ends with 3 for a non-light or a single
    // full-circle sector.
    walk->done = 1;
    mdb_ext_attr a;
    mdb_ext_attr_get(rec, &a);
    if (a.kind != 7)
        return 3;
    walk->end = a.end;
    walk->colour = a.colour;
    if (!a.sector) {
        std::uint8_t colour = a.code5;
        if (a.colour) {
            std::uint8_t b = 0;
            if (int rc = byte_at(ctx, a.colour, a.end, &b))
                return rc;
            colour = b & 0x0F;
        }
        *sector = {0, 3600, colour, a.code6};
        return 0;
    }
    walk->done = 0;
    walk->next = a.sector;
    if (int rc = read_entry(ctx, walk)) {
        walk->done = 1;
        return rc;
    }
    walk->first_bearing = walk->start = walk->bearing;
    return mdb_ext_val_get(ctx, walk, sector);
}

int mdb_ext_val_get(mdb_map_ctx *ctx, mdb_ext_walk *walk, mdb_ext_sector *sector) {
    if (walk->done)
        return 3;
    std::uint8_t colour = walk->cur_colour;
    if (walk->colour) {
        std::uint8_t b = 0;
        if (int rc = byte_at(ctx, walk->colour + walk->index / 2u, walk->end, &b))
            return rc;
        // Two colours share a byte, low nibble first: index 3 takes the high nibble of byte 1.
        colour = (walk->index & 1) ? b >> 4 : b & 0x0F;
    }
    if (walk->last) {
        walk->done = 1;
        *sector = {walk->bearing, walk->first_bearing, colour, walk->range};
    } else {
        // Saved because read_entry overwrites both with the next entry's values.
        const std::uint16_t bearing = walk->bearing;
        const std::uint8_t range = walk->range;
        if (int rc = read_entry(ctx, walk)) {
            walk->done = 1;
            return rc;
        }
        // An entry repeating the previous bearing keeps the old start: 900, 1800, 1800, 2700
        // yields 900-1800 twice, then 1800-2700.
        if (walk->bearing != bearing)
            walk->start = bearing;
        *sector = {walk->start, walk->bearing, colour, range};
    }
    ++walk->index;
    return 0;
}
