// Extended (marine) attributes: the attribute blocks of extended objects, the attribute records
// of the label subfile and the answers to attribute requests (the light sectors and rhythms are in
// mdb_ext_sector.cpp, the text blocks in mdb_ext_text.cpp). Every read stays within the block's
// payload, the record or the section it belongs to; what lies outside is damaged data (status 1) or
// no such record (status 3).

#include "MDB/mdb_ext.h"
#include "MDB/mdb_lbl_int.h"

#include "FIL/fil.h"
#include "RTE/rte.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------
// The record beside each object

void mdb_ext_attr_get(const std::uint8_t *r, mdb_ext_attr *a) {
    // The fields fill 52 bytes, the last word starting at 48. Offsets here and in mdb_ext_attr_put
    // must change together, since records written by one are read by the other.
    a->kind = r[0];
    a->unit = r[1];
    a->code = r[2];
    a->code2 = r[3];
    a->code3 = r[4];
    a->code4 = r[5];
    a->code5 = r[6];
    a->code6 = r[7];
    a->flag = r[8];
    a->rhythm_count = r[9];
    a->a_present = r[10];
    a->b_present = r[11];
    a->va = utl_le_u16(r + 12);
    a->vb = utl_le_u16(r + 14);
    a->value1 = utl_le_u32(r + 16);
    a->value2 = utl_le_u32(r + 20);
    for (unsigned k = 0; k < 3; ++k)
        a->label[k] = utl_le_u32(r + 24 + 4 * k);
    a->sector = utl_le_u32(r + 36);
    a->colour = utl_le_u32(r + 40);
    a->rhythm = utl_le_u32(r + 44);
    a->end = utl_le_u32(r + 48);
}

void mdb_ext_attr_put(const mdb_ext_attr &a, std::uint8_t *r) {
    // The order in this array is the byte order of the record, matched by index in
    // mdb_ext_attr_get, and not the order of the structure's declaration.
    const std::uint8_t bytes[12] = {a.kind,  a.unit,         a.code,      a.code2,
                                    a.code3, a.code4,        a.code5,     a.code6,
                                    a.flag,  a.rhythm_count, a.a_present, a.b_present};
    std::memcpy(r, bytes, sizeof bytes);
    utl_le_put16(r + 12, a.va);
    utl_le_put16(r + 14, a.vb);
    utl_le_put32(r + 16, a.value1);
    utl_le_put32(r + 20, a.value2);
    for (unsigned k = 0; k < 3; ++k)
        utl_le_put32(r + 24 + 4 * k, a.label[k]);
    utl_le_put32(r + 36, a.sector);
    utl_le_put32(r + 40, a.colour);
    utl_le_put32(r + 44, a.rhythm);
    utl_le_put32(r + 48, a.end);
}

// ---------------------------------------------------------------------------------------------
// Attribute blocks

