// Attributes of tide stations (typed points of map type 0x1D): the records the tide prediction
// reads through the attribute query. A station's property record names its record in the label
// subfile's extended section: a reference station's time offset and datum followed by its
// constituents, a subordinate station's corrections, or a four-constituent station record. The
// records are handed over in the little-endian layouts the prediction reads.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_ext.h"
#include "UTL/utl_le.h"

#include <cstring>

namespace {

constexpr std::uint32_t kAttrTideNone = 0xFFFFFFFF;
constexpr unsigned kItemSize = 12, kSubSize = 20, kRefSize = 12, kStationSize = 68;

bool attr_tide_room(const mdb_attr_req &r, unsigned n) {
    const mdb_attr_size *size = mdb_attr_size_of(r);
    return r.value && size && size->size >= n;
}

// A constituent: {u32 phase (binary angle), u8 code, u8 0, u16 amplitude, i32 position of the
// next entry, -1 after the last}.
void put_item(std::uint8_t *out, const mdb_tide_item &it) {
    std::memset(out, 0, kItemSize);
    utl_le_put32(out, it.value);
    out[4] = it.byte;
    utl_le_put16(out + 6, static_cast<std::uint16_t>(it.third));
    utl_le_put32(out + 8, it.last || it.next == kAttrTideNone ? kAttrTideNone : it.next);
}

// A subordinate station: {u32 reference station, i16 corrections 2 and 3 (minutes), u16 ratios 1
// and 2, i16 offsets 1 and 2, i32 time correction 1 (minutes)}.
void put_sub(std::uint8_t *out, const mdb_tide_sub &s) {
    utl_le_put32(out, s.station);
    utl_le_put16(out + 4, static_cast<std::uint16_t>(s.corr2));
    utl_le_put16(out + 6, static_cast<std::uint16_t>(s.corr3));
    utl_le_put16(out + 8, static_cast<std::uint16_t>(s.ratio1));
    utl_le_put16(out + 10, static_cast<std::uint16_t>(s.ratio2));
    utl_le_put16(out + 12, static_cast<std::uint16_t>(s.offset1));
    utl_le_put16(out + 14, static_cast<std::uint16_t>(s.offset2));
    utl_le_put32(out + 16, static_cast<std::uint32_t>(s.time1));
}

// The time-offset record: {u32 position, u8 kind, u8 0, u16 value (the datum), i32 offset}.
void put_ref(std::uint8_t *out, const mdb_tide_offset &o) {
    std::memset(out, 0, kRefSize);
    utl_le_put32(out, o.pos);
    out[4] = o.kind;
    utl_le_put16(out + 6, o.value);
    utl_le_put32(out + 8, static_cast<std::uint32_t>(o.offset));
}

// The station record: {u32 position, i16 time offset, u16 base value 1, u16 flags, 2 bytes 0, six
// angles, base values 2 to 7, u32 value-list reference, u8 b14, u8 b13, u8 positions of blocks 13
// and 14 in the record}. Read back when a correction (117 to 119) hands it in.
void put_station(std::uint8_t *out, const mdb_tide_station &s) {
    std::memset(out, 0, kStationSize);
    utl_le_put32(out, s.pos);
    utl_le_put16(out + 4, static_cast<std::uint16_t>(s.offset));
    utl_le_put16(out + 6, static_cast<std::uint16_t>(s.base[0]));
    utl_le_put16(out + 8, s.flags);
    for (unsigned k = 0; k < 6; ++k) {
        utl_le_put32(out + 12 + 4 * k, s.angle[k / 2][k % 2]);
        utl_le_put32(out + 36 + 4 * k, s.base[k + 1]);
    }
    utl_le_put32(out + 60, s.values);
    out[64] = s.b14;
    out[65] = s.b13;
    out[66] = static_cast<std::uint8_t>(s.block13);
    out[67] = static_cast<std::uint8_t>(s.block14);
}

mdb_tide_station get_station(const std::uint8_t *in) {
    mdb_tide_station s{};
    s.pos = utl_le_u32(in);
    s.offset = static_cast<std::int16_t>(utl_le_u16(in + 4));
    s.base[0] = utl_le_u16(in + 6);
    s.flags = utl_le_u16(in + 8);
    for (unsigned k = 0; k < 6; ++k) {
        s.angle[k / 2][k % 2] = utl_le_u32(in + 12 + 4 * k);
        s.base[k + 1] = utl_le_u32(in + 36 + 4 * k);
    }
    s.values = utl_le_u32(in + 60);
    s.b14 = in[64];
    s.b13 = in[65];
    s.block13 = in[66];
    s.block14 = in[67];
    return s;
}

// What a correction request's size pointer holds: the unit or series, the index, and the station
// record of attribute 116.
struct CorrIn {
    std::uint8_t unit;
    std::uint8_t index;
    std::uint8_t unused[2];
    const std::uint8_t *station;
};

void put_float(const mdb_attr_req &r, std::int32_t value, std::int32_t divisor) {
    const float f = divisor != 0 ? static_cast<float>(value) / static_cast<float>(divisor) : 0.0f;
    std::memcpy(r.value, &f, sizeof f);
}

// Attributes 117 to 119 from a station record handed in: 0, or 1 without input or when the value
// cannot be read.
int correction(mdb_map_ctx *ctx, const mdb_attr_req &r) {
    const auto *in = static_cast<const CorrIn *>(r.size);
    if (!in || !in->station || !r.value)
        return 1;
    const mdb_tide_station st = get_station(in->station);
    std::int32_t value = 0, divisor = 1;
    switch (r.id) {
    case 117:
        if (mdb_ext_attr_count(ctx, st.values, in->index, &value, &divisor) != 0)
            return 1;
        put_float(r, value, divisor);
        return 0;
    case 118:
        if (mdb_ext_depth_val(ctx, &st, in->index, &value, &divisor) != 0)
            return 1;
        put_float(r, value, divisor);
        return 0;
    default:
        if (mdb_ext_attr_float(ctx, &st, in->index, in->unit, &divisor, &value) != 0)
            return 1;
        utl_le_put32(static_cast<std::uint8_t *>(r.value), static_cast<std::uint32_t>(value));
        return 0;
    }
}

} // namespace

