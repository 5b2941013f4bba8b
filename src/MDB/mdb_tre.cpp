// The TRE header of a map: bounds, levels, overviews and the map key; the choice of a level for a
// resolution.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <cstdio>
#include <cstring>

namespace {

// Large enough for the furthest field used below, the four bytes at 170.
constexpr unsigned kTreRead = 188;
constexpr unsigned kTreMin = 45; // up to the subdivision section offset
constexpr std::uint8_t kMaxRes = 24;

// Widens a 24-bit coordinate to 32 bits. The shift puts its top bit into the sign, so 0xFFFFFF
// becomes -256.
std::int32_t bound(const std::uint8_t *p) {
    return static_cast<std::int32_t>(mdb_le24(p) << 8);
}

// Tests the year in the header; the extended tables are read only from headers that pass.
bool after_2000(const std::uint8_t *hdr) {
    return utl_le_u16(hdr + 14) > 2000;
}

// Logs the reason and returns 1, so that a check can return its result directly.
int refuse(const mdb_map_ctx *ctx, const char *why) {
    err_log("%s.TRE refused: %s", ctx->name, why);
    return 1;
}

// Reads one overview descriptor; false when it lies outside the subfile.
bool ovw_at(const std::uint8_t *hdr, unsigned at, std::uint32_t file_size, mdb_ovw *ovw,
            std::uint8_t *byte) {
    const std::uint32_t ofs = utl_le_u32(hdr + at), size = utl_le_u32(hdr + at + 4);
    const std::uint16_t rec = utl_le_u16(hdr + at + 8);
    if (!mdb_within(ofs, size, file_size))
        return false;
    ovw->offset = ofs;
    ovw->rec_size = rec;
    // A record size of 0 gives a count of 0 instead of a division by zero, and a partial record at
    // the end is dropped. The count is capped because the field has 16 bits.
    const std::uint32_t count = rec ? size / rec : 0;
    ovw->count = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
    *byte = hdr[at + 10] & 0x3F;
    return true;
}

} // namespace

// Recognises by date and version fields the headers whose properties mdb_tre_hdr_rd replaces with
// fixed ones. The masked number at 116 is the map key as read there, so one key is exempt.
bool mdb_tre_fixup_family(const std::uint8_t *hdr) {
    return utl_le_u16(hdr + 14) == 2001 && hdr[16] == 2 && hdr[17] == 2 &&
           (utl_le_u32(hdr + 116) & 0x0FFFFFFF) != 0x206EFE && utl_le_u16(hdr + 69) == 11;
}

// Makes a key for a map whose header carries none. A numeric name gives its low 18 bits with the
// month modulo 4 above them: 12345678 leaves 24910, and month 6 adds 2 << 18, giving 549198. Any
// other name uses the date alone. Only the part after a colon counts.
mdb_map_key mdb_map_num_get(const std::uint8_t date[4], const mdb_map_ctx *ctx) {
    const char *colon = static_cast<const char *>(std::memchr(ctx->name, ':', sizeof ctx->name));
    const char *digits = colon ? colon + 1 : ctx->name;
    const char *end = ctx->name + strnlen(ctx->name, sizeof ctx->name);
    // A name with nothing after the colon is not numeric and falls through to the date.
    bool all_digits = digits < end;
    std::uint32_t number = 0;
    for (const char *c = digits; c < end; ++c) {
        if (*c < '0' || *c > '9') {
            all_digits = false;
            break;
        }
        number = number * 10 + static_cast<std::uint32_t>(*c - '0');
    }
    const unsigned month = date[0], day = date[1], hour = date[2], minute = date[3];
    if (all_digits)
        return (number % (1u << 18)) + ((month % 4) << 18);
    // Minutes since the start of a year of 31-day months, cut to 16 bits. Month 3, day 2, 05:07 is
    // 91027, which becomes 25491. A result of 0 is replaced, so this branch does not return a zero
    // key.
    const std::uint32_t stamp = (((month - 1) * 31 + (day - 1)) * 24 + hour) * 60 + minute;
    const auto key = static_cast<std::uint16_t>(stamp);
    return key == 0 ? 0xFFFF : key;
}