namespace {

constexpr std::uint32_t kExtAll = 0xFFFFFFFF;

// A mask with bits lo to hi set, both included: bits(2, 6) is 0x7F without its two lowest bits,
// 0x7C.
constexpr std::uint32_t bits(unsigned lo, unsigned hi) {
    return ((hi >= 31 ? 0xFFFFFFFFu : (2u << hi) - 1)) & ~((1u << lo) - 1);
}

// Ties an object class and type to an attribute kind. Bit s of the mask stands for subtype s, so a
// row can cover subtypes 0 to 31.
struct KindRow {
    std::uint8_t kind, obj;
    std::uint16_t type;
    std::uint32_t subtypes;
};

// Rows for the same class and type have disjoint masks, so the order of rows does not matter.
// Point type 0x103 is split this way: subtype 1 is kind 2 and the other subtypes are kind 3. A new
// row must keep the masks apart, because the search takes the first match.
constexpr KindRow kKinds[] = {
    {3, MDB_EXT_POLYGON, 0x81, 1u << 5},
    {2, MDB_EXT_POLYGON, 0x83, bits(2, 6)},
    {3, MDB_EXT_POLYLINE, 0x41, bits(5, 7)},
    {2, MDB_EXT_POLYLINE, 0x43, bits(1, 6)},
    {2, MDB_EXT_POINT, 0x103, 1u << 1},
    {3, MDB_EXT_POINT, 0x103, ~(1u << 1)},
    {4, MDB_EXT_POLYLINE, 0x44, kExtAll},
    {4, MDB_EXT_POLYLINE, 0x45, kExtAll},
    {4, MDB_EXT_POLYLINE, 0x46, kExtAll},
    {5, MDB_EXT_POINT, 0x105, kExtAll},
    {6, MDB_EXT_POLYLINE, 0x41, 1u << 8},
    {7, MDB_EXT_POINT, 0x101, kExtAll},
    {8, MDB_EXT_POINT, 0x102, kExtAll},
    {9, MDB_EXT_POINT, 0x104, kExtAll},
    {10, MDB_EXT_POINT, 0x109, 1u << 3},
    {11, MDB_EXT_POLYGON, 0x81, 1u << 4},
    {11, MDB_EXT_POLYLINE, 0x41, 1u << 9},
    {12, MDB_EXT_POLYGON, 0x87, (1u << 1) | (1u << 4)},
    {12, MDB_EXT_POINT, 0x108, kExtAll},
    {12, MDB_EXT_POINT, 0x109, 1u << 2},
    {5, MDB_EXT_POLYGON, 0x86, (1u << 1) | (1u << 10)},
};

// Flipping the sign bit and subtracting it again spreads it upwards. For width 10, 0x3FF becomes
// 0x1FF after the flip, and taking off 0x200 gives -1. The width must be at least 1.
std::uint32_t sign_extend(std::uint32_t v, unsigned width) {
    if (width >= 32)
        return v;
    const std::uint32_t m = 1u << (width - 1);
    v &= (m << 1) - 1;
    return (v ^ m) - m;
}

// Walks over the rhythm list's two lists of `count` values each.
int skip_rhythm(mdb_bnd_rdr &r, unsigned count) {
    // A byte holds a value in its low six bits and the number of repeats in the top two, so 0x85
    // is the value 5 three times. The value 63 brings one more byte. The second list begins at a
    // fresh byte, and a run that goes beyond the count simply ends its list. read_rhythm must step
    // in the same way.
    for (unsigned list = 0; list < 2; ++list) {
        for (unsigned have = 0; have < count;) {
            std::uint8_t b;
            if (int rc = r.u8(&b))
                return rc;
            if ((b & 0x3F) == 63) {
                std::uint8_t extra;
                if (int rc = r.u8(&extra))
                    return rc;
            }
            have += 1u + (b >> 6);
        }
    }
    return 0;
}

// The list carries no length, so its end is found by walking. An entry has two bytes, and a third
// when bits 12 to 14 are not all zero; bit 15 marks the last entry. 0x9005 therefore has a third
// byte and ends the list.
int skip_sectors(mdb_bnd_rdr &r) {
    for (;;) {
        std::uint32_t e = 0;
        if (int rc = r.le(2, &e))
            return rc;
        if ((e >> 12) & 7)
            if (int rc = r.skip(1))
                return rc;
        if (e & 0x8000)
            return 0;
    }
}

// Decodes a light's payload in stream order. The bits of the first word and of the header byte
// tell which optional fields follow, so a field skipped or read with the wrong width shifts
// everything after it. The sector, rhythm and colour data are not decoded here: their positions
// are kept for later requests.
int light(mdb_bnd_rdr &r, std::uint8_t h, mdb_ext_attr &a) {
    a.flag = h & 1;
    // Marks the value as absent. A stored one has 12 bits, at most 0xFFF, so it cannot be mistaken
    // for the mark.
    a.vb = 0xFFFF;
    std::uint32_t w = 0, v = 0;
    std::uint8_t b = 0;
    if (int rc = r.le(2, &w))
        return rc;
    if (int rc = r.u8(&b))
        return rc;
    // The byte b holds two widths in bytes and two units: 0x5A gives value1 one byte and unit 1,
    // value2 two bytes and unit 2.
    a.code = w & 0x3F;
    a.code2 = (b >> 4) & 3;
    a.code3 = b & 3;
    if (int rc = r.le(b >> 6, &a.value1))
        return rc;
    if (int rc = r.le((b >> 2) & 3, &a.value2))
        return rc;
    // With bit 7 set, one byte follows and bit 6 supplies its ninth bit; with bit 6 alone, two
    // bytes follow. Both bits set and a byte of 0x2C give 0x12C, 300, which attribute 75 hands out
    // as 30.0.
    if (w & 0xC0) {
        if (w & 0x80) {
            if (int rc = r.le(1, &v))
                return rc;
            v |= ((w >> 6) & 1) << 8;
        } else if (int rc = r.le(2, &v)) {
            return rc;
        }
        a.va = static_cast<std::uint16_t>(v);
    }
    // Header bits 1 to 3 announce the three labels. One that is not announced keeps the MDB_NONE
    // set by the caller.
    for (unsigned k = 0; k < 3; ++k)
        if (h & (2u << k)) {
            if (int rc = r.le(3, &v))
                return rc;
            a.label[k] = v & 0x3FFFFF;
        }
    if (w & 0x200) {
        if (int rc = r.le(2, &v))
            return rc;
        a.vb = static_cast<std::uint16_t>(v & 0xFFF);
    }
    if (w & 0x400) {
        if (int rc = r.le(1, &v))
            return rc;
        a.code4 = v & 0x0F;
    }
    // With bit 11 clear the light has a single sector, packed into this byte. Otherwise a list
    // starts here and its position is kept; a nonzero position is also the sign that a list
    // exists.
    if (!(w & 0x800)) {
        if (int rc = r.le(1, &v))
            return rc;
        a.code5 = static_cast<std::uint8_t>(v >> 5);
        a.code6 = v & 0x1F;
        // 31 is an escape: the next byte is added to it, so 31 and 10 make 41. Sums above 255 are
        // held at 255 to fit the field.
        if (a.code6 == 31) {
            if (int rc = r.le(1, &v))
                return rc;
            a.code6 = static_cast<std::uint8_t>(31 + v > 255 ? 255 : 31 + v);
        }
    } else {
        a.sector = r.pos;
    }
    // The rhythm byte lies behind the sector list, whose length is known only after walking over
    // it.
    if (w & 0x100) {
        if (a.sector)
            if (int rc = skip_sectors(r))
                return rc;
        if (int rc = r.le(1, &v))
            return rc;
        a.rhythm_count = v & 0x7F;
        if (v & 0x80)
            a.rhythm = r.pos;
    }
    // The colour byte follows the rhythm list, so a list that was noted above has to be stepped
    // over first.
    if (w & 0x8000) {
        if (a.rhythm)
            if (int rc = skip_rhythm(r, a.rhythm_count))
                return rc;
        if (int rc = r.le(1, &v))
            return rc;
        if (v & 1)
            a.colour = r.pos;
    }
    return 0;
}

// A beacon with its characteristics; false for a form that kind 8 does not define.
int beacon(mdb_bnd_rdr &r, std::uint8_t h, unsigned form, mdb_ext_attr &a, bool *defined) {
    // Decodes a beacon's payload. Failing reads are returned as a status, while a form unknown to
    // the kind is reported through the flag with status 0.
    a.flag = h & 1;
    // Without bit 7 the form is below 4 and there is no payload: the header's bits 1 to 6 are the
    // whole code.
    if (!(h & 0x80)) {
        a.code = (h >> 1) & 0x3F;
        return 0;
    }
    if (form != 7) {
        *defined = false;
        return 0;
    }
    std::uint32_t w = 0, v = 0;
    if (int rc = r.le(2, &w))
        return rc;
    a.code = w & 0x3F;
    // The four-bit field has precedence and the older position in bits 6 to 8 is used when it is
    // zero: a word of 0x00C0 gives 3.
    a.code2 = (w >> 10) & 0x0F;
    if (a.code2 == 0)
        a.code2 = (w >> 6) & 7;
    for (unsigned k = 0; k < 3; ++k)
        if (h & (2u << k)) {
            if (int rc = r.le(3, &v))
                return rc;
            a.label[k] = v & 0x3FFFFF;
        }
    if (a.code2 != 0) {
        std::uint8_t c = 0;
        if (int rc = r.u8(&c))
            return rc;
        a.code3 = c & 0x3F;
        // The top two bits choose the width: 1 means two bytes, 2 means one byte, and 3 means one
        // byte with a ninth bit set, up to 511.
        if (c >> 6) {
            if (!(c & 0x80)) {
                if (int rc = r.le(2, &v))
                    return rc;
            } else {
                if (int rc = r.le(1, &v))
                    return rc;
                v |= ((c >> 6) & 1u) << 8;
            }
            a.va = static_cast<std::uint16_t>(v);
        }
    }
    // The list is the last thing read from the payload, so its position is enough and no walk over
    // it is needed.
    if (w & 0x200) {
        if (int rc = r.le(1, &v))
            return rc;
        a.rhythm_count = v & 0x7F;
        if (v & 0x80)
            a.rhythm = r.pos;
    }
    return 0;
}

// Kinds whose payload is a few bytes: decoded from p (n bytes, at most 8 of them in p).
int small_kind(unsigned kind, std::uint8_t h, unsigned form, std::uint32_t n, const std::uint8_t *p,
               mdb_ext_attr &a, bool *defined) {
    // Two kinds of failure are kept apart: a return of 1 means the payload ends too early, a
    // cleared flag means the length has no meaning for the kind. The caller blanks the record for
    // both but passes on a nonzero status for the first alone.
    switch (kind) {
    case 2:
    case 3:
        // Short values sit in the header byte itself. With one payload byte the header adds three
        // high bits: 0x10 with header bits 001 is 0x110, 272.
        if (n == 0) {
            a.unit = (h & 0x40) ? 2 : 0;
            a.value1 = h & 0x3F;
        } else if (n == 1) {
            a.unit = (h >> 3) & 3;
            a.value1 = p[0] + ((h & 7u) << 8);
        } else if (n <= 3) {
            a.unit = (h >> 3) & 3;
            const std::uint32_t raw = utl_le_uint(p, n);
            // The header's two low bits extend the payload to 18 or 26 bits, read as signed. Two
            // bytes 0xFFF6 under bits 11 form 0x3FFF6, which is -10.
            if (!(h & 4)) {
                a.value1 = sign_extend(raw + ((h & 3u) << (8 * n)), 8 * n + 2);
            } else {
                // The payload is split into two equal halves, each with one more high bit from the
                // header. Three bytes 0xABC123 give 0x123 and 0xABC when those bits are clear.
                // Kind 13, which the table does not contain, tells later code that the record
                // holds a pair.
                const unsigned half = 4 * n;
                a.kind = 13;
                a.value1 = (raw & ((1u << half) - 1)) + ((h & 1u) << half);
                a.value2 = (raw >> half) + (((h >> 1) & 1u) << half);
            }
        } else {
            // Two values of two or three bytes each, at most six in all. Payloads of four or five
            // bytes are too short for the wider form.
            const unsigned w = (h & 1) + 2;
            if (n < 2 * w) {
                *defined = false;
                return 0;
            }
            a.kind = 13;
            a.unit = (h >> 3) & 3;
            a.value1 = utl_le_uint(p, w);
            a.value2 = utl_le_uint(p + w, w);
        }
        return 0;
    case 4:
        a.code = h & 0x0F;
        if (n == 0) {
            a.code2 = (h >> 4) & 7;
        } else if (n == 1) {
            a.code2 = p[0] & 7;
            a.code3 = (p[0] >> 3) & 3;
        } else {
            *defined = false;
        }
        return 0;
    case 5:
        if (n == 0)
            a.code = h & 0x0F;
        else
            *defined = false;
        return 0;
    case 6: {
        if (n == 0) {
            *defined = false;
            return 0;
        }
        // The first payload byte gets two high bits from the header, so this value stays below
        // 1024.
        a.unit = h & 3;
        const std::uint8_t b = p[0];
        a.value1 = ((h >> 2) & 3u) << 8 | b;
        unsigned i = 1;
        // The lowest bit of the first byte tells whether a second one follows. The presence mark
        // is set after the reads, so a payload that ends early does not leave a half-read value
        // marked as present.
        auto value_a = [&]() {
            if (i >= n)
                return 1;
            const std::uint8_t c = p[i++];
            a.va = c >> 1;
            if (c & 1) {
                if (i >= n)
                    return 1;
                a.va = static_cast<std::uint16_t>(a.va + p[i++] * 256);
            }
            a.a_present = 1;
            return 0;
        };
        auto value_b = [&]() {
            // The index does not exceed n at this point, so the unsigned difference cannot wrap.
            if (n - i < 2)
                return 1;
            a.vb = static_cast<std::uint16_t>(utl_le_uint(p + i, 2));
            i += 2;
            a.b_present = 1;
            return 0;
        };
        // Without a separate flag byte, the value byte itself decides what follows: bits 1 to 3
        // select the second value and, failing that, bits 4 to 6 the first. These short forms
        // therefore carry one of the two at most.
        if (form != 7) {
            if (b & 0x0E)
                return value_b();
            if (b & 0x70)
                return value_a();
            return 0;
        }
        if (i >= n)
            return 1;
        // The flag byte of the long form can announce both values, the first one ahead of the
        // second. Six bytes are used at most, so the eight copied by the caller suffice even for a
        // longer payload.
        const std::uint8_t f = p[i++];
        if (f & 1)
            if (int rc = value_a())
                return rc;
        if (f & 2)
            return value_b();
        return 0;
    }
    case 9:
        a.code = h & 7;
        if (n == 0) {
            a.code2 = (h >> 3) & 7;
        } else if (n <= 3) {
            // Code 5 marks a measured value with its unit in code3, which mdb_ext_val_metres
            // relies on. If the header's code is 7, the real code is in the first payload byte and
            // the value takes the bytes that remain.
            a.code2 = 5;
            a.code3 = (h >> 3) & 3;
            unsigned i = 0;
            if (a.code == 7)
                a.code = p[i++] & 7;
            a.value1 = utl_le_uint(p + i, n - i);
        } else {
            *defined = false;
        }
        return 0;
    case 10:
        // Kind 10 puts the header's five bits lowest: header bits 3 and a payload of 2 make 3 + 32
        // * 2 = 67. Kinds 11 and 12 put them above the payload instead.
        if (n == 0)
            a.value1 = h & 0x7F;
        else if (n <= 2)
            a.value1 = (h & 0x1Fu) + 32 * utl_le_uint(p, n);
        else
            *defined = false;
        return 0;
    case 11:
        if (n == 0)
            a.value1 = h & 0x7F;
        else if (n == 1)
            a.value1 = p[0] + ((h & 0x1Fu) << 8);
        else
            *defined = false;
        return 0;
    case 12:
        if (n == 0)
            a.value1 = h & 0x7F;
        else if (n <= 3)
            a.value1 = utl_le_uint(p, n) + ((h & 0x1Fu) << (8 * n));
        else
            *defined = false;
        return 0;
    default:
        *defined = false;
        return 0;
    }
}

} // namespace

