// The elevation subfile of a map: its header and the description of each elevation level, kept
// in the open map context with an empty tile cache.

#include "MDB/mdb_int.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <cstring>

namespace {

// The last header field used is the four-byte record position at 33, so 37 bytes cover the header
// and a smaller subfile is refused.
constexpr unsigned kHdr = 37;
constexpr unsigned kRec = 60; // the in-use byte and 59 bytes
// A quarter turn where the 32-bit range is a full circle: the poles lie at plus and minus this
// value.
constexpr std::int64_t kLat = std::int64_t{1} << 30;

// Fills a level from a record; false when the record is refused.
bool level_from(const mdb_map_ctx *ctx, const std::uint8_t *r, mdb_dem_level *lv) {
    const std::uint8_t *p = r + 1;
    lv->tre_level = p[0];
    lv->tile_w = utl_le_u32(p + 1);
    lv->tile_h = utl_le_u32(p + 5);
    // The file stores sizes and counts less one. Widening before the addition keeps 0xFFFFFFFF
    // from wrapping to zero.
    const std::uint64_t last_h = std::uint64_t{utl_le_u32(p + 9)} + 1;
    const std::uint64_t last_w = std::uint64_t{utl_le_u32(p + 13)} + 1;
    lv->kept17 = utl_le_u16(p + 17);
    const std::uint64_t cols = std::uint64_t{utl_le_u32(p + 19)} + 1;
    const std::uint64_t rows = std::uint64_t{utl_le_u32(p + 23)} + 1;
    lv->dir_flags = utl_le_u16(p + 27);
    lv->dir_entry_size = utl_le_u16(p + 29);
    lv->dir_ofs = utl_le_u32(p + 31);
    lv->data_ofs = utl_le_u32(p + 35);
    lv->west = static_cast<std::int32_t>(utl_le_u32(p + 39));
    lv->north = static_cast<std::int32_t>(utl_le_u32(p + 43));
    lv->lat_step = static_cast<std::int32_t>(utl_le_u32(p + 47));
    lv->lon_step = static_cast<std::int32_t>(utl_le_u32(p + 51));
    lv->kept55 = utl_le_u16(p + 55);
    lv->kept57 = utl_le_u16(p + 57);
    // The level number later indexes the context's level array, so it must lie within the map's
    // own range of levels.
    if (lv->tre_level < ctx->tre.lo_level || lv->tre_level > ctx->tre.hi_level)
        return false;
    if (lv->lat_step < 1 || lv->lon_step < 1)
        return false;
    // Sizes come from the file: 128-bit products cannot overflow.
    using wide = __int128;
    // Full tiles plus the shorter last one: 3 rows of height 64 and a last height of 10 make 2 *
    // 64 + 10 = 138 steps.
    const wide height = (wide(rows) - 1) * lv->tile_h + wide(last_h);
    const wide width = (wide(cols) - 1) * lv->tile_w + wide(last_w);
    const wide south = wide(lv->north) - height * lv->lat_step;
    // With both edges within a quarter turn, the narrowing of south below cannot lose bits.
    if (lv->north > kLat || lv->north < -kLat || south > kLat || south < -kLat)
        return false;
    lv->south = static_cast<std::int32_t>(south);
    lv->cols = static_cast<std::uint32_t>(cols);
    lv->rows = static_cast<std::uint32_t>(rows);
    lv->last_row_h = static_cast<std::uint32_t>(last_h);
    lv->last_col_w = static_cast<std::uint32_t>(last_w);
    if (lv->west == INT32_MIN) {
        lv->east = INT32_MAX;
    } else {
        // A west of 0x70000000 and a span of 0x20000000 give 0x90000000, stored as a negative
        // east.
        const wide east = wide(lv->west) + width * lv->lon_step;
        // Past the date line the edge wraps around.
        lv->east = static_cast<std::int32_t>(static_cast<std::uint32_t>(east & 0xFFFFFFFF));
    }
    lv->in_use = 1;
    return true;
}

} // namespace

int mdb_dem_open(mdb_map_ctx *ctx, int mode) {
    mdb_dem_area &d = ctx->dem;
    fil_sub_hdl *hdl = d.hdl;
    std::uint8_t h[kHdr] = {};
    if (!hdl || hdl->size < kHdr || mdb_sub_read(hdl, 0, h, kHdr) != 0 ||
        std::memcmp(h + 2, "MORVEX DEM", 10) != 0) {
        err_log("%s.DEM header unreadable or of another type", ctx->name);
        return 1;
    }
    // Bit 15 is ignored here. An unsupported form returns 3 without a log entry, while damage
    // returns 1.
    if ((utl_le_u16(h + 12) & 0x7FFF) != 1 || (utl_le_u32(h + 21) & 3) > 1)
        return 3;
    // Records may be longer than the 60 bytes read: the file's own record size is the stride.
    const std::uint16_t count = utl_le_u16(h + 25), rec_size = utl_le_u16(h + 31);
    const std::uint32_t recs = utl_le_u32(h + 33);
    if (count &&
        (rec_size < kRec || !mdb_within(recs, std::uint64_t{count} * rec_size, hdl->size))) {
        err_log("%s.DEM refused: level records past the data", ctx->name);
        return 1;
    }
    d.unit_flag = (utl_le_u32(h + 21) & 3) == 0 ? 1 : 0;
    d.size = hdl->size;
    bool loaded = false;
    // Mode 1 looks at the first record alone; if that one is not in use, the result is 3.
    const unsigned n = mode == 1 ? (count ? 1u : 0u) : count;
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t r[kRec];
        if (mdb_sub_read_at(hdl, recs + i * rec_size, r, kRec) != 0)
            return 1;
        // Zero means in use here, the reverse of the level's own in_use field.
        if (r[0] != 0)
            continue;
        mdb_dem_level lv{};
        if (!level_from(ctx, r, &lv)) {
            err_log("%s.DEM refused: level record %u", ctx->name, i);
            return 1;
        }
        // Of two records with the same level number, the later one replaces the earlier.
        d.level[lv.tre_level] = lv;
        loaded = true;
    }
    if (!loaded)
        return 3;
    // Reached only when a level was loaded; the earlier returns leave these fields as they were.
    d.cur_level = 9;
    d.cur_tile = 0xFFFF;
    d.cur_row = 0x80000000;
    d.base = 0;
    d.flags = 0;
    return 0;
}
