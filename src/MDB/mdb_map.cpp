// The open map context: opening a map by id or by name, the subfile headers of RGN, LBL, NET and
// NOD, the sort table and the elevations, and closing.

#include "MDB/mdb_int.h"
#include "MDB/mdb_map_empty.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Up to ten characters of a map name and the terminating zero: the route driver opens its maps
// for every route, where a formatted print costs more than the copy.
void copy_name(char (&to)[11], const char *from) {
    std::size_t n = 0;
    while (n < 10 && from[n] != '\0') {
        to[n] = from[n];
        ++n;
    }
    // The loop ends with n at most 10, the last index of the array, so a longer name is cut but
    // still terminated.
    to[n] = '\0';
}

// Takes the pointer by reference and leaves it null, so that a second close does nothing.
// mdb_map_close depends on this when an open failed halfway and only some handles are set.
void close_hdl(fil_sub_hdl *&hdl) {
    if (hdl)
        fil_sub_close(&hdl);
    hdl = nullptr;
}

// Opens a subfile of the map for a header reader; false (with a log line) when it is not there.
bool map_open_sub(mdb_map_ctx *ctx, fil_sub_hdl **hdl, const char *ext) {
    if (mdb_sub_open(hdl, ctx, ext, ctx->id) == 0)
        return true;
    *hdl = nullptr;
    return false;
}

// Reads offset, byte size and record size from a descriptor and counts whole records: 100 bytes of
// 9-byte records give 11. A record size of 0 leaves the count at 0 and avoids the division.
mdb_sect lbl_sect(const std::uint8_t *p) {
    mdb_sect s{utl_le_u32(p), utl_le_u16(p + 8), 0};
    if (s.rec_size)
        s.count = utl_le_u32(p + 4) / s.rec_size;
    return s;
}

// Returns false in every case so that it can stand to the right of || in the checks below: the
// line is logged only when the bounds test before it fails.
bool lbl_refuse(const mdb_map_ctx *ctx) {
    err_log("%s.LBL refused: section past the data", ctx->name);
    return false;
}

} // namespace

// Returns 0 or 1. A failure may leave the handle open in the context; mdb_map_open_files then
// closes everything through mdb_map_close.
int mdb_rgn_hdr_rd(mdb_map_ctx *ctx) {
    mdb_rgn_vals &r = ctx->rgn;
    // Fields end at 121; longer headers carry nothing read here.
    std::uint8_t h[121];
    const unsigned len = mdb_hdr_open(ctx, &r.hdl, "RGN", h, sizeof h, 29, true);
    if (len == 0)
        return 1;
    r.data_ofs = utl_le_u32(h + 21);
    r.data_size = utl_le_u32(h + 25);
    if (!mdb_within(r.data_ofs, r.data_size, r.hdl->size)) {
        err_log("%s.RGN refused: data past the subfile", ctx->name);
        return 1;
    }
    if (len > 104)
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned i = 0; i < 7; ++i)
                r.ext[k][i] = utl_le_u32(h + 29 + 28 * k + 4 * i);
    if (len > 112) {
        r.code_ofs = utl_le_u32(h + 113);
        r.code_size = utl_le_u32(h + 117);
        if (!mdb_within(r.code_ofs, r.code_size, r.hdl->size)) {
            err_log("%s.RGN refused: code tables past the subfile", ctx->name);
            return 1;
        }
    }
    return 0;
}