// Reads and checks the header and fills ctx->tre, the bounds and the key; returns 0, or 1 on
// refusal. Each optional field is guarded by the header length. Fields are stored as they are
// checked, so after a refusal the context is only partly filled and must not be used.
int mdb_tre_hdr_rd(mdb_map_ctx *ctx, mdb_map_key *key) {
    mdb_tre_vals &t = ctx->tre;
    std::uint8_t h[kTreRead];
    const unsigned len = mdb_hdr_open(ctx, &t.hdl, "TRE", h, sizeof h, kTreMin, true);
    if (len == 0)
        return 1;
    // The context takes the subfile's actual name once its header is the map's: the key is made
    // from it, and the lines logged from here on name the map.
    char actual[9];
    fil_sub_name(t.hdl, actual);
    const char *colon = static_cast<const char *>(std::memchr(ctx->name, ':', sizeof ctx->name));
    // Keeps whatever stands up to and including a colon and replaces the rest; without a colon the
    // whole name is replaced.
    const std::size_t at = colon ? static_cast<std::size_t>(colon - ctx->name) + 1 : 0;
    std::snprintf(ctx->name + at, sizeof ctx->name - at, "%s", actual);
    const std::uint32_t fsize = t.hdl->size;
    t.hdr_len = static_cast<std::uint16_t>(len);
    t.version = utl_le_u16(h + 12);

    // Level section.
    if (len > 170 && utl_le_u32(h + 170) != 0)
        return refuse(ctx, "scrambled level section");
    const std::uint32_t lvl_ofs = utl_le_u32(h + 33), lvl_size = utl_le_u32(h + 37);
    const std::uint32_t entries = lvl_size / 4;
    // This has to precede the read, because lvl below has room for MDB_LEVELS entries of four
    // bytes.
    if (entries > MDB_LEVELS)
        return refuse(ctx, "more than nine levels");
    if (!mdb_within(lvl_ofs, lvl_size, fsize))
        return refuse(ctx, "level section past the data");
    std::uint8_t lvl[4 * MDB_LEVELS];
    // An empty section is accepted and skips the read; the loop then finds nothing to do.
    if (entries &&
        mdb_sub_read_at(t.hdl, lvl_ofs, lvl, static_cast<std::uint16_t>(entries * 4)) != 0)
        return refuse(ctx, "level section unreadable");
    // A set bit in level_mask means the level is not to be used, so all start set and an entry
    // without 0x80 clears its own. The low and high levels start crossed, at 8 and 0, so that the
    // first entry corrects both.
    t.level_mask = 0xFFFF;
    t.lo_level = 8;
    t.hi_level = 0;
    std::uint16_t present = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t *e = lvl + 4 * i;
        const unsigned num = e[0] & 0x7F;
        // Checked before num is used as an index. A repeated number would overwrite the earlier
        // level.
        if (num >= MDB_LEVELS || (present & (1u << num)))
            return refuse(ctx, "level numbers out of range or repeated");
        if (e[1] == 0 || e[1] > kMaxRes)
            return refuse(ctx, "level resolution out of range");
        present = static_cast<std::uint16_t>(present | 1u << num);
        if (!(e[0] & 0x80))
            t.level_mask = static_cast<std::uint16_t>(t.level_mask & ~(1u << num));
        t.res[num] = e[1];
        t.subdivs[num] = utl_le_u16(e + 2);
        // Levels marked 0x80 count towards this range too, which is why usable() has to test the
        // mask again.
        if (num < t.lo_level)
            t.lo_level = static_cast<std::uint8_t>(num);
        if (num > t.hi_level)
            t.hi_level = static_cast<std::uint8_t>(num);
    }
    // Subdivisions are numbered from 1, from the highest level down.
    std::uint32_t running = 1;
    // With 1, 4 and 10 subdivisions on levels 2, 1 and 0, the first numbers are 1, 2 and 6 and the
    // total is 15. A level without subdivisions takes no number.
    for (int l = MDB_LEVELS - 1; l >= 0; --l) {
        if (t.subdivs[l] == 0)
            continue;
        t.first_subdiv[l] = static_cast<std::uint16_t>(running);
        running += t.subdivs[l];
    }
    // Nine 16-bit counts cannot overflow the 32-bit running number, so one test after the loop is
    // enough before the total is narrowed.
    if (running - 1 > 0xFFFF)
        return refuse(ctx, "too many subdivisions");
    t.subdiv_total = static_cast<std::uint16_t>(running - 1);
    t.subdiv_ofs = utl_le_u32(h + 41);
    if (t.subdiv_ofs > fsize)
        return refuse(ctx, "subdivision section past the data");

    ctx->bounds = {bound(h + 21), bound(h + 24), bound(h + 27), bound(h + 30)};
    // Equal west and east edges would read as a map of no width. Moving east back by one unit
    // makes it span the circle; the subtraction is unsigned because the smallest signed value
    // would overflow.
    if (ctx->bounds.west == ctx->bounds.east)
        ctx->bounds.east =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx->bounds.east) - 1);

    // Only the range is checked here; the section's offset and size are not kept.
    if (len > 62 && !mdb_within(utl_le_u32(h + 49), utl_le_u32(h + 53), fsize))
        return refuse(ctx, "map-text section past the data");
    if (len > 63) {
        t.props = utl_le_u32(h + 63);
        // prop_a is bits 18-25, plus 64 if bit 26 is set: 7 with that bit gives 71. prop_b is bits
        // 13-17.
        t.prop_a = static_cast<std::uint16_t>(((t.props >> 18) & 0xFF) +
                                              ((t.props & (1u << 26)) ? 64 : 0));
        t.prop_b = static_cast<std::uint8_t>((t.props >> 13) & 0x1F);
    }
    // Descriptor positions in the header, in the order of mdb_kind, which indexes t.ovw in
    // mdb_tre_ovw_kind.
    static constexpr unsigned kOvwAt[3] = {74, 88, 102};
    static constexpr unsigned kOvwLen[3] = {74, 88, 112};
    for (unsigned k = 0; k < 3; ++k)
        if (len > kOvwLen[k] && !ovw_at(h, kOvwAt[k], fsize, &t.ovw[k], &t.ovw_byte[k]))
            return refuse(ctx, "overview past the data");

    // The table describes only the last subdivisions, those with the highest numbers.
    if (len > 134 && after_2000(h)) {
        t.ext_ofs = utl_le_u32(h + 124);
        const std::uint32_t size = utl_le_u32(h + 128);
        t.ext_rec_size = utl_le_u16(h + 132);
        t.ext_flags = utl_le_u32(h + 134);
        if (!mdb_within(t.ext_ofs, size, fsize))
            return refuse(ctx, "extended subdivision table past the data");
        if (t.ext_rec_size && size / t.ext_rec_size > 0) {
            // One record more than the subdivisions covered is expected, hence the minus one. With
            // 20 subdivisions and 16 records, c is 15 and the first one covered is 20 - 15 + 1 =
            // 6.
            const std::uint32_t c = size / t.ext_rec_size - 1;
            // Must come before ext_first is worked out, or the subtraction would wrap. It also
            // keeps c within 16 bits.
            if (c > t.subdiv_total)
                return refuse(ctx, "extended subdivision table larger than the subdivisions");
            t.ext_count = static_cast<std::uint16_t>(c);
            t.ext_first = static_cast<std::uint16_t>(t.subdiv_total - c + 1);
        }
    }
    if (len > 148 && after_2000(h)) {
        std::uint32_t ofs = utl_le_u32(h + 138);
        const std::uint16_t rec = utl_le_u16(h + 146);
        std::uint64_t total = 0;
        // The three extended overviews lie one after another with a common record size, so each
        // starts after the records counted so far. The range of all three is checked once, after
        // the loop.
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint16_t n = utl_le_u16(h + 148 + 2 * k) & 0x0FFF;
            t.ext_ovw[k] = {static_cast<std::uint32_t>(ofs + total * rec), n, rec};
            total += n;
        }
        if (!mdb_within(ofs, total * rec, fsize))
            return refuse(ctx, "extended overviews past the data");
    }

    *key = len >= 117 ? utl_le_u32(h + 116) & 0x0FFFFFFF : mdb_map_num_get(h + 16, ctx);
    // Has to follow the reading of t.props above, since it overwrites the two values taken from
    // it.
    if (mdb_tre_fixup_family(h)) {
        t.prop_a = 71;
        t.prop_b = 6;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Levels

namespace {

// A level can be used when it has subdivisions and its mask bit is clear. The range is tested
// first because callers may step past the last level.
bool usable(const mdb_tre_vals &t, unsigned l) {
    return l < MDB_LEVELS && t.subdivs[l] != 0 && !(t.level_mask & (1u << l));
}

} // namespace

// Chooses the level for a resolution, then moves it by step usable levels, and stores it in
// ctx->level, which the overview reader compares against. Returns the chosen level's resolution.
// The choice relies on resolutions falling as level numbers rise.
std::uint8_t mdb_map_level_sel(mdb_map_ctx *ctx, std::uint8_t res, int step) {
    const mdb_tre_vals &t = ctx->tre;
    unsigned cur = t.lo_level;
    // Stops at the first usable level no finer than asked for. The highest level is left out and
    // can be reached only by a positive step. With resolutions 24, 22, 20 and 18 on levels 0 to 3,
    // asking for 21 gives level 2, and so does asking for 10.
    for (unsigned l = t.lo_level; l < t.hi_level; ++l) {
        if (!usable(t, l))
            continue;
        cur = l;
        if (t.res[l] <= res)
            break;
    }
    // Positive steps go to higher numbers. At the last usable level the remaining steps are
    // dropped.
    for (; step > 0; --step) {
        unsigned up = cur + 1;
        while (up < MDB_LEVELS && !usable(t, up))
            ++up;
        if (up >= MDB_LEVELS)
            break;
        cur = up;
    }
    for (; step < 0; ++step) {
        // Signed, so that the search can run down to -1 and end there.
        int down = static_cast<int>(cur) - 1;
        while (down >= 0 && !usable(t, static_cast<unsigned>(down)))
            --down;
        if (down < 0)
            break;
        cur = static_cast<unsigned>(down);
    }
    ctx->level = static_cast<std::uint8_t>(cur);
    return cur < MDB_LEVELS ? t.res[cur] : 0;
}

// ---------------------------------------------------------------------------------------------
// Overviews

namespace {

// Appends the types of one overview to the caller's arrays. A record is a type byte and a level
// byte, then a subtype and a kind byte if present. The counters are not reset, which lets the
// caller run it twice into the same arrays. Returns 2 when an array is full, with the entries so
// far kept.
int ovw_read(mdb_map_ctx *ctx, const mdb_ovw &o, bool has_sub, bool has_kind, unsigned mask,
             unsigned base, const mdb_ovw_req &req) {
    std::uint8_t buf[16];
    mdb_sub_rdr rdr;
    if (mdb_rdr_init(&rdr, ctx->tre.hdl, o.offset, buf, sizeof buf) != 0)
        return 1;
    // No type reaches this value, the largest being 0xFF + 256, so the first accepted record of
    // each run opens a new entry.
    std::uint16_t last = 0xFFFF;
    for (unsigned i = 0; i < o.count; ++i) {
        std::uint8_t rec[4] = {0, 0, 0, 0};
        const unsigned n = 2 + (has_sub ? 1 : 0) + (has_kind ? 1 : 0);
        if (int rc = mdb_rdr_read(&rdr, rec, n); rc != 0)
            return rc;
        const auto type = static_cast<std::uint16_t>((rec[0] & mask) + base);
        const std::uint8_t sub = has_sub ? rec[2] : 0;
        const std::uint8_t kind = has_kind ? rec[n - 1] : 0;
        // A record without a subtype stands for all of them, hence the full mask.
        const std::uint32_t bit = has_sub ? 1u << (sub & 31) : 0xFFFFFFFF;
        // A type is taken only if its level byte is not below the current level, so a level must
        // have been selected before.
        if (rec[1] >= ctx->level && (!req.accept || req.accept(type, sub, has_sub, req.arg))) {
            // Neighbouring records of one type share an entry. A type that comes back after
            // another gets a second entry.
            if (*req.count == 0 || type != last) {
                if (*req.count >= req.cap)
                    return 2;
                req.types[*req.count] = type;
                // With subtypes the mask starts empty and collects one bit per record.
                if (req.masks)
                    req.masks[*req.count] = has_sub ? 0 : 0xFFFFFFFF;
                ++*req.count;
                last = type;
            }
            if (req.masks)
                req.masks[*req.count - 1] |= bit;
            // A kind byte of 0 means none; others are stored less one. Entries here are unique by
            // type and kind, so unlike the types they are searched from the start.
            if (kind != 0 && req.ext) {
                unsigned e = 0;
                while (e < *req.ext_count &&
                       !(req.ext[e].type == type && req.ext[e].kind == kind - 1))
                    ++e;
                if (e == *req.ext_count) {
                    if (e >= req.ext_cap)
                        return 2;
                    req.ext[e] = {type, static_cast<std::uint8_t>(kind - 1), 0, 0};
                    ++*req.ext_count;
                }
                req.ext[e].subtypes |= bit;
            }
        }
        // Goes by the record size in the descriptor and not by the bytes read, as records may be
        // longer than the fields used.
        mdb_rdr_seek(&rdr, o.offset + (i + 1) * static_cast<std::uint32_t>(o.rec_size));
    }
    return 0;
}

} // namespace

// Lists the types of one kind, first from the standard overview and then from the extended one.
// Returns 3 with zero counts if there is no standard overview, and then the extended one is not
// looked at.
int mdb_tre_ovw_kind(mdb_map_ctx *ctx, mdb_kind kind, const mdb_ovw_req &req) {
    unsigned dummy = 0;
    *req.count = 0;
    // A copy, so that a missing ext_count can be pointed at the dummy; ovw_read uses that pointer
    // without testing it.
    mdb_ovw_req r = req;
    if (!r.ext_count)
        r.ext_count = &dummy;
    *r.ext_count = 0;
    const mdb_tre_vals &t = ctx->tre;
    if (t.ovw[kind].rec_size == 0)
        return 3;
    // Extended types are shifted above the range the mask leaves to standard types, so the two
    // cannot meet: with the second pair, byte 0x05 is type 5 in the standard overview and 133 in
    // the extended one.
    static constexpr unsigned kMask[3] = {0x3F, 0x7F, 0x7F};
    static constexpr unsigned kBase[3] = {64, 128, 256};
    // Flag bits 6 to 8 announce a kind byte for each of the three standard overviews; bit 9 does
    // so for all extended ones.
    const bool kind_byte = t.ext_flags & (1u << (6 + kind));
    if (int rc = ovw_read(ctx, t.ovw[kind], kind == MDB_POINTS, kind_byte, kMask[kind], 0, r);
        rc != 0)
        return rc;
    const mdb_ovw &x = t.ext_ovw[kind];
    if (x.rec_size == 0 || x.count == 0)
        return 0;
    return ovw_read(ctx, x, true, t.ext_flags & (1u << 9), 0xFF, kBase[kind], r);
}

namespace {

// The iterator's type filter of the kind: a record without a subtype byte is tested by its type
// alone.
bool filter_accepts(std::uint16_t type, std::uint8_t sub, bool has_sub, const void *arg) {
    const auto *f = static_cast<const mdb_type_filt *>(arg);
    if (has_sub)
        return mdb_type_filt_test(f, type, sub) != 0;
    // A shallow copy without masks, so the iterator's own filter stays unchanged.
    mdb_type_filt types_only = *f;
    types_only.masks = nullptr;
    return mdb_type_filt_test(&types_only, type, 0) != 0;
}

int ovw_public(mdb_map_ctx *ctx, mdb_kind kind, std::uint16_t *types, unsigned cap, unsigned *count,
               std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap, unsigned *ext_count) {
    // Uses the filter now set on the iterator of the same kind, so the listing agrees with what
    // that iterator would deliver. Without a filter each type passes.
    const void *filter = ctx->iter[kind].type_filter;
    return mdb_tre_ovw_kind(ctx, kind,
                            {types, cap, count, masks, ext, ext_cap, ext_count,
                             filter ? filter_accepts : nullptr, filter});
}

} // namespace

// types, and masks if given, need room for cap entries; ext needs ext_cap. ctx->level has to be
// set before, as by mdb_map_level_sel. The same holds for the areas and points below.
int mdb_tre_ovw_lines(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                      std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                      unsigned *ext_count) {
    return ovw_public(ctx, MDB_LINES, types, cap, count, masks, ext, ext_cap, ext_count);
}

int mdb_tre_ovw_areas(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                      std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                      unsigned *ext_count) {
    return ovw_public(ctx, MDB_AREAS, types, cap, count, masks, ext, ext_cap, ext_count);
}

int mdb_tre_ovw_points(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                       std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                       unsigned *ext_count) {
    return ovw_public(ctx, MDB_POINTS, types, cap, count, masks, ext, ext_cap, ext_count);
}