// A subtype of 32 or more matches no row; testing that first also keeps the shift within the width
// of the mask. Kind 1 means that no attributes are defined for the object.
unsigned mdb_ext_attr_kind(unsigned obj_kind, std::uint16_t type, std::uint8_t subtype) {
    for (const KindRow &row : kKinds)
        if (row.obj == obj_kind && row.type == type && subtype < 32 &&
            (row.subtypes & (1u << subtype)))
            return row.kind;
    return 1;
}

// Decodes the block at *pos in the geometry subfile into a record and moves *pos to the block's
// end. Without a destination it just steps over the block. The kind comes from the object's type,
// since the block itself does not name it.
int mdb_ext_attr_dcd(mdb_map_ctx *ctx, unsigned obj_kind, std::uint16_t type, std::uint8_t subtype,
                     std::uint32_t *pos, std::uint32_t end, std::uint8_t *rec) {
    mdb_bnd_rdr r;
    if (r.init(ctx->rgn.hdl, *pos, end))
        return 1;
    std::uint8_t h = 0;
    if (int rc = r.u8(&h))
        return rc;
    // The header's top three bits give the payload length: forms 0 to 3 have none, forms 4 to 6
    // have one to three bytes, and form 7 has its length in a variable-length number.
    const unsigned form = h >> 5;
    std::uint32_t n = 0;
    if (form == 7) {
        if (int rc = r.varint(&n))
            return rc;
    } else if (form >= 4) {
        n = form - 3;
    }
    // Comparing with what remains, instead of adding n to the position, avoids overflow for a huge
    // length.
    if (n > r.end - r.pos)
        return 1;
    // The caller's position moves on before the payload is decoded, so a damaged payload does not
    // stop the walk to the next block.
    const std::uint32_t pay_end = r.pos + n;
    *pos = pay_end;
    if (!rec)
        return 0;

    mdb_ext_attr a{};
    a.kind = static_cast<std::uint8_t>(mdb_ext_attr_kind(obj_kind, type, subtype));
    a.end = pay_end;
    // Zero is not the mark for a missing label: put_label tests for MDB_NONE, so the zeroed fields
    // must be overwritten.
    for (auto &l : a.label)
        l = MDB_NONE;
    bool defined = a.kind != 1;
    int rc = 0;
    if (defined) {
        r.end = pay_end; // nothing of the block reads past its payload
        if (a.kind == 7) {
            rc = light(r, h, a);
        } else if (a.kind == 8) {
            rc = beacon(r, h, form, a, &defined);
        } else {
            // Longer payloads are cut to eight bytes, while the full length is still handed on so
            // that each kind can refuse it.
            std::uint8_t p[8] = {};
            rc = r.get(p, n < sizeof p ? n : sizeof p);
            if (rc == 0)
                rc = small_kind(a.kind, h, form, n, p, a, &defined);
        }
    }
    if (rc != 0 || !defined) {
        // A damaged payload or a form the kind does not define carries no values.
        a = mdb_ext_attr{};
        a.kind = 1;
        a.end = pay_end;
        for (auto &l : a.label)
            l = MDB_NONE;
    }
    // The record is written even when decoding failed, so the caller gets a blank one of kind 1
    // along with the status.
    mdb_ext_attr_put(a, rec);
    return rc;
}