// Reads the blocks in rising order of their offsets. A block the header is too short for is no
// error: its fields keep the zeros that mdb_map_ctx_empty wrote before the open. Only a block that
// is present and points past the subfile fails the map.
int mdb_lbl_hdr_rd(mdb_map_ctx *ctx) {
    mdb_lbl_vals &l = ctx->lbl;
    std::uint8_t h[236];
    const unsigned len = mdb_hdr_open(ctx, &l.hdl, "LBL", h, sizeof h, 31, true);
    if (len == 0)
        return 1;
    const std::uint32_t fsize = l.hdl->size;
    // A block is taken when the header reaches its end; its data must lie within the subfile.
    auto has = [len](unsigned at, unsigned size) { return len >= at + size; };
    // Stores offset and size even when they are refused; the caller must give up on false.
    auto span = [&](unsigned at, std::uint32_t &ofs, std::uint32_t &size) {
        ofs = utl_le_u32(h + at);
        size = utl_le_u32(h + at + 4);
        return mdb_within(ofs, size, fsize) || lbl_refuse(ctx);
    };
    auto sect = [&](unsigned at, mdb_sect &s) {
        if (!has(at, 14))
            return true;
        s = lbl_sect(h + at);
        // Checks the stored byte size and not count times record size, so bytes left over after
        // the last whole record must lie within the subfile too.
        return mdb_within(s.offset, utl_le_u32(h + at + 4), fsize) || lbl_refuse(ctx);
    };
    l.lbl_shift = h[29];
    l.encoding = h[30];
    if (!span(21, l.lbl_ofs, l.lbl_size))
        return 1;
    if (!sect(31, l.country) || !sect(45, l.region) || !sect(59, l.city))
        return 1;
    if (has(59, 14)) {
        // The top bit is not part of the record size, yet lbl_sect divided by the whole word, so
        // the count is worked out again. A stored 0x8005 with 50 bytes first gives 50 / 32773 = 0,
        // then 50 / 5 = 10.
        l.city.rec_size &= 0x7FFF;
        l.city.count = l.city.rec_size ? utl_le_u32(h + 63) / l.city.rec_size : 0;
        l.city_flag = !(utl_le_u16(h + 71) & 0x8000);
    }
    if (!sect(73, l.poi))
        return 1;
    if (has(87, 13)) {
        l.prop_shift = h[95];
        l.prop_flags = utl_le_u32(h + 96);
        if (!span(87, l.prop_ofs, l.prop_size))
            return 1;
    }
    if (!sect(100, l.s100) || !sect(114, l.index) || !sect(128, l.exit1) || !sect(142, l.exit2) ||
        !sect(156, l.s156))
        return 1;
    // The word at 152 is the tail of the descriptor at 142 (142 + 10), which lbl_sect does not
    // read.
    if (has(142, 14))
        l.exit2_word = utl_le_u32(h + 152);
    if (has(170, 22)) {
        l.codepage = utl_le_u16(h + 170);
        l.sort_id1 = utl_le_u16(h + 172);
        l.sort_id2 = utl_le_u16(h + 174);
        for (unsigned i = 0; i < 4; ++i)
            l.w176[i] = utl_le_u32(h + 176 + 4 * i);
    }
    if (has(192, 4))
        l.w192 = utl_le_u32(h + 192);
    if (has(196, 12)) {
        l.xrec_word = utl_le_u32(h + 204);
        if (!span(196, l.xrec_ofs, l.xrec_size))
            return 1;
    }
    if (has(208, 14)) {
        l.attr_rec_size = utl_le_u16(h + 216);
        l.attr_flags = utl_le_u32(h + 218);
        if (!span(208, l.attr_ofs, l.attr_size))
            return 1;
    }
    // This last block ends at 222 + 14 = 236, exactly the size of h; a further block needs a
    // larger buffer.
    if (has(222, 14)) {
        l.text_shift = h[234];
        l.text_code_table = h[235] & 7;
        if (!span(222, l.text_ofs, l.text_size))
            return 1;
    }
    return 0;
}

