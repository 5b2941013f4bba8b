// Tide stations: the station records, value lists, time-offset records and item lists of the
// label subfile's extended section, and the subordinate stations named by property records. All
// positions count from the start of that section; nothing is read outside it.

#include "MDB/mdb_ext.h"
#include "MDB/mdb_lbl_int.h"

#include "UTL/utl.h"

namespace {

// A reader over the extended section from a position in it; 3 for a position outside it.
int open_at(mdb_map_ctx *ctx, std::uint32_t pos, mdb_bnd_rdr &r) {
    const mdb_lbl_vals &l = ctx->lbl;
    // Zero-based positions run from 0 to xrec_size - 1, so a map with an empty section refuses
    // each position here. The test comes before the addition below, which therefore starts inside
    // the section.
    if (pos == MDB_NONE || pos >= l.xrec_size)
        return 3;
    // The reader works on absolute positions: both ends get xrec_ofs added. Code that stores a
    // position from r.pos must take xrec_ofs off again, as item() does.
    return r.init(l.hdl, l.xrec_ofs + pos, l.xrec_ofs + l.xrec_size);
}

// Byte width of a reference into the section, taken from the section's size and not stored in any
// record. A section of 0x100 bytes has positions 0 to 0xFF and uses one byte; 0x101 bytes already
// need two. Above 0x1000000 there is no width and the result is 0.
unsigned ref_width(const mdb_map_ctx *ctx) {
    const std::uint32_t s = ctx->lbl.xrec_size;
    return s <= 0x100 ? 1 : s <= 0x10000 ? 2 : s <= 0x1000000 ? 3 : 0;
}

// Sign-extends the low `width` bits. Higher bits are masked off first, so callers may pass a value
// with other fields still above it. With width 7, 0x7E becomes 0x7E ^ 0x40 = 0x3E, less 0x40,
// which is -2. The width must be from 1 to 32.
std::int32_t sext(std::uint32_t v, unsigned width) {
    const std::uint32_t m = 1u << (width - 1);
    v &= (m << 1) - 1;
    return static_cast<std::int32_t>(v ^ m) - static_cast<std::int32_t>(m);
}

// Unpacks two 12-bit angles from three bytes, the first in the low bits. Each moves to the top of
// a 32-bit word, so that a full circle is 2^32 and sums wrap by themselves: 0x801234 gives
// 0x23400000 and 0x80100000.
int angle_pair(mdb_bnd_rdr &r, std::uint32_t out[2]) {
    std::uint32_t v = 0;
    if (int rc = r.le(3, &v))
        return rc;
    out[0] = (v & 0xFFF) << 20;
    out[1] = ((v >> 12) & 0xFFF) << 20;
    return 0;
}

// The sum of the first n signed values of `width` bytes at the reader.
int sum_values(mdb_bnd_rdr &r, unsigned n, unsigned width, std::int32_t *sum) {
    *sum = 0;
    // The values are steps from one entry to the next, so reaching entry n means adding up all
    // before it. With n = 0 nothing is read and the sum stays 0.
    for (unsigned i = 0; i < n; ++i) {
        std::uint32_t v = 0;
        if (int rc = r.le(width, &v))
            return rc;
        *sum += sext(v, 8 * width);
    }
    return 0;
}

// Bytes per value for a two-bit series code: 0 means the series is absent, 1 is one byte, 2 and 3
// are two bytes. Code 3 differs from 2 only in the finer unit that mdb_ext_attr_float applies.
unsigned series_width(unsigned code) {
    return code == 0 ? 0 : code == 1 ? 1 : 2;
}

// Decodes the subordinate station named by a property record. The range comes from the property
// itself and is handed to the reader as it is, without xrec_ofs. The output is reset first, so a
// refusal leaves the defaults; a read that fails later leaves the fields decoded up to then.
int subordinate(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint16_t type, bool full,
                mdb_tide_sub *out) {
    *out = mdb_tide_sub{};
    out->station = MDB_NONE;
    // These defaults survive when the record gives offsets only, the last form of the switch
    // below.
    out->ratio1 = out->ratio2 = 100;
    if (type != 29 || props->f6_pos == 0)
        return 3;
    mdb_bnd_rdr r;
    if (r.init(ctx->lbl.hdl, props->f6_pos, props->f6_pos + props->f6_len))
        return 1;
    // The station reference is a position in the extended section, so its width follows that
    // section's size and not the property's length.
    if (int rc = r.le(ref_width(ctx), &out->station))
        return rc;
    if (!full)
        return 0;
    // The word v steers the rest: bits 0-2 and 3-5 are the high bits of the two corrections, 6-8
    // the hours, 9 the sign of the time, 10 a minutes byte, 11 the wide corrections, 12 and 13
    // spare high bits for ratio and offset, 14-15 the form of the ratios. The bytes follow in the
    // order read here.
    std::uint32_t v = 0, b = 0, c = 0;
    if (int rc = r.le(2, &v))
        return rc;
    std::uint32_t minutes = 0;
    if (v & 0x400) {
        if (int rc = r.le(1, &minutes))
            return rc;
        minutes &= 0x3F;
    }
    // Time in minutes. v = 0x0680 with a minutes byte of 30 gives 2 * 60 + 30 = 150, and bit 9
    // turns it into -150.
    out->time1 = static_cast<std::int32_t>(((v >> 6) & 7) * 60 + minutes);
    if (v & 0x200)
        out->time1 = -out->time1;
    // Short form: both corrections share one byte, four bits each, and take three high bits from
    // v. That makes seven signed bits, -64 to 63.
    if (!(v & 0x800)) {
        if (int rc = r.le(1, &b))
            return rc;
        out->corr2 = sext((v & 7) << 4 | (b & 0x0F), 7);
        out->corr3 = sext(((v >> 3) & 7) << 4 | (b >> 4), 7);
    } else {
        // Wide form: a whole byte for each correction below the three bits from v, so eleven
        // signed bits, -1024 to 1023.
        if (int rc = r.le(1, &b))
            return rc;
        if (int rc = r.le(1, &c))
            return rc;
        out->corr2 = sext((v & 7) << 8 | b, 11);
        out->corr3 = sext(((v >> 3) & 7) << 8 | c, 11);
    }
    // Ninth bit of a ratio, used only by the two forms with a common ratio: a byte of 0x2C with
    // the bit set gives 300.
    const std::uint32_t r8 = ((v >> 12) & 1) << 8;
    switch (v >> 14) {
    case 0:
        if (int rc = r.le(1, &b))
            return rc;
        out->ratio1 = out->ratio2 = static_cast<std::int32_t>(b | r8);
        break;
    case 1:
        if (int rc = r.le(1, &b))
            return rc;
        if (int rc = r.le(1, &c))
            return rc;
        out->ratio1 = out->ratio2 = static_cast<std::int32_t>(b | r8);
        // One offset serves both fields. Bit 13 of v is the top, and so the sign, of its nine
        // bits: -256 to 255.
        out->offset1 = out->offset2 = sext(c | ((v >> 13) & 1) << 8, 9);
        break;
    case 2:
        if (int rc = r.le(1, &b))
            return rc;
        if (int rc = r.le(1, &c))
            return rc;
        // Two separate ratios of one byte each; bit 12 is not applied here, so they end at 255,
        // and both offsets stay 0.
        out->ratio1 = static_cast<std::int32_t>(b);
        out->ratio2 = static_cast<std::int32_t>(c);
        break;
    default:
        if (int rc = r.le(1, &b))
            return rc;
        if (int rc = r.le(1, &c))
            return rc;
        out->offset1 = sext(b, 8);
        out->offset2 = sext(c, 8);
        break;
    }
    return 0;
}

// Decodes the item at rec->next and moves next on to the following one, which is how the caller
// walks a list. On a failed read next keeps the old position, though other fields may have
// changed.
int item(mdb_map_ctx *ctx, mdb_tide_item *rec) {
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, rec->next, r))
        return rc;
    std::uint32_t w = 0, b = 0, v = 0;
    if (int rc = r.le(2, &w))
        return rc;
    if (int rc = r.le(1, &b))
        return rc;
    // The same 12-bit angle scale as in angle_pair.
    rec->value = (w & 0xFFF) << 20;
    rec->byte = static_cast<std::uint8_t>(b);
    rec->last = static_cast<std::uint8_t>(w >> 15);
    const std::uint32_t hi = (w >> 12) & 3;
    if (!(w & 0x4000)) {
        if (int rc = r.le(1, &v))
            return rc;
        // Short form: one byte plus two high bits from the word, at most 1023.
        rec->third = v + 256 * hi;
    } else {
        if (int rc = r.le(2, &v))
            return rc;
        // Long form: 13 bits from v and the same two bits above them, at most 32767. The top three
        // bits of v count up to 7 further bytes, which must be skipped or the next item would
        // start too early.
        rec->third = (v & 0x1FFF) + (hi << 13);
        if (int rc = r.skip(v >> 13))
            return rc;
    }
    // Back from the reader's absolute position to a section position. An item that ends exactly at
    // the section's end has no successor.
    const std::uint32_t next = r.pos - ctx->lbl.xrec_ofs;
    rec->next = next >= ctx->lbl.xrec_size ? MDB_NONE : next;
    return 0;
}

} // namespace

