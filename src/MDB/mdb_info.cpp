// The map summary that the map list keeps for every map, made from an open map.

#include "MDB/mdb_ext.h"
#include "MDB/mdb_int.h"

#include "FIL/fil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Condenses an open map into a small record and converts that record to and from a fixed
// little-endian byte layout. mdb_map_info_get combines raw header fields with values already held
// in the context, testing the header length before it uses the later fields. Pack and unpack
// mirror each other's offsets, so a change to one needs the same change in the other.
struct TypeRange {
    std::uint16_t lo, hi;
};

bool in_range(std::uint16_t type, const void *arg) {
    const auto *r = static_cast<const TypeRange *>(arg);
    return type >= r->lo && type <= r->hi;
}

// Whether the point overview lists a type of the range at or above the current level.
bool points_list(mdb_map_ctx *ctx, TypeRange range) {
    if (ctx->tre.ovw[MDB_POINTS].rec_size == 0)
        return false;
    // Room for one type is enough, as only the presence of a match matters; result 2 is accepted
    // along with 0.
    std::uint16_t type;
    unsigned count = 0;
    const int rc = mdb_tre_ovw_kind(
        ctx, MDB_POINTS, {&type, 1, &count, nullptr, nullptr, 0, nullptr, in_range, &range});
    return (rc == 0 || rc == 2) && count > 0;
}

std::uint8_t scale_code(std::uint32_t scale) {
    // A logarithmic scale: 1000 gives 255 and 100000 gives floor(255 - 92.1) = 162. Clamping comes
    // before the cast, since converting an out-of-range double is undefined; the caller keeps zero
    // out of the logarithm.
    const double code = std::floor(255.0 - 20.0 * std::log(scale / 1000.0));
    return static_cast<std::uint8_t>(std::clamp(code, 0.0, 255.0));
}

} // namespace

void mdb_map_info_pack(const mdb_map_info &info, std::uint8_t out[MDB_INFO_SIZE]) {
    // Zeroing first gives the bytes no field covers, such as byte 15, a fixed value.
    std::memset(out, 0, MDB_INFO_SIZE);
    out[0] = info.levels;
    std::memcpy(out + 1, info.res, 9);
    out[10] = info.prio;
    out[11] = info.props2_b1;
    utl_le_put16(out + 12, info.prod_kind);
    out[14] = info.scale;
    utl_le_put32(out + 16, info.key);
    utl_le_put32(out + 20, info.flags);
    utl_le_put32(out + 24, static_cast<std::uint32_t>(info.bounds.north));
    utl_le_put32(out + 28, static_cast<std::uint32_t>(info.bounds.east));
    utl_le_put32(out + 32, static_cast<std::uint32_t>(info.bounds.south));
    utl_le_put32(out + 36, static_cast<std::uint32_t>(info.bounds.west));
    utl_le_put16(out + 40, info.date);
    utl_le_put16(out + 42, info.prod_id);
}

void mdb_map_info_unpack(const std::uint8_t in[MDB_INFO_SIZE], mdb_map_info *info) {
    info->levels = in[0];
    std::memcpy(info->res, in + 1, 9);
    info->prio = in[10];
    info->props2_b1 = in[11];
    info->prod_kind = utl_le_u16(in + 12);
    info->scale = in[14];
    info->key = utl_le_u32(in + 16);
    info->flags = utl_le_u32(in + 20);
    info->bounds = {static_cast<std::int32_t>(utl_le_u32(in + 24)),
                    static_cast<std::int32_t>(utl_le_u32(in + 28)),
                    static_cast<std::int32_t>(utl_le_u32(in + 32)),
                    static_cast<std::int32_t>(utl_le_u32(in + 36))};
    info->date = utl_le_u16(in + 40);
    info->prod_id = utl_le_u16(in + 42);
}