// Converts the value that an attribute number selects from a record. The output is set to the
// missing mark first and keeps it when 1 is returned.
int mdb_ext_val_metres(std::uint32_t attr_id, const std::uint8_t *rec, float *out) {
    *out = UTL_MISSING_FLOAT;
    mdb_ext_attr a;
    mdb_ext_attr_get(rec, &a);
    float v = 0;
    // No conversion exists for unit 5, so a record without a suitable value ends in the default
    // branch below.
    unsigned unit = 5;
    switch (a.kind) {
    case 7:
        if (attr_id == 68) {
            v = static_cast<float>(a.value1);
            unit = a.code2;
        } else {
            v = static_cast<float>(a.value2);
            unit = a.code3;
        }
        break;
    case 13:
        // In a pair, attribute 65 takes the second value and the other numbers take the first.
        v = static_cast<float>(attr_id == 65 ? a.value2 : a.value1);
        unit = a.unit;
        break;
    case 2:
    case 3:
        // The decoder stored a sign-extended number in an unsigned field; the cast brings negative
        // values back.
        v = static_cast<float>(static_cast<std::int32_t>(a.value1));
        unit = a.unit;
        break;
    case 9:
        if (a.code2 == 5) {
            v = static_cast<float>(a.value1);
            unit = a.code3;
        }
        break;
    case 6:
        if (attr_id == 82 && a.a_present) {
            v = static_cast<float>(a.va);
            unit = a.unit;
        }
        break;
    default:
        break;
    }
    // Units 1 and 3 are tenths of units 0 and 2, unit 2 is already metres and unit 4 is six times
    // unit 0. A value of 65 in unit 1 gives 6.5 * 0.3048037, about 1.98 metres.
    switch (unit) {
    case 0:
        *out = v * 0.3048037f;
        return 0;
    case 1:
        *out = v / 10.0f * 0.3048037f;
        return 0;
    case 2:
        *out = v;
        return 0;
    case 3:
        *out = v / 10.0f;
        return 0;
    case 4:
        *out = v * 1.8288222f;
        return 0;
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Attribute records of the label subfile

int mdb_lbl_attr_read(mdb_map_ctx *ctx, mdb_lbl_attr *rec) {
    // The record number is the input and lives in the structure that is cleared next, so it is
    // saved first. It is also still there when the call fails.
    const std::uint32_t number = rec->number;
    *rec = mdb_lbl_attr{};
    rec->number = number;
    const mdb_lbl_vals &l = ctx->lbl;
    // Numbers start at 1. The zero size must be ruled out before the division; a section of 460
    // bytes with records of 46 accepts 1 to 10.
    if (number == 0 || l.attr_rec_size == 0 || number > l.attr_size / l.attr_rec_size)
        return 3;
    std::uint8_t b[46] = {};
    // Fields beyond the end of a shorter record read as zero, and the extra bytes of a longer one
    // are ignored.
    const unsigned take = l.attr_rec_size < sizeof b ? l.attr_rec_size : sizeof b;
    if (int rc = mdb_read_at(l.hdl, l.attr_ofs + (number - 1ull) * l.attr_rec_size, b, take))
        return rc;
    rec->cls = b[0] & 3;
    // Two bits stand for 0, 2, 4 or 6.
    rec->size = static_cast<std::uint8_t>(((b[0] >> 2) & 3) * 2);
    rec->label1 = mdb_le24(b + 1) & 0x3FFFFF;
    rec->label2 = mdb_le24(b + 4) & 0x3FFFFF;
    // The 24-bit numbers are moved to the top of a 32-bit word: 0x400000 becomes 0x40000000.
    for (unsigned k = 0; k < 6; ++k)
        rec->values[k] = mdb_le24(b + 7 + 3 * k) << 8;
    rec->value = utl_le_u32(b + 25);
    rec->label3 = mdb_le24(b + 29) & 0x3FFFFF;
    rec->label4 = mdb_le24(b + 32) & 0x3FFFFF;
    // Month and year share two bytes: 0x57E0 is month 5 of 2016. The day is set to 1 because these
    // bytes hold none.
    auto date = [](const std::uint8_t *p) {
        const std::uint16_t v = utl_le_u16(p);
        return utl_date{static_cast<std::uint8_t>(v >> 12), 1,
                        static_cast<std::uint16_t>(v & 0x0FFF)};
    };
    rec->date1 = date(b + 35);
    rec->date2 = date(b + 37);
    rec->date3 = date(b + 39);
    // The third date has a day of its own, counted from zero when the section's lowest flag bit is
    // set.
    rec->date3.day = static_cast<std::uint8_t>(b[41] + ((l.attr_flags & 1) ? 1 : 0));
    rec->byte42 = b[42];
    rec->label5 = mdb_le24(b + 43) & 0x3FFFFF;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Attribute requests

namespace {

// The two lists of a light's rhythm, the first 20 values of each.
int read_rhythm(mdb_map_ctx *ctx, const mdb_ext_attr &a, mdb_ext_rhythm *out) {
    *out = mdb_ext_rhythm{};
    if (!a.rhythm)
        return 3;
    mdb_bnd_rdr r;
    if (r.init(ctx->rgn.hdl, a.rhythm, a.end))
        return 1;
    // The walk covers the full count although 20 values are kept, because the second list starts
    // where the first one really ends.
    const unsigned count = a.rhythm_count;
    const unsigned keep = count < 20 ? count : 20;
    for (unsigned list = 0; list < 2; ++list) {
        std::uint8_t *dst = list ? out->second : out->first;
        for (unsigned have = 0; have < count;) {
            std::uint8_t b, extra = 0;
            if (int rc = r.u8(&b))
                return rc;
            // An escaped value is 63 plus seven bits of the next byte, at most 190, so it fits the
            // byte arrays. 63 followed by 37 gives 100.
            unsigned v = b & 0x3F;
            if (v == 63) {
                if (int rc = r.u8(&extra))
                    return rc;
                v += extra & 0x7F;
            }
            // The run is cut at the count, and values past the first 20 are counted without being
            // stored.
            for (unsigned k = 0; k <= (b >> 6u) && have < count; ++k, ++have)
                if (have < keep)
                    dst[have] = static_cast<std::uint8_t>(v);
        }
    }
    out->count = static_cast<std::uint8_t>(keep);
    return 0;
}

// The request's size pointer leads to a 16-bit capacity. A buffer that is too small gets nothing,
// not a partial value. The type of the argument decides how many bytes are written, so changing a
// field's type changes what the requester receives.
template <typename T> bool put_value(mdb_attr_req &req, const T &v) {
    if (!req.size || !req.value || *static_cast<const std::uint16_t *>(req.size) < sizeof(T))
        return false;
    std::memcpy(req.value, &v, sizeof(T));
    return true;
}

bool put_label(mdb_map_ctx *ctx, mdb_attr_req &req, mdb_lbl_ref ref) {
    if (!req.size || !req.value || ref == MDB_NONE)
        return false;
    const unsigned cap = *static_cast<const std::uint16_t *>(req.size);
    return mdb_obj_lbl_get(ctx, &ref, MDB_LBL_REF, static_cast<char *>(req.value), cap, 0) == 0;
}

// Serves attributes 47 to 59 from the label subfile's record whose number the decoded block holds
// in value1. The record is read afresh for each request, and a failed read leaves the request
// unserved.
bool serve_record(mdb_map_ctx *ctx, const mdb_ext_attr &a, mdb_attr_req &req) {
    mdb_lbl_attr r{};
    r.number = a.value1;
    if (mdb_lbl_attr_read(ctx, &r) != 0)
        return false;
    switch (req.id) {
    case 47:
        return put_label(ctx, req, r.label4);
    case 48:
        return put_value(req, r.date3);
    case 49:
        return put_value(req, r.values[4]);
    case 50:
        return put_value(req, r.values[5]);
    case 51:
        return put_value(req, r.size);
    case 52:
        return put_value(req, r.date2);
    case 53:
        return put_value(req, r.cls);
    case 54:
        return put_label(ctx, req, r.label2);
    case 55:
        return put_label(ctx, req, r.label1);
    case 56:
        return put_label(ctx, req, r.label3);
    case 57:
        return put_value(req, r.date1);
    case 58:
        return put_value(req, r.byte42);
    case 59:
        return put_value(req, r.value);
    default:
        return false;
    }
}

// For text, the size pointer leads to a request structure with state and capacity, not to a 16-bit
// size. Kind 11 finds its text block through its label record, kind 12 names the block directly.
bool serve_text(mdb_map_ctx *ctx, const mdb_ext_attr &a, mdb_attr_req &req) {
    auto *q = static_cast<mdb_ext_text_req *>(req.size);
    auto *v = static_cast<mdb_ext_text_val *>(req.value);
    if (!q || !v || !q->state)
        return false;
    std::uint32_t block = 0;
    int rc = 0;
    if (a.kind == 11) {
        mdb_lbl_attr r{};
        r.number = a.value1;
        rc = mdb_lbl_attr_read(ctx, &r);
        block = r.label5;
    } else if (a.kind == 12) {
        block = a.value1;
    } else {
        rc = 3;
    }
    // A failed lookup still counts as served: the requester learns of it from the status in the
    // value, with no more text announced.
    if (rc != 0) {
        v->more = 0;
        v->status = static_cast<std::uint32_t>(rc);
        return true;
    }
    mdb_ext_text_read(ctx, block, req.id == 120, q->state, v->text, q->capacity, v);
    return true;
}

// Answers one request from a decoded record. Each case first checks that the kind carries the
// attribute and then writes the value; false means the request stays unserved. The nth argument
// matters to attribute 77 alone.
bool serve(mdb_map_ctx *ctx, const std::uint8_t *rec, const mdb_ext_attr &a, mdb_attr_req &req,
           unsigned nth) {
    const unsigned k = a.kind;
    const bool lit = k == 7, beacon = k == 8;
    switch (req.id) {
    case 2:
        return put_value(req, a.kind);
    case 3:
        if (!req.size || !req.value ||
            *static_cast<const std::uint16_t *>(req.size) < MDB_EXT_ATTR_SIZE)
            return false;
        std::memcpy(req.value, rec, MDB_EXT_ATTR_SIZE);
        return true;
    case 44:
    case 45: {
        if (!lit)
            return false;
        // These two requests also pass a structure through the size pointer. Its walk is the state
        // that lets attribute 45 go on after the sector that attribute 44 delivered.
        auto *q = static_cast<mdb_ext_sector_req *>(req.size);
        auto *out = static_cast<mdb_ext_sector *>(req.value);
        if (!q || !out || !q->walk)
            return false;
        // A light without a list has one sector, built from the two codes in its record with
        // 0xFFFF for the other fields. Attribute 44 delivers it, and attribute 45 reports status 1
        // because there is no next one.
        if (!a.sector) {
            if (req.id == 44) {
                *out = {0xFFFF, 0xFFFF, a.code5, a.code6};
                q->status = 0;
            } else {
                q->status = 1;
            }
            return true;
        }
        q->status =
            static_cast<std::uint32_t>(req.id == 44 ? mdb_ext_val_rec(ctx, rec, q->walk, out)
                                                    : mdb_ext_val_get(ctx, q->walk, out));
        return true;
    }
    case 46:
        return beacon && put_value(req, a.code);
    case 60:
        return lit && put_value(req, a.code4);
    case 61:
        return k == 9 && put_value(req, a.code);
    case 62:
        return k == 9 && put_value(req, a.code2);
    case 63:
    case 64:
    case 65:
    case 66:
    case 68:
    case 69: {
        float m = 0;
        return mdb_ext_val_metres(req.id, rec, &m) == 0 && put_value(req, m);
    }
    case 67:
        return (lit || beacon) && put_value(req, a.rhythm_count);
    case 70:
        return (lit || beacon) && put_label(ctx, req, a.label[2]);
    case 72:
        return (lit || beacon) && put_label(ctx, req, a.label[1]);
    case 80:
        return (lit || beacon) && put_label(ctx, req, a.label[0]);
    case 71:
        return (lit || beacon) && put_value(req, a.flag);
    case 73:
        // The absent mark has to be tested first, or it would be handed out as 6553.5.
        return lit && a.vb != 0xFFFF && put_value(req, a.vb / 10.0f);
    case 74:
        return beacon && put_value(req, a.code2);
    case 75:
        return (lit || beacon) && put_value(req, a.va / 10.0f);
    case 77: {
        // The flash sequence: each request of the query takes the next {light, dark} pair in
        // tenths of a second; the one after the last pair takes the end mark.
        if (!lit && !beacon)
            return false;
        mdb_ext_rhythm r{};
        if (read_rhythm(ctx, a, &r) != 0)
            return false;
        std::uint16_t pair[2] = {0xFFFF, 0xFFFF};
        // List values are bytes, so 0xFFFF cannot be a real one. With 2 pairs, the first two
        // requests get them and later ones the end mark.
        if (nth < r.count) {
            pair[0] = r.first[nth];
            pair[1] = r.second[nth];
        }
        return put_value(req, pair);
    }
    case 79:
        return (lit || beacon) && put_value(req, lit ? a.code : a.code3);
    case 81:
        return k == 6 && a.b_present && put_value(req, a.vb / 10.0f);
    case 82: {
        float m = 0;
        return k == 6 && a.a_present && mdb_ext_val_metres(82, rec, &m) == 0 && put_value(req, m);
    }
    case 83:
        // Kind 6 holds at most ten bits here, so the narrowing loses nothing.
        return k == 6 && put_value(req, static_cast<std::uint16_t>(a.value1));
    case 120:
    case 121:
        return serve_text(ctx, a, req);
    default:
        // Numbers in this range belong to label records and are refused for kinds other than 11.
        if (req.id >= 47 && req.id <= 59)
            return k == 11 && serve_record(ctx, a, req);
        return false;
    }
}

} // namespace

// Serves a single request from a packed record. The caller supplies nth, for which
// mdb_ext_attr_nth gives the right count within a query.
bool mdb_ext_obj_attr(const std::uint8_t *rec, mdb_attr_req *request, mdb_map_ctx *ctx,
                      unsigned nth) {
    mdb_ext_attr a;
    mdb_ext_attr_get(rec, &a);
    return serve(ctx, rec, a, *request, nth);
}

// Counts the earlier requests with the same number: for 77, 77, 79, 77 the last one gets 2 and so
// takes the third pair of the rhythm.
unsigned mdb_ext_attr_nth(const mdb_attr_req *requests, unsigned i) {
    unsigned nth = 0;
    for (unsigned j = 0; j < i; ++j)
        nth += requests[j].id == requests[i].id ? 1u : 0u;
    return nth;
}

// Serves the requests from first onwards and sets or clears the bit of each in the mask; bits
// before first stay as they were. Unserved requests do not change the return value, which is 1
// only for a count above the mask's 32 bits.
int mdb_ext_obj_attrs(const std::uint8_t *rec, mdb_attr_req *requests, mdb_map_ctx *ctx,
                      unsigned count, unsigned first, std::uint32_t *served) {
    if (count > 32)
        return 1;
    mdb_ext_attr a;
    mdb_ext_attr_get(rec, &a);
    for (unsigned i = first; i < count; ++i) {
        // The position among equal numbers is counted from the start of the query, not from first,
        // so requests before first still use up their pairs.
        if (serve(ctx, rec, a, requests[i], mdb_ext_attr_nth(requests, i)))
            *served |= 1u << i;
        else
            *served &= ~(1u << i);
    }
    return 0;
}