// Decodes a station record from st->pos, the only field the caller has to set; the rest is reset.
// The flags, bases, angles and block positions filled here are what mdb_ext_depth_val and
// mdb_ext_attr_float work from, so this call comes first.
int mdb_ext_attr_parse(mdb_map_ctx *ctx, mdb_tide_station *st) {
    const std::uint32_t pos = st->pos;
    *st = mdb_tide_station{};
    st->pos = pos;
    st->values = MDB_NONE;
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, pos, r))
        return rc;
    // Block positions are kept relative to this start, and the two readers add st->pos again.
    const std::uint32_t start = r.pos;
    std::uint32_t w = 0, v = 0;
    if (int rc = r.le(2, &w))
        return rc;
    // The flag word decides which later fields exist and how wide they are, so each read below
    // depends on the ones before it.
    st->flags = static_cast<std::uint16_t>(w);
    if (int rc = r.le((w & 0x80) ? 2 : 1, &st->base[0]))
        return rc;
    for (unsigned k = 0; k < 2; ++k)
        if (int rc = angle_pair(r, st->angle[k]))
            return rc;
    for (unsigned k = 1; k <= 4; ++k)
        if (int rc = r.le((w & 0x200) ? 2 : 1, &st->base[k]))
            return rc;
    // Two bits choose an optional group: 0 leaves it out, 1 makes both bases one byte, 2 widens
    // the first, 3 widens both.
    if (const unsigned c = (w >> 11) & 3) {
        if (int rc = angle_pair(r, st->angle[2]))
            return rc;
        if (int rc = r.le(c >= 2 ? 2 : 1, &st->base[5]))
            return rc;
        if (int rc = r.le(c >= 3 ? 2 : 1, &st->base[6]))
            return rc;
    }
    if (w & 0x20)
        if (int rc = r.le(1, &v))
            return rc;
    // v is still 0 without a minutes byte, which leaves whole hours. Flags of 0x35 and a byte of
    // 30 give 5 * 60 + 30 = 330, then -330 for bit 4.
    st->offset = static_cast<std::int32_t>((w & 0x0F) * 60 + v);
    if (w & 0x10)
        st->offset = -st->offset;
    if (w & 0x400)
        if (int rc = r.le(ref_width(ctx), &st->values))
            return rc;
    if (w & 0x2000) {
        if (int rc = r.le(1, &v))
            return rc;
        st->b13 = static_cast<std::uint8_t>(v);
        // Taken after the b13 byte, so it points at the first value and is nonzero whenever the
        // block exists; zero marks it absent. The eight values are skipped to reach the second
        // block's byte.
        st->block13 = r.pos - start;
        if (int rc = r.skip(8 * ((st->b13 & 0x10) ? 2 : 1)))
            return rc;
    }
    if (w & 0x4000) {
        if (int rc = r.le(1, &v))
            return rc;
        st->b14 = static_cast<std::uint8_t>(v);
        st->block14 = r.pos - start;
    }
    return 0;
}