// Needs the TRE header read before it, as the level numbering uses its subdivisions. Fields are
// gathered in a copy and stored only when every check has passed; a failure returns 1, which the
// caller treats as a map without a road network.
int mdb_net_hdr_rd(mdb_map_ctx *ctx) {
    mdb_net_vals &n = ctx->net;
    n.content = 1;
    std::uint8_t h[67];
    const unsigned len = mdb_hdr_open(ctx, &n.hdl, "NET", h, sizeof h, MDB_COMMON_HDR, false);
    if (len == 0)
        return 1;
    const std::uint32_t fsize = n.hdl->size;
    // Copied after mdb_hdr_open so that the copy carries the handle just opened; storing it back
    // at the end would otherwise lose that handle.
    mdb_net_vals v = n;
    if (len > 29) {
        v.road_ofs = utl_le_u32(h + 21);
        v.road_size = utl_le_u32(h + 25);
        v.road_shift = h[29];
        if (!mdb_within(v.road_ofs, v.road_size, fsize))
            return 1;
    }
    if (len > 38) {
        v.sec2_ofs = utl_le_u32(h + 30);
        v.sec2_size = utl_le_u32(h + 34);
        v.sec2_shift = h[38];
        if (!mdb_within(v.sec2_ofs, v.sec2_size, fsize))
            return 1;
    }
    if (len > 54) {
        v.sorted_ofs = utl_le_u32(h + 39);
        const std::uint32_t size = utl_le_u32(h + 43);
        v.sorted_rec_size = utl_le_u16(h + 47);
        v.sorted_count = v.sorted_rec_size ? size / v.sorted_rec_size : 0;
        // The shift is set only when byte 53 is 1, and then as byte 54 plus 5: a stored 2 gives 7.
        if (h[53] == 1)
            v.sorted_shift = static_cast<std::uint8_t>(h[54] + 5);
        if (!mdb_within(v.sorted_ofs, size, fsize))
            return 1;
    }
    if (len > 55)
        v.word55 = utl_le_u32(h + 55);
    if (len > 59) {
        v.content = utl_le_u32(h + 59);
        v.flags = utl_le_u32(h + 63);
    }
    // Content bits switch on further flags: bit 5 or one of bits 7 to 10 adds four, bit 6 adds two
    // of those same four, and one of bits 11 to 13 adds 0x4000000. The default content of 1, kept
    // for headers of 59 bytes or fewer, adds none.
    const std::uint32_t c = v.content;
    if ((c & (1u << 5)) || (c & (0xFu << 7)))
        v.flags |= 0x2000 | 0x40000 | 0x10 | 0x400000;
    if (c & (1u << 6))
        v.flags |= 0x10 | 0x400000;
    if (c & (7u << 11))
        v.flags |= 0x4000000;
    // Numbers the levels that have subdivisions without gaps and marks the others 0xFF. With
    // subdivisions at levels 0, 1 and 3 only, these levels get 0, 1 and 2, and level 2 gets 0xFF.
    unsigned next = 0;
    for (unsigned l = 0; l < MDB_LEVELS; ++l)
        v.level_idx[l] = ctx->tre.subdivs[l] ? static_cast<std::uint8_t>(next++) : 0xFF;
    // A second handle on the same subfile. It is opened last because until the copy is stored only
    // v knows it: a failing check after this point would leak it.
    if (!map_open_sub(ctx, &v.hdl_sorted, ".NET"))
        return 1;
    n = v;
    return 0;
}

// Takes the fields in groups by header length; groups not reached stay zero from the emptied
// context. Runs after the TRE header, since it changes a bit of the TRE properties at the end.
int mdb_nod_hdr_rd(mdb_map_ctx *ctx) {
    mdb_nod_rec &d = ctx->nod;
    std::uint8_t h[71];
    const unsigned len = mdb_hdr_open(ctx, &d.hdl, "NOD", h, sizeof h, MDB_COMMON_HDR, false);
    if (len == 0)
        return 1;
    // Tested before a field is stored, so refused shifts leave the record with nothing but its
    // handle, which the caller closes.
    if (!mdb_nod_shifts_ok(h, len))
        return 1;
    if (len > 48) {
        d.v21 = utl_le_u32(h + 21);
        d.v25 = utl_le_u32(h + 25);
        d.flags = utl_le_u32(h + 29);
        d.v33 = h[33];
        d.v34 = h[34];
        d.v35 = utl_le_u16(h + 35);
        d.v37 = utl_le_u32(h + 37);
        d.v41 = utl_le_u32(h + 41);
    }
    if (len > 62) {
        d.v49 = utl_le_u32(h + 49);
        d.v53 = utl_le_u32(h + 53);
        d.v57 = utl_le_u16(h + 57);
    }
    if (len > 70) {
        d.v59 = utl_le_u32(h + 59) & 7;
        d.v63 = utl_le_u32(h + 63);
        d.v67 = utl_le_u32(h + 67);
    }
    // Copies bit 8 of the NOD flags into bit 5 of the TRE properties: flags of 0x100 set 0x20. A
    // header of 48 bytes or fewer leaves the flags zero and so clears the bit, while a failed read
    // returns earlier and leaves it as it was.
    ctx->tre.props = (ctx->tre.props & ~0x20u) | ((d.flags >> 8) & 1u) << 5;
    return 0;
}