int mdb_map_info_get(mdb_map_ctx *ctx, mdb_map_info *info, unsigned max_refs,
                     std::uint32_t *lbl_refs) {
    *info = mdb_map_info{};
    const mdb_tre_vals &t = ctx->tre;
    if (!t.hdl)
        return 1;
    // A subfile shorter than the buffer leaves zeros behind the bytes read. One with a short
    // header may put other data there, hence the tests of len below.
    std::uint8_t h[188] = {};
    if (int rc = mdb_sub_read(
            t.hdl, 0, h, static_cast<std::uint16_t>(std::min<std::uint32_t>(188, t.hdl->size)));
        rc != 0)
        return rc;
    const unsigned len = t.hdr_len;

    // Levels without subdivisions or with their bit set in level_mask are skipped, and the rest
    // are stored without gaps, so a position in res is not a level number.
    for (unsigned l = 0; l <= t.hi_level && l < MDB_LEVELS; ++l)
        if (t.subdivs[l] && !(t.level_mask & (1u << l)))
            info->res[info->levels++] = t.res[l];

    std::uint32_t f = 0;
    if (len > 66) {
        const std::uint32_t p = utl_le_u32(h + 63);
        // Bit 1 adds 32 to the five-bit value and also sets a flag below: p = 0x0502 gives prio 5
        // + 32 = 37 and flag 0x40.
        info->prio = static_cast<std::uint8_t>(((p >> 8) & 0x1F) + ((p & 2) ? 32 : 0));
        static constexpr std::uint32_t kBits[5] = {0x20, 0x40, 0x1000, 0x2000, 0x8000};
        for (unsigned b = 0; b < 5; ++b)
            if (p & (1u << b))
                f |= kBits[b];
        if ((p >> 18) & 0xFF)
            f |= 0x80000;
    }
    if (mdb_tre_fixup_family(h))
        f |= 0x80000;
    if (len > 70) {
        const std::uint32_t s = utl_le_u32(h + 67);
        info->props2_b1 = static_cast<std::uint8_t>(s >> 8);
        info->prod_kind = static_cast<std::uint16_t>((s >> 16) & 0xFF);
        if (s & 1)
            f |= 0x80;
    }
    if (len > 123) {
        if (const std::uint32_t scale = utl_le_u32(h + 120); scale != 0)
            info->scale = scale_code(scale);
    }
    if (t.version & 0x8000)
        f |= 0x10000;
    if (ctx->net.road_size)
        f |= 0x2;
    if (ctx->net.sorted_count)
        f |= 0x4;
    if (ctx->net.sec2_size)
        f |= 0x8;
    if (ctx->lbl.exit1.count)
        f |= 0x100;
    if (ctx->lbl.index.count)
        f |= 0x200;
    if (ctx->nod.hdl)
        f |= 0x4000;
    // A filled city table sets both flags. Without it, matching types in the point overview set
    // just 0x20000, so the two cases stay distinguishable; the POI test below works the same way.
    if (ctx->lbl.city_flag && ctx->lbl.city.count)
        f |= 0x1 | 0x20000;
    else if (points_list(ctx, {1, 13}))
        f |= 0x20000;
    if (ctx->lbl.poi.count)
        f |= 0x10 | 0x40000;
    else if (points_list(ctx, {0x2A, 0x30}))
        f |= 0x40000;
    info->flags = f;
    info->key = ctx->key;
    info->bounds = ctx->bounds;
    if (info->prod_kind == 18) {
        // Charts carry their edition date in the first attribute record.
        mdb_lbl_attr rec{};
        rec.number = 1;
        // A failed read leaves the date at 0 and does not fail the summary.
        if (mdb_lbl_attr_read(ctx, &rec) == 0) {
            const unsigned year = rec.date2.year < 1900 ? 1900 : rec.date2.year;
            // The month takes the low four bits: July 2005 becomes 105 * 16 + 7 = 1687.
            info->date = static_cast<std::uint16_t>((year - 1900) * 16 + rec.date2.month);
        }
    }

    if (len > 62 && lbl_refs) {
        const std::uint32_t ofs = utl_le_u32(h + 49), size = utl_le_u32(h + 53);
        const std::uint16_t rec = utl_le_u16(h + 57);
        // A record size of 0 yields no references instead of a division by zero. The caller's
        // array needs room for max_refs entries; those beyond count are left untouched.
        const std::uint32_t count = rec ? std::min<std::uint32_t>(size / rec, max_refs) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t r[3];
            // An error here is returned although *info is already filled in, and earlier
            // references stay written.
            if (int rc = mdb_sub_read_at(t.hdl, ofs + i * rec, r, 3); rc != 0)
                return rc;
            lbl_refs[i] = mdb_le24(r);
        }
    }
    return 0;
}