// Returns value number index, 0 to 7, as a fraction value / divisor: base[0] plus the first index
// + 1 steps of the block.
int mdb_ext_depth_val(mdb_map_ctx *ctx, const mdb_tide_station *st, unsigned index,
                      std::int32_t *value, std::int32_t *divisor) {
    *value = 0;
    *divisor = 1;
    if (!(st->flags & 0x2000) || !st->block13 || index > 7)
        return 3;
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, st->pos + st->block13, r))
        return rc;
    std::int32_t sum = 0;
    if (int rc = sum_values(r, index + 1, (st->b13 & 0x10) ? 2 : 1, &sum))
        return rc;
    // The steps and the base can be in hundredths or thousandths independently: bit 3 of b13
    // speaks for the steps, flag 0x40 for the base. If either is finer, the other is multiplied by
    // 10. A base of 250 hundredths and a sum of -12 thousandths give 2500 - 12 = 2488 over 1000.
    std::int32_t factor = 1, mult = 1, div = 100;
    if (!(st->b13 & 8)) {
        if (st->flags & 0x40) {
            div = 1000;
            factor = 10;
        }
    } else {
        div = 1000;
        if (!(st->flags & 0x40))
            mult = 10;
    }
    *value = sum * factor + static_cast<std::int32_t>(st->base[0]) * mult;
    *divisor = div;
    return 0;
}