// A sort table that is missing or cannot be used leaves the map comparing names without one.
int mdb_map_srt_open(mdb_map_ctx *ctx) {
    // mdb_map_open passes an empty name when the map's record has no hint for an SRT subfile.
    if (ctx->srt_name[0] == '\0')
        return 0;
    char name[24];
    std::snprintf(name, sizeof name, "%s.SRT", ctx->srt_name);
    // Opening the map leaves the character records and tables as the last map left them.
    std::memset(ctx->srt.chr, 0, sizeof ctx->srt.chr);
    std::memset(ctx->srt.tables, 0, sizeof ctx->srt.tables);
    mdb_srt_open(ctx, name);
    return 0;
}

// Elevations are optional and nothing reads them while driving: a map whose DEM subfile is
// missing, unusable or damaged opens without elevations (a damaged one has been logged).
int mdb_map_dem_open(mdb_map_ctx *ctx) {
    if (!map_open_sub(ctx, &ctx->dem.hdl, ".DEM"))
        return 0;
    if (mdb_dem_open(ctx, 0) != 0) {
        // The handle must be closed before the area is reset, as the reset overwrites the only
        // pointer to it.
        close_hdl(ctx->dem.hdl);
        ctx->dem = mdb_dem_area{};
        ctx->dem.cur_level = 9;
        ctx->dem.cur_tile = 0xFFFF;
        ctx->dem.cur_row = 0x80000000;
    }
    return 0;
}

// Clears the bytes before the character records and those after the tables. Handles are zeroed
// without being closed, so mdb_map_close must run first.
void mdb_map_ctx_empty(mdb_map_ctx *ctx) {
    static_assert(std::is_trivially_default_constructible_v<mdb_map_ctx>);
    // The two arrays must touch, because a single gap is skipped: a member placed between them
    // would never be cleared.
    static_assert(offsetof(mdb_srt_ctx, tables) ==
                  offsetof(mdb_srt_ctx, chr) + sizeof(mdb_srt_ctx::chr));
    auto *const at = reinterpret_cast<std::uint8_t *>(ctx);
    auto *const keep = reinterpret_cast<std::uint8_t *>(ctx->srt.chr);
    auto *const keep_end =
        reinterpret_cast<std::uint8_t *>(ctx->srt.tables) + sizeof ctx->srt.tables;
    std::memset(static_cast<void *>(at), 0, static_cast<std::size_t>(keep - at));
    std::memset(keep_end, 0, static_cast<std::size_t>(at + sizeof *ctx - keep_end));
}

// Runs once the headers are read, because the starting level is taken from the TRE's lowest level
// and would otherwise be the zero of an emptied context.
void mdb_map_ctx_fin(mdb_map_ctx *ctx) {
    ctx->world = {0x40000000, 0x7FFFFFFF, static_cast<std::int32_t>(0xC0000000),
                  static_cast<std::int32_t>(0x80000000)};
    ctx->search = ctx->world;
    ctx->inner = {static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF,
                  static_cast<std::int32_t>(0xBFFFFFFF), 0x7FFFFFFF};
    ctx->level = ctx->tre.lo_level;
    for (mdb_iter_state &s : ctx->iter)
        s = {nullptr, 0, 1};
}