int mdb_attr_tide_next(mdb_map_ctx *ctx, const mdb_attr_req &r) {
    const auto *in = static_cast<const std::uint8_t *>(r.size);
    if (!in || !r.value)
        return 1;
    const auto next = static_cast<std::int32_t>(utl_le_u32(in + 8));
    if (next < 0)
        return 1;
    mdb_tide_item it{};
    it.next = static_cast<std::uint32_t>(next);
    if (mdb_ext_lbl_rec(ctx, &it) != 0)
        return 1;
    put_item(static_cast<std::uint8_t *>(r.value), it); // the input may be the destination
    return 0;
}

int mdb_attr_tide(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint8_t subtype,
                  std::uint32_t count, std::uint32_t index, std::uint32_t *served,
                  mdb_attr_req *requests) {
    // The station's records: the constituent list path (its time offset and datum, then the
    // constituents) for reference, subordinate and monthly stations, the station record for the
    // entry that asks it.
    bool have_sub = false, have_ref = false, have_station = false;
    mdb_tide_sub sub{};
    mdb_tide_offset ref{};
    mdb_tide_station station{};
    if (props && props->f6_pos != 0) {
        if (requests[index].id == 116) {
            if (mdb_ext_attr_list(ctx, props, 0x1D, subtype, &sub) == 0) {
                station.pos = sub.station;
                have_station = mdb_ext_attr_parse(ctx, &station) == 0;
            }
        } else if ((subtype == 0 || subtype == 1 || subtype == 6) &&
                   mdb_ext_attr_text(ctx, props, 0x1D, subtype, &sub) == 0) {
            have_sub = true;
            ref.pos = sub.station;
            have_ref = mdb_ext_attr_ref(ctx, &ref) == 0;
        }
    }
    int status = 0;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        auto *out = static_cast<std::uint8_t *>(r.value);
        switch (r.id) {
        case 112: {
            // The constituents follow the time-offset record.
            mdb_tide_item it{};
            if (!have_ref || !attr_tide_room(r, kItemSize) ||
                mdb_ext_lbl_item(ctx, ref.pos + (ref.kind == 4 ? 4 : 3), &it) != 0) {
                status = 1;
                continue;
            }
            put_item(out, it);
            break;
        }
        case 113:
            if (mdb_attr_tide_next(ctx, r) != 0) {
                status = 1;
                continue;
            }
            break;
        case 114:
            if (!have_sub || !attr_tide_room(r, kSubSize)) {
                status = 1;
                continue;
            }
            put_sub(out, sub);
            break;
        case 115:
            if (!have_ref || !attr_tide_room(r, kRefSize)) {
                status = 1;
                continue;
            }
            put_ref(out, ref);
            break;
        case 116:
            if (!attr_tide_room(r, kStationSize)) {
                status = 1;
                continue;
            }
            if (!have_station) {
                std::memset(out, 0, kStationSize);
                utl_le_put32(out, kAttrTideNone);
                status = 1;
                break;
            }
            put_station(out, station);
            break;
        case 117:
        case 118:
        case 119:
            if (correction(ctx, r) != 0) {
                status = 1;
                continue;
            }
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return status;
}