// Returns entry n, 1 to 12, of a monthly-sized series. The series number is also the bit position
// of its code in b14, hence 0, 2, 4 or 6. Entry 1 is the station's base itself; later ones add n -
// 1 steps.
int mdb_ext_attr_float(mdb_map_ctx *ctx, const mdb_tide_station *st, unsigned n, unsigned series,
                       std::int32_t *divisor, std::int32_t *value) {
    *value = 0;
    *divisor = 1;
    if (!(st->flags & 0x4000) || !st->block14 || (series & 1) || series > 6 || n < 1 || n > 12)
        return 3;
    const unsigned code = (st->b14 >> series) & 3;
    // This also keeps a width of 0 away from sum_values, whose sign extension cannot take it.
    if (code == 0)
        return 3;
    // The first entry sits in the station record, so each series present stores 11 steps. For
    // series 4 behind codes 1 and 2 the skip is 11 + 22 = 33 bytes.
    std::uint32_t skip = 0;
    for (unsigned s = 0; s < series; s += 2)
        skip += 11 * series_width((st->b14 >> s) & 3);
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, st->pos + st->block14 + skip, r))
        return rc;
    std::int32_t sum = 0;
    if (int rc = sum_values(r, n - 1, series_width(code), &sum))
        return rc;
    // Series 0 and 2 are angles: the steps are degrees, or tenths for code 3, turned into 4096ths
    // of a circle. A sum of 90 is 1024 steps; added to a base of 0xC00 it wraps to angle 0. The
    // divisor stays 1.
    if (series <= 2) {
        const double div = code == 3 ? 10.0 : 1.0;
        const std::int32_t steps = mth_round(sum / div * 2048.0 / 180.0);
        const std::uint32_t base = st->angle[0][series == 0 ? 0 : 1] >> 20;
        *value = static_cast<std::int32_t>((static_cast<std::uint32_t>(steps) + base) << 20);
        return 0;
    }
    // Series 4 and 6 take base[1] and base[2], with the same matching of units as in
    // mdb_ext_depth_val; here code 3 marks fine steps and flag 0x100 a fine base.
    std::int32_t factor = 1, mult = 1, div = 100;
    if (code == 3) {
        div = 1000;
        if (!(st->flags & 0x100))
            mult = 10;
    } else if (st->flags & 0x100) {
        div = 1000;
        factor = 10;
    }
    *value = sum * factor + static_cast<std::int32_t>(st->base[series == 4 ? 1 : 2]) * mult;
    *divisor = div;
    return 0;
}