// Clears the key first of all: zero means no open map, and mdb_map_open would otherwise take its
// shortcut on a closed context. Other fields keep their old values until the next open empties
// them. May be called again on a closed context.
void mdb_map_close(mdb_map_ctx *ctx) {
    ctx->key = 0;
    mdb_rgn_close(ctx);
    close_hdl(ctx->tre.hdl);
    close_hdl(ctx->rgn.hdl);
    close_hdl(ctx->lbl.hdl);
    close_hdl(ctx->net.hdl);
    close_hdl(ctx->net.hdl_sorted);
    close_hdl(ctx->nod.hdl);
    mdb_srt_close(&ctx->srt);
    close_hdl(ctx->dem.hdl);
}

// Returns 0, or the status of the first required step that failed, with the context closed again.
// TRE, RGN and LBL are required. TRE comes first because the NET and NOD readers use what it
// leaves in the context.
int mdb_map_open_files(mdb_map_ctx *ctx, const char *name, const char *srt_name, mdb_map_id id) {
    // Closing has to come before emptying, which would wipe the handle pointers and leave the
    // subfiles open.
    mdb_map_close(ctx);
    mdb_map_ctx_empty(ctx);
    copy_name(ctx->name, name);
    if (srt_name)
        copy_name(ctx->srt_name, srt_name);
    ctx->id = id;
    mdb_map_key key = 0;
    int rc = mdb_tre_hdr_rd(ctx, &key);
    if (rc == 0)
        rc = mdb_rgn_hdr_rd(ctx);
    if (rc == 0)
        rc = mdb_lbl_hdr_rd(ctx);
    if (rc == 0) {
        // Without a usable road network the map opens all the same.
        if (mdb_net_hdr_rd(ctx) != 0) {
            // Closing through local copies is enough, since the reset below clears the pointers in
            // the context. The content then gets the same default of 1 that mdb_net_hdr_rd starts
            // from.
            fil_sub_hdl *a = ctx->net.hdl, *b = ctx->net.hdl_sorted;
            close_hdl(a);
            close_hdl(b);
            ctx->net = mdb_net_vals{};
            ctx->net.content = 1;
        }
        if (mdb_nod_hdr_rd(ctx) != 0) {
            close_hdl(ctx->nod.hdl);
            ctx->nod = mdb_nod_rec{};
        }
        rc = mdb_map_srt_open(ctx);
    }
    if (rc == 0)
        rc = mdb_map_dem_open(ctx);
    if (rc != 0) {
        mdb_map_close(ctx);
        return rc;
    }
    mdb_map_ctx_fin(ctx);
    // Stored only after every step succeeded, so a half-open context cannot pass for an open map.
    ctx->key = key;
    return 0;
}

// Returns 0 at once when the context already holds this map, judged by key and not by id.
// Otherwise the old map is closed even if the new id is unknown or fails to open, so after a
// result of 1 the context holds no map.
int mdb_map_open(mdb_map_ctx *ctx, mdb_map_id id) {
    const mdb_map_rec *rec = id == MDB_NO_MAP ? nullptr : mdb_map_get(id);
    if (rec && ctx->key != 0 && ctx->key == mdb_rec_key(rec))
        return 0;
    mdb_map_close(ctx);
    if (!rec)
        return 1;
    char name[11] = "0:????????";
    name[0] = static_cast<char>('0' + mdb_id_loc(id));
    const bool srt = mdb_rec_hint(rec, MDB_SUB_SRT) != FIL_NO_HINT;
    if (mdb_map_open_files(ctx, name, srt ? name : "", id) != 0)
        return 1;
    // A key below 0x100000 from the file gives way to the key of the record, the one compared at
    // the top, so that the next open of the same map can take the shortcut.
    if (ctx->key < 0x100000)
        ctx->key = mdb_rec_key(rec);
    return 0;
}