// Returns entry n of a value list at a section position. The list's first byte holds the step
// width, the divisor and a signed start from -16 to 15. Unlike the station series, entry 1 already
// includes one step.
int mdb_ext_attr_count(mdb_map_ctx *ctx, std::uint32_t reference, unsigned n, std::int32_t *value,
                       std::int32_t *divisor) {
    *value = 0;
    *divisor = 10;
    if (n < 1 || n > 12)
        return 3;
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, reference, r))
        return rc;
    std::uint8_t b = 0;
    if (int rc = r.u8(&b))
        return rc;
    const unsigned width = 2u << (b & 3); // 2, 4, 8 or 16 bits
    *divisor = (b & 4) ? 100 : 10;
    std::int32_t sum = sext(b >> 3, 5);
    if (width == 16) {
        std::int32_t s = 0;
        if (int rc = sum_values(r, n, 2, &s))
            return rc;
        sum += s;
    } else {
        // Narrow steps are packed from the low bits up, and a new byte is fetched only when the
        // last is used up. With width 4, the byte 0xF2 holds 2 and then -1.
        const unsigned per_byte = 8 / width;
        std::uint8_t cur = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (i % per_byte == 0)
                if (int rc = r.u8(&cur))
                    return rc;
            sum += sext(cur >> (width * (i % per_byte)), width);
        }
    }
    *value = sum;
    return 0;
}

// Of the three kinds accepted, only kind 1 decodes the whole record; 0 and 6 stop after the
// station reference.
int mdb_ext_attr_text(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint16_t type,
                      unsigned kind, mdb_tide_sub *out) {
    if (kind != 0 && kind != 1 && kind != 6) {
        *out = mdb_tide_sub{};
        out->station = MDB_NONE;
        return 3;
    }
    return subordinate(ctx, props, type, kind == 1, out);
}

int mdb_ext_attr_list(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint16_t type,
                      unsigned kind, mdb_tide_sub *out) {
    if (kind != 2) {
        *out = mdb_tide_sub{};
        out->station = MDB_NONE;
        return 3;
    }
    return subordinate(ctx, props, type, false, out);
}

// Reads a time-offset record at rec->pos, which is kept while the rest is reset.
int mdb_ext_attr_ref(mdb_map_ctx *ctx, mdb_tide_offset *rec) {
    const std::uint32_t pos = rec->pos;
    *rec = mdb_tide_offset{};
    rec->pos = pos;
    mdb_bnd_rdr r;
    if (int rc = open_at(ctx, pos, r))
        return rc;
    std::uint32_t b = 0, minutes = 0, v = 0;
    if (int rc = r.le(1, &b))
        return rc;
    // The kind equals the number of bytes the record takes, 4 with a minutes byte and 3 without.
    rec->kind = (b & 0x20) ? 4 : 3;
    if (b & 0x20)
        if (int rc = r.le(1, &minutes))
            return rc;
    rec->offset = static_cast<std::int32_t>((b & 0x0F) * 60 + minutes);
    if (b & 0x10)
        rec->offset = -rec->offset;
    if (int rc = r.le(2, &v))
        return rc;
    rec->value = static_cast<std::uint16_t>(v);
    return 0;
}

// Starts a list: the reset clears last, so mdb_ext_lbl_rec can go on from the same record.
int mdb_ext_lbl_item(mdb_map_ctx *ctx, std::uint32_t position, mdb_tide_item *rec) {
    *rec = mdb_tide_item{};
    rec->next = position;
    return item(ctx, rec);
}

// Steps to the next item. It answers 3 once the previous item carried the last mark or ended the
// section, and leaves the record as it was.
int mdb_ext_lbl_rec(mdb_map_ctx *ctx, mdb_tide_item *rec) {
    if (rec->last || rec->next == MDB_NONE)
        return 3;
    return item(ctx, rec);
}
